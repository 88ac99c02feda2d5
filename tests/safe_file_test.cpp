// Files the programs write, where others can write too: links planted before and during a run
// are replaced, never followed (also by a user without rights against a run as root), a FIFO
// without a reader is refused at once, two outputs of one run never share a file, and every
// path in a message is escaped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/capture.h"
#include "host/options.h"
#include "host/safe_file.h"
#include "tests/support/child_process.h"
#include "tests/support/support.h"

namespace {

using testing_support::read_file;
using testing_support::run_binary;
using testing_support::temp_dir;

namespace fs = std::filesystem;

std::string program(const char* name)
{
    return std::string(TEST_BIN_DIR) + "/" + name;
}

// A root-only file that no run may touch.
std::string plant_victim(const std::string& dir)
{
    const std::string victim = dir + "/victim";
    std::ofstream(victim) << "precious";
    chmod(victim.c_str(), 0600);
    return victim;
}

bool is_plain_file(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int lines_in(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// ---- the module itself ----

TEST(SafeFile, ALinkAtTheFinalNameIsReplacedAndWhereItPointsIsUntouched)
{
    const std::string dir = temp_dir("safe-commit");
    const std::string victim = plant_victim(dir);
    fs::create_symlink(victim, dir + "/out");
    host::OutputFolder folder;
    ASSERT_EQ(folder.open(dir), 0);
    host::NewFile file;
    ASSERT_EQ(file.create(folder.fd(), "out"), 0);
    // Unnamed, or hidden where the file system has no unnamed files.
    EXPECT_TRUE(file.temporary_name().empty()
                || host::hidden_temporary_target(file.temporary_name()) == std::string_view("out"))
        << file.temporary_name();
    ASSERT_EQ(host::write_all(file.fd(), "new", 3), 0);
    EXPECT_EQ(file.commit_if_free(), EEXIST) << "a link takes a name too";
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_TRUE(is_plain_file(dir + "/out"));
    EXPECT_EQ(read_file(dir + "/out"), "new");
    // Nothing else is left: the temporary took the name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// A partial file takes its name only when shown: until then a kill leaves nothing.
TEST(SafeFile, ADiscardedFileLeavesNothingAndPartialNamesKeepTheExtension)
{
    const std::string dir = temp_dir("safe-discard");
    host::OutputFolder folder;
    ASSERT_EQ(folder.open(dir), 0);
    {
        host::NewFile file;
        ASSERT_EQ(file.create(folder.fd(), "run.mkv", host::NewFile::Naming::Partial), 0);
        if (file.temporary_name().empty()) {
            EXPECT_TRUE(fs::is_empty(dir));
        }
        ASSERT_EQ(file.show_partial(), 0);
        const std::string name = file.temporary_name();
        EXPECT_TRUE(name.starts_with("run.partial-") && name.ends_with(".mkv")) << name;
        EXPECT_TRUE(fs::exists(dir + "/" + name));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

// The temporaries cost the name no length: the longest name a folder takes works for every
// kind of file, and a partial name is cut to fit, keeping its extension.
TEST(SafeFile, TheLongestNameWorksForEveryOutput)
{
    const std::string dir = temp_dir("safe-long");
    const std::string longest = std::string(251, 'r') + ".mkv";
    host::OutputFolder folder;
    ASSERT_EQ(folder.open(dir), 0);
    {
        host::NewFile file;
        ASSERT_EQ(file.create(folder.fd(), longest, host::NewFile::Naming::Partial), 0);
        ASSERT_EQ(file.show_partial(), 0);
        EXPECT_LE(file.temporary_name().size(), 255u);
        EXPECT_TRUE(file.temporary_name().find(".partial-") != std::string::npos && file.temporary_name().ends_with(".mkv"))
            << file.temporary_name();
        ASSERT_EQ(file.commit(), 0);
    }
    EXPECT_TRUE(is_plain_file(dir + "/" + longest));
    // A screenshot replaces what is at its name.
    EXPECT_EQ(host::replace_file(dir + "/" + longest, "png", 3), 0);
    EXPECT_EQ(read_file(dir + "/" + longest), "png");
    fs::remove(dir + "/" + longest);
    struct Case {
        const char* option;
        std::string name;
    };
    for (const Case& c : {Case{"--record", std::string(251, 'r') + ".gif"}, Case{"--trace", std::string(255, 't')}}) {
        SCOPED_TRACE(c.option);
        const auto run = run_binary("outro", {"--display=headless", "--keys", "@20:Esc", c.option, dir + "/" + c.name,
                                              "--record-size", "32x24"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(is_plain_file(dir + "/" + c.name));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "no temporary is left";
}

// A file replaced at its name keeps the permission bits of the user's own file there (a private
// file stays private); another user's bits, set-id bits and a link's are not taken.
TEST(SafeFile, AReplacedFileKeepsTheModeOfTheUsersOwnFile)
{
    const std::string dir = temp_dir("safe-mode");
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t made = 0666 & ~mask;
    struct Case {
        const char* what;
        mode_t before;
        bool another_users;
        bool link;
        mode_t after;
    };
    const Case cases[] = {
        {"private", 0600, false, false, 0600},      {"group-readable", 0640, false, false, 0640},
        {"set-user-id", 04755, false, false, 0755}, {"another user's, world-writable", 0666, true, false, made},
        {"a link", 0600, false, true, made},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/out";
        fs::remove(path);
        fs::remove(dir + "/target");
        if (c.link) {
            std::ofstream(dir + "/target") << "x";
            chmod((dir + "/target").c_str(), c.before);
            fs::create_symlink(dir + "/target", path);
        } else {
            std::ofstream(path) << "old";
            chmod(path.c_str(), c.before);
        }
        if (c.another_users) {
            if (geteuid() != 0)
                continue;  // only root can give a file away
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(host::replace_file(path, "new", 3), 0);
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.after);
    }
    // As a recording replaces a file of the user's own.
    const std::string video = dir + "/v.gif";
    std::ofstream(video) << "old";
    chmod(video.c_str(), 0600);
    const auto run = run_binary("outro",
                                {"--display=headless", "--keys", "@5:Esc", "--record", video, "--record-size", "32x24"});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(stat(video.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(SafeFile, NumberedNamesCountUpPastFilesAndLinks)
{
    const std::string dir = temp_dir("safe-numbered");
    host::OutputFolder folder;
    ASSERT_EQ(folder.open(dir), 0);
    EXPECT_EQ(host::next_free_name(folder.fd(), "reader_", ".png"), "reader_0001.png");
    std::ofstream(dir + "/reader_0001.png") << "x";
    std::ofstream(dir + "/reader_0003.png") << "x";
    std::ofstream(dir + "/outro_0002.png") << "x";
    fs::create_symlink(dir + "/nowhere", dir + "/outro_0001.png");
    EXPECT_EQ(host::next_free_name(folder.fd(), "reader_", ".png"), "reader_0002.png");
    EXPECT_EQ(host::next_free_name(folder.fd(), "outro_", ".png"), "outro_0003.png") << "a dangling link is taken";
    EXPECT_EQ(host::next_free_name(folder.fd(), "outro_", ".mkv"), "outro_0001.mkv");
}

TEST(SafeFile, AScreenshotTakesTheNextFreeNameAndFollowsNoLink)
{
    const std::string dir = temp_dir("safe-screenshot");
    const std::string victim = plant_victim(dir);
    fs::create_symlink(victim, dir + "/outro_0001.png");
    // The temporary earlier versions wrote the next one through.
    fs::create_symlink(victim, dir + "/.outro_0002.png.tmp");
    pc::Frame frame;
    frame.width = 8;
    frame.height = 2;
    frame.pixels.assign(16, 1);
    frame.line_palette.resize(2);
    const host::NumberedFile saved = host::write_numbered_png(dir, "outro_", frame);
    ASSERT_EQ(saved.error, "");
    EXPECT_EQ(saved.name, dir + "/outro_0002.png");
    EXPECT_TRUE(is_plain_file(saved.name));
    EXPECT_EQ(read_file(victim), "precious");
}

TEST(SafeFile, HiddenTemporariesAreKnownByTheirNames)
{
    struct Case {
        const char* name;
        const char* target;  // nullptr: not a temporary
    };
    const Case cases[] = {
        {".0001.png.k3x9q2.tmp", "0001.png"},
        {".0001.png.tmp", "0001.png"},
        {".a.b.tmp", "a.b"},
        {"0001.png", nullptr},
        {".0001.png", nullptr},
        {"x.tmp", nullptr},
        {".tmp", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = host::hidden_temporary_target(c.name);
        EXPECT_EQ(target.has_value(), c.target != nullptr);
        if (target && c.target) {
            EXPECT_EQ(*target, c.target);
        }
    }
}

TEST(SafeFile, IdentitiesTellOnePlaceFromTwo)
{
    const std::string dir = temp_dir("safe-identity");
    fs::create_directory(dir + "/a");
    fs::create_directory(dir + "/b");
    fs::create_directory_symlink(dir + "/a", dir + "/to_a");
    struct Case {
        std::string one, other;
        bool same;
    };
    const Case cases[] = {
        {dir + "/a/x", dir + "/./a/x", true},        {dir + "/a/x", dir + "/to_a/x", true},
        {dir + "/a/x", dir + "/b/../a/x", true},     {dir + "/a/new/x", dir + "/a/new/../new/x", true},
        {dir + "/a/x", dir + "/a/y", false},         {dir + "/a/x", dir + "/b/x", false},
        {dir + "/a/new/x", dir + "/b/new/x", false}, {dir + "/a", dir + "/a/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.one + " and " + c.other);
        EXPECT_EQ(host::identity_of(c.one) == host::identity_of(c.other), c.same);
    }
}

// ---- planted links, as the runs meet them ----

// Every name a run writes, and the names earlier versions wrote under, is a link to a root-only
// file before the run starts: the run replaces each link and the file keeps its bytes.
TEST(SafeFiles, LinksPlantedBeforeTheRunAreReplacedNotFollowed)
{
    const std::string dir = temp_dir("planted-before");
    const std::string victim = plant_victim(dir);
    fs::create_directory(dir + "/cap");
    for (const char* name : {"cap/.write-test", "cap/0001.png", "cap/0001.json", "cap/.0001.png.tmp", "cap/.0001.json.tmp",
                             "cap/0002.png", "trace.jsonl", "run.mkv"})
        fs::create_symlink(victim, dir + "/" + name);
    const auto run = run_binary("outro", {"--display=headless", "--keys", "@20:Esc", "--capture", dir + "/cap", "--trace",
                                          dir + "/trace.jsonl", "--record", dir + "/run.mkv", "--record-size", "160x120"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(victim), "precious");
    for (const char* name : {"cap/0001.png", "cap/0001.json", "trace.jsonl", "run.mkv"})
        EXPECT_TRUE(is_plain_file(dir + "/" + name)) << name;
    EXPECT_FALSE(fs::exists(dir + "/cap/0002.png")) << "a stale capture's link is cleared";
}

// A user without rights plants links at every capture name and over the trace while a run as
// root writes into a folder everyone may write to.
TEST(SafeFiles, LinksPlantedDuringARootRunByAnotherUserAreNeverFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as root and plant links as nobody";
    const std::string dir = temp_dir("planted-during");
    chmod(dir.c_str(), 0777);
    const std::string victim = plant_victim(dir);
    const std::string cap = dir + "/cap";
    fs::create_directory(cap);
    chmod(cap.c_str(), 0777);
    std::string every_frame;
    for (int n = 1; n <= 300; ++n)
        every_frame += (every_frame.empty() ? "frame:" : ",frame:") + std::to_string(n);

    // Every name to plant, made before the fork: the child of a threaded process calls no malloc.
    std::vector<std::string> names;
    char name[64];
    for (int n = 1; n <= 300; ++n)
        for (const char* pattern : {"%04d.png", "%04d.json", ".%04d.png.tmp", ".%04d.json.tmp"}) {
            std::snprintf(name, sizeof name, pattern, n);
            names.push_back(cap + "/" + name);
        }
    const std::string trace = dir + "/trace.jsonl";
    const pid_t planter = fork();
    ASSERT_GE(planter, 0);
    if (planter == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        for (;;) {
            for (const std::string& planted : names) {
                [[maybe_unused]] const int made = symlink(victim.c_str(), planted.c_str());
            }
            // The trace is root's, but in a folder without the sticky bit it can be taken away
            // and a link put in its place.
            if (unlink(trace.c_str()) == 0 || errno == ENOENT) {
                [[maybe_unused]] const int made = symlink(victim.c_str(), trace.c_str());
            }
        }
    }
    const auto run = run_binary("outro", {"--display=headless", "--keys", "@310:Esc", "--capture", cap, "--capture-at",
                                          every_frame, "--trace", trace});
    kill(planter, SIGKILL);
    const int planted = testing_support::wait_status(planter);
    ASSERT_NE(planted, 3) << "cannot become nobody";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(victim), "precious");
    int captures = 0;
    for (const auto& entry : fs::directory_iterator(cap)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 8 && name.ends_with(".png") && is_plain_file(entry.path().string()))
            ++captures;
    }
    EXPECT_EQ(captures, 300) << "every capture is a file of its own";
}

// ---- capture folders ----

// The argument list that runs a program as nobody, when this test runs as root.
std::vector<std::string> as_nobody(std::vector<std::string> argv)
{
    if (geteuid() == 0)
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return argv;
}

// A run capturing into a folder owns it: other runs started into it meanwhile, several at once
// and as another user, are refused with one line each (never a stale reason), and delete none
// of its captures nor the temporaries it is writing.
TEST(SafeFiles, ARunOwnsItsCaptureFolderAndOthersAreRefused)
{
    const std::string dir = temp_dir("capture-owned");
    chmod(dir.c_str(), 0777);
    const std::string cap = dir + "/cap";
    const pid_t first = testing_support::spawn({program("outro"), "--display=headless", "--realtime", "--keys", "@100:Esc",
                                                "--capture", cap, "--capture-at", "idle,exit"},
                                               {}, "", dir + "/first.err");
    ASSERT_GT(first, 0);
    // Until the folder is locked, as the kernel's list of locks shows.
    const auto locked = [&cap] {
        struct stat info {};
        if (stat(cap.c_str(), &info) != 0)
            return false;
        std::istringstream locks(read_file("/proc/locks"));
        for (std::string line; std::getline(locks, line);)
            if (line.find("FLOCK") != std::string::npos
                && line.find(":" + std::to_string(info.st_ino) + " ") != std::string::npos)
                return true;
        return false;
    };
    for (int i = 0; i < 400 && !locked(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + i / 10));
    ASSERT_TRUE(locked()) << read_file(dir + "/first.err");
    std::vector<pid_t> others;
    for (int n = 0; n < 6; ++n) {
        std::vector<std::string> argv = {program("outro"), "--display=headless", "--keys", "@5:Esc", "--capture", cap};
        others.push_back(testing_support::spawn(n % 2 ? as_nobody(argv) : argv, {}, "", dir + "/other" + std::to_string(n)));
    }
    for (std::size_t n = 0; n < others.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(testing_support::wait_status_within(others[n], 20), host::exit_status::CannotWrite);
        EXPECT_EQ(read_file(dir + "/other" + std::to_string(n)),
                  "outro: capture folder " + cap + " is in use by another run; let it end or capture into another folder\n");
    }
    EXPECT_EQ(testing_support::wait_status_within(first, 20), 0) << read_file(dir + "/first.err");
    // outro waits for no key: the exit capture alone, whole.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(cap))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"0001.json", "0001.png"}));
}

// What a run as root does not clear, and follows no link into: a capture folder reached through
// a link another user planted (itself or a folder above it) in a folder everyone may write to,
// and captures of another user's. The run is refused with one line and nothing is touched.
TEST(SafeFiles, ACaptureFolderIsNotClearedThroughAnotherUsersLinkNorOfTheirFiles)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as root against links and files of nobody's";
    const std::string dir = temp_dir("capture-planted");
    chmod(dir.c_str(), 0755);
    const std::string private_dir = dir + "/private", shared = dir + "/shared";
    fs::create_directory(private_dir);
    chmod(private_dir.c_str(), 0700);
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
    for (const char* name : {"20241225.png", "1234.json"})
        std::ofstream(private_dir + "/" + name) << "precious";
    fs::create_directory(private_dir + "/sub");
    std::ofstream(private_dir + "/sub/0001.png") << "precious";
    // nobody's own folder, with a capture-named file of nobody's in it.
    fs::create_directory(shared + "/theirs");
    std::ofstream(shared + "/theirs/0001.png") << "precious";
    const auto plant = [](const std::vector<std::string>& argv) {
        return testing_support::wait_status(testing_support::spawn(as_nobody(argv), {}, "", ""));
    };
    ASSERT_EQ(plant({"/bin/ln", "-s", private_dir, shared + "/cap"}), 0);
    ASSERT_EQ(chown((shared + "/theirs").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((shared + "/theirs/0001.png").c_str(), 65534, 65534), 0);
    struct Case {
        std::string capture;
        std::string says;
    };
    const Case cases[] = {
        {shared + "/cap",
         "outro: capture folder " + shared + "/cap: " + shared
             + "/cap is a symbolic link of another user's, which is not followed; name the folder itself\n"},
        {shared + "/cap/sub",
         "outro: capture folder " + shared + "/cap/sub: " + shared
             + "/cap is a symbolic link of another user's, which is not followed; name the folder itself\n"},
        {shared + "/theirs",
         "outro: capture folder " + shared
             + "/theirs holds 0001.png of another user (uid 65534), which is not deleted; capture into a "
               "folder of your own\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capture);
        const auto run = run_binary("outro", {"--display=headless", "--keys", "@5:Esc", "--capture", c.capture});
        EXPECT_EQ(run.status, host::exit_status::CannotWrite);
        EXPECT_EQ(run.err, c.says);
    }
    for (const std::string& kept : {private_dir + "/20241225.png", private_dir + "/1234.json", private_dir + "/sub/0001.png",
                                    shared + "/theirs/0001.png"})
        EXPECT_EQ(read_file(kept), "precious") << kept;
    EXPECT_FALSE(fs::exists(private_dir + "/0001.png"));
    // root's own link, in a folder of root's, is followed as ever.
    fs::create_directory_symlink(private_dir, dir + "/mine");
    const auto run = run_binary("outro", {"--display=headless", "--keys", "@5:Esc", "--capture", dir + "/mine"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(is_plain_file(private_dir + "/0001.png"));
}

// ---- FIFOs ----

TEST(SafeFiles, ATraceFifoWithoutAReaderIsRefusedAtOnce)
{
    const std::string dir = temp_dir("fifo");
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = testing_support::spawn({program("outro"), "--display=headless", "--keys", "@300:Esc", "--trace", fifo},
                                             {}, "", dir + "/err");
    EXPECT_EQ(testing_support::wait_status_within(pid, 5), host::exit_status::CannotWrite);
    EXPECT_EQ(read_file(dir + "/err"),
              "outro: cannot write trace " + fifo + ": no program reads the FIFO; start its reader first\n");
}

TEST(SafeFiles, ATraceFifoWithAReaderGetsTheTraceAndAStopEndsAWaitForIt)
{
    const std::string dir = temp_dir("fifo-read");
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader that reads: the whole trace comes through.
    {
        std::string got;
        std::thread reader([&] { got = read_file(fifo); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto run = run_binary("outro", {"--display=headless", "--keys", "@40:Esc", "--trace", fifo});
        reader.join();
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_FALSE(got.empty());
        EXPECT_TRUE(nlohmann::json::accept(got.substr(0, got.find('\n'))));
    }
    // A reader that never reads: the run waits on the full FIFO, and SIGTERM still ends it.
    const int held = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    const pid_t pid = testing_support::spawn({program("outro"), "--display=headless", "--keys", "@3000:Esc", "--trace",
                                              fifo},
                                             {}, "", dir + "/err");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGTERM);
    const int status = testing_support::wait_status_within(pid, 5);
    close(held);
    EXPECT_EQ(status, 128 + SIGTERM) << "ends by the signal, not waiting for the FIFO: " << read_file(dir + "/err");
}

// ---- two outputs, one file ----

TEST(SafeFiles, TwoOutputsOnOneFileAreRefused)
{
    const std::string dir = temp_dir("pairs");
    fs::create_directory(dir + "/real");
    fs::create_directory_symlink(dir + "/real", dir + "/link");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string says;
    };
    const std::string f = dir + "/F.mkv";
    const Case cases[] = {
        {"record and trace", {"--record", f, "--trace", f}, "--trace '" + f + "' and --record '" + f + "' are one file"},
        {"by other spellings",
         {"--record", dir + "/real/F.mkv", "--trace", dir + "/link/../link/F.mkv"},
         "--trace '" + dir + "/link/../link/F.mkv' and --record '" + dir + "/real/F.mkv' are one file"},
        {"trace as a capture",
         {"--capture", dir + "/cap", "--trace", dir + "/cap/0001.json"},
         "--trace '" + dir + "/cap/0001.json' is one of the files --capture '" + dir + "/cap' writes"},
        {"trace as a capture's temporary",
         {"--capture", dir + "/cap", "--trace", dir + "/cap/.0002.png.k3x9q2.tmp"},
         "is one of the files --capture"},
        {"trace as the capture folder",
         {"--capture", dir + "/cap", "--trace", dir + "/cap/"},
         "--trace '" + dir + "/cap/' is the folder of --capture '" + dir + "/cap'"},
        {"recording as the capture folder",
         {"--capture", dir + "/cap.mkv", "--record", dir + "/cap.mkv"},
         "--record '" + dir + "/cap.mkv' is the folder of --capture"},
        {"recording and the window's screenshot",
         {"--display=window", "--record", f, "--screenshot", f},
         "--record '" + f + "' and --screenshot '" + f + "' are one file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--keys", "@5:Esc"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (std::find(args.begin(), args.end(), "--display=window") == args.end())
            args.push_back("--display=headless");
        const auto run = run_binary("outro", args);
        EXPECT_EQ(run.status, host::exit_status::Usage);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("; give each its own\n"), std::string::npos) << run.err;
        EXPECT_EQ(lines_in(run.err), 1) << run.err;
        EXPECT_FALSE(fs::exists(f));
        EXPECT_FALSE(fs::exists(dir + "/cap"));
    }
}

// ---- control bytes in every kind of path ----

TEST(SafeFiles, ControlBytesInAnyPathAreEchoedEscaped)
{
    const std::string dir = temp_dir("escaped");
    const std::string evil = "x\x1b]0;PWNED\x07\ny";
    const std::string shown = "x\\x1b]0;PWNED\\x07\\x0ay";
    std::ofstream(dir + "/" + evil) << "a file";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {"font", {"--font", dir + "/" + evil + "/font"}, shown + "/font: cannot open font file"},
        {"trace", {"--trace", dir + "/" + evil + "/trace"}, "cannot write trace " + dir + "/" + shown + "/trace: "},
        {"capture folder", {"--capture", dir + "/" + evil}, "capture folder " + dir + "/" + shown + " is not a folder"},
        {"recording's folder",
         {"--record", dir + "/" + evil + "/run.mkv"},
         "cannot write " + dir + "/" + shown + "/run.mkv: "},
        {"recording's format", {"--record", dir + "/" + evil + ".avi"}, "cannot record to '" + dir + "/" + shown + ".avi'"},
        {"two outputs",
         {"--record", dir + "/" + evil + ".mkv", "--trace", dir + "/" + evil + ".mkv"},
         shown + ".mkv' are one file"},
        {"recording's summary",
         {"--record", dir + "/" + evil + ".gif", "--record-size", "32x24"},
         "to " + dir + "/" + shown + ".gif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--display=headless", "--keys", "@5:Esc"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = run_binary("outro", args);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(lines_in(run.err), 1) << run.err;
        EXPECT_TRUE(std::none_of(run.err.begin(), run.err.end(), [](char ch) {
            return (static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || ch == 0x7f;
        })) << "no control byte reaches the terminal";
    }
}

}  // namespace
