/*
 * Runs small entry functions through the runner in-process and checks what comes out: the exit
 * status, the text on stdout and stderr, and the capture and trace files. A test passes its
 * arguments to run_probe, which adds the headless display, or straight to run_host when it picks
 * the display itself. The key-echoing entry function leaves its observations in a shared vector,
 * which run_host empties before a run, so a test must read it before starting the next one. Tests
 * that need a real stdout, a broken pipe or a signal spawn the outro binary and inspect its files
 * afterwards.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/arguments.h"
#include "host/options.h"
#include "host/runner.h"
#include "pc/dos.h"
#include "tests/support/child_process.h"
#include "tests/support/support.h"

namespace {

using testing_support::read_file;
using testing_support::temp_dir;

// Small programs for driving the headless host; they keep what they saw in statics, as the
// runner only takes a plain entry function.
struct Seen {
    // The BIOS key word: the character in the low byte and the scan code in the high byte, so 'a'
    // is 0x1e61.
    uint16_t word;
    // The machine's frame number once read_key had returned, so it tells when a key was read, not
    // when it was queued.
    uint64_t frame;
};
// Holds the keys of the latest run only, as run_host clears it. The entry function can't hand it
// back, having nothing but an int to return.
std::vector<Seen> seen;

// Returns 7 once it reads Esc. Tests take that status as proof that the program ended by itself
// and was not stopped by the runner.
int echo_until_esc()
{
    pc::bios::set_video_mode(0x12);
    for (;;) {
        const uint16_t word = pc::bios::read_key();
        // Recorded before the Esc check, so the closing Esc counts as an entry too: a script of
        // two letters and Esc leaves three.
        seen.push_back({word, pc::current_machine().frame_number()});
        if ((word & 0xff) == 27)
            return 7;
        pc::bios::write_char(static_cast<uint8_t>(word & 0xff), 0x0d);
    }
}

// Never waits for a key through the BIOS and never returns, so a run of it ends only if the runner
// can stop a program that merely reads ports.
int poll_forever()
{
    for (;;)
        pc::inp(pc::Port::KbdData);
}

// Has exactly one key wait, between two mode sets. An idle capture therefore shows mode 0x12 with
// the drawing, and an exit capture shows mode 3 with the farewell.
int draw_and_wait()
{
    pc::bios::set_video_mode(0x12);
    // Row first, then column: the block is expected in text row 2 after three blank cells.
    pc::bios::set_cursor_position(2, 3);
    // 0xdb is the full block of code page 437, which captures give as U+2588. Attribute 0x0d makes
    // its foreground colour 13.
    pc::bios::write_char(0xdb, 0x0d);
    // Colour 13 reaches the screen through DAC register 0x3d in this mode, so this write shows up
    // as palette entry 13 of the capture.
    pc::bios::set_dac_register(0x3d, {1, 2, 3});
    pc::bios::read_key();
    pc::bios::set_video_mode(0x03);
    // The '$' ends the string and is not printed. 0xfe is the small square of code page 437,
    // U+25A0 on stdout.
    pc::dos::display_string("bye \xfe\r\nnext$");
    return 0;
}

// What a finished run left behind; err and out hold the captured streams in full.
struct Outcome {
    int status;
    std::string err;
    std::string out;
};

// A DAC write after another, about 2 MB of trace over eight frames.
int flood_the_dac()
{
    // The casts and masks keep the register within 0..255 and red within the DAC's six bits: i =
    // 100 writes red 36 to register 100, and i = 300 writes red 44 to register 44.
    for (int i = 0; i < 40'000; ++i)
        pc::bios::set_dac_register(static_cast<uint8_t>(i), {static_cast<uint8_t>(i & 63), 0, 0});
    return 0;
}

// The runner as main() calls it, with exactly these arguments.
Outcome run_host(int (*entry)(), std::vector<std::string> args)
{
    seen.clear();
    // Takes the place of argv[0], the program name. It must go in before the pointers below are
    // taken, since an insertion can move the strings.
    args.insert(args.begin(), "probe");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // argv ends with a null pointer as in a real main(), but argc comes from args and doesn't
    // count it.
    argv.push_back(nullptr);
    // Both captures have to begin before the runner starts and be fetched after it returns;
    // googletest allows only one running capture per stream.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = host::run_program(static_cast<int>(args.size()), argv.data(), host::ProgramInfo{"probe", entry});
    const std::string out = testing::internal::GetCapturedStdout();
    return Outcome{status, testing::internal::GetCapturedStderr(), out};
}

Outcome run_probe(int (*entry)(), std::vector<std::string> args)
{
    // Goes in front of the test's own arguments and behind the program name that run_host adds.
    args.insert(args.begin(), "--display=headless");
    return run_host(entry, std::move(args));
}

// Names beginning with a dot are listed as well, so a forgotten temporary file makes a comparison
// fail.
std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets callers compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Every line of a trace is a whole JSON object, the last one too.
void expect_whole_lines(const std::string& text)
{
    // Stops here on an empty text, as back() below needs at least one character.
    ASSERT_FALSE(text.empty());
    // Checked apart from the loop, because getline returns a last line in the same way with or
    // without its newline.
    EXPECT_EQ(text.back(), '\n');
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

// A file that is not valid JSON makes parse throw, which googletest reports as a failure of the
// calling test.
nlohmann::json json_file(const std::string& path)
{
    return nlohmann::json::parse(read_file(path));
}

TEST(HeadlessKeys, ScriptKeysArriveOneFrameAfterEachIdlePoint)
{
    const Outcome r = run_probe(echo_until_esc, {"--keys", "a wait:5 B Esc"});
    EXPECT_EQ(r.status, 7);
    // An assertion rather than an expectation, since the lines below index three entries.
    ASSERT_EQ(seen.size(), 3u);
    // Scan code and character are both checked: 0x3042 is the B key (0x30) with a capital 'B'
    // (0x42), and 0x011b is Esc.
    EXPECT_EQ(seen[0].word, 0x1e61);
    EXPECT_EQ(seen[1].word, 0x3042);
    EXPECT_EQ(seen[2].word, 0x011b);
    // The mode set hands over frame 1; the first wait is in frame 2, its key lands at the
    // hand-over of frame 2 and is read in frame 3. wait:5 lets five whole frames pass first.
    EXPECT_EQ(seen[0].frame, 3u);
    // Five waited frames plus the one that a key takes anyway: 'a' is read in frame 3, 'B' in
    // frame 9 and Esc in frame 10.
    EXPECT_EQ(seen[1].frame, seen[0].frame + 6);
    EXPECT_EQ(seen[2].frame, seen[1].frame + 1);
}

TEST(HeadlessKeys, PinnedKeysArriveAtTheirFrame)
{
    // A pinned key is queued at the hand-over of the frame it names, so the program reads it one
    // frame later: @40 in frame 41.
    const Outcome r = run_probe(echo_until_esc, {"--keys", "@40:x @40:y @50:Esc"});
    EXPECT_EQ(r.status, 7);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].frame, 41u);
    EXPECT_EQ(seen[1].frame, 41u) << "two keys at one hand-over are both queued";
    EXPECT_EQ(seen[2].frame, 51u);
}

TEST(HeadlessRun, EndsWithDistinctStatusesInsteadOfHanging)
{
    struct Case {
        const char* name;
        int (*entry)();
        std::vector<std::string> args;
        int status;
        // A part of the expected stderr text, not the whole of it.
        const char* message;
    };
    // A script counts as run out when the program still wants input and no key is left. In the
    // frame limit case the key pinned at frame 1000 is still to come, so the limit of 5 ends the
    // run instead. The bad font and the capture folder use paths that can't exist: /proc takes no
    // new folders, even from root.
    const Case cases[] = {
        {"port poller without script", poll_forever, {}, host::exit_status::ScriptExhausted, "key script ran out"},
        {"script exhausted", echo_until_esc, {"--keys", "a"}, host::exit_status::ScriptExhausted, "key script ran out"},
        {"no script at all", echo_until_esc, {}, host::exit_status::ScriptExhausted, "key script ran out"},
        {"frame limit",
         poll_forever,
         {"--max-frames", "5", "--keys", "@1000:x"},
         host::exit_status::MaxFrames,
         "after 5 frames"},
        {"bad key name", echo_until_esc, {"--keys", "a Entr"}, host::exit_status::Usage, "'Entr'"},
        {"bad wait", echo_until_esc, {"--keys", "wait:x"}, host::exit_status::Usage, "'wait:x'"},
        {"unknown option", echo_until_esc, {"--colour"}, host::exit_status::Usage, "--colour"},
        {"bad capture moment", echo_until_esc, {"--capture-at", "idle,frame:0"}, host::exit_status::Usage, "frame:0"},
        {"unwritable capture folder",
         echo_until_esc,
         {"--capture", "/proc/no/such"},
         host::exit_status::CannotWrite,
         "/proc/no/such"},
        {"missing font", echo_until_esc, {"--font", "/no/such.psf"}, host::exit_status::BadFont, "/no/such.psf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run_probe(c.entry, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(HeadlessRun, RefusesAFontThatIsNotEightBySixteen)
{
    const std::string dir = temp_dir("font");
    const std::string path = dir + "/small.psf";
    // The explicit length 4 keeps the zero byte in the header. It is followed by 256 glyphs of 8
    // bytes, so the file is well formed and only its 8x8 size can be refused. The temporary
    // streams are closed at the end of the statement, before the run reads the file.
    std::ofstream(path, std::ios::binary) << std::string("\x36\x04\x00\x08", 4) << std::string(256 * 8, '\0');
    const Outcome r = run_probe(echo_until_esc, {"--font", path});
    EXPECT_EQ(r.status, host::exit_status::BadFont);
    EXPECT_NE(r.err.find("8x8"), std::string::npos) << r.err;
}

TEST(HeadlessCapture, WritesPngAndJsonAtIdleAndExit)
{
    const std::string dir = temp_dir("capture");
    // Without --capture-at a capture is taken at the key wait and another at exit, numbered 0001
    // and 0002.
    const Outcome r = run_probe(draw_and_wait, {"--keys", "x", "--capture", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bye \u25a0\nnext") << "display-string text after the last mode set goes to stdout";

    const nlohmann::json idle = json_file(dir + "/0001.json");
    EXPECT_EQ(idle["mode"], 18);
    // 480 lines of 16-line characters make 30 rows.
    EXPECT_EQ(idle["rows"], 30);
    EXPECT_EQ(idle["cols"], 80);
    ASSERT_EQ(idle["text"].size(), 30u);
    // substr counts bytes: three spaces, three bytes of UTF-8 for the block and two more spaces
    // make 8.
    EXPECT_EQ(idle["text"][2].get<std::string>().substr(0, 8), "   \u2588  ");
    // One hex digit per cell: 'd' is colour 13 at column 3, and the untouched cells around it are
    // 0.
    EXPECT_EQ(idle["fg"][2].get<std::string>().substr(0, 5), "000d0");
    EXPECT_EQ(idle["bg"][2].get<std::string>().substr(0, 5), "00000");
    EXPECT_EQ(idle["palette"][13], nlohmann::json::parse("[1,2,3]"));
    // The neighbouring entry still has its default yellow, so the DAC write changed just one
    // colour.
    EXPECT_EQ(idle["palette"][14], nlohmann::json::parse("[63,63,21]"));
    EXPECT_EQ(idle["dac"].size(), 256u);
    // One entry per scan line: 480 here and 400 in the text mode of the exit capture.
    EXPECT_EQ(idle["line_background"].size(), 480u);
    EXPECT_EQ(idle["cursor"]["visible"], false);

    const nlohmann::json exit = json_file(dir + "/0002.json");
    EXPECT_EQ(exit["mode"], 3);
    EXPECT_EQ(exit["line_background"].size(), 400u);
    // Seven bytes again: "bye " is four and the square takes three in UTF-8.
    EXPECT_EQ(exit["text"][0].get<std::string>().substr(0, 7), "bye \u25a0");
    // The cursor rests behind "next", four characters into the second row, as the carriage return
    // and line feed moved it to row 1, column 0.
    EXPECT_EQ(exit["cursor"], nlohmann::json::parse(R"({"row":1,"col":4,"visible":true})"));
    EXPECT_GT(exit["frame"].get<int>(), idle["frame"].get<int>());

    struct Png {
        const char* file;
        uint32_t width, height, per_unit_x, per_unit_y;
    };
    // The densities give both pictures a 4:3 shape: 640/1920 by 480/1920 and 720/2160 by 400/1600
    // are each 1/3 by 1/4. The text mode therefore has pixels that are not square.
    for (const Png& p : {Png{"0001.png", 640, 480, 1920, 1920}, Png{"0002.png", 720, 400, 2160, 1600}}) {
        SCOPED_TRACE(p.file);
        const std::string png = read_file(dir + "/" + p.file);
        // The signature takes 8 bytes and the IHDR chunk 25, so the width at 16 and the height at
        // 20 lie within the first 33.
        ASSERT_GT(png.size(), 33u);
        const auto be32 = [&](std::size_t at) { return testing_support::be32(png, at); };
        EXPECT_EQ(png.substr(1, 3), "PNG");
        EXPECT_EQ(be32(16), p.width);
        EXPECT_EQ(be32(20), p.height);
        const auto phys = png.find("pHYs");
        ASSERT_NE(phys, std::string::npos);
        // The four bytes of the chunk type are followed by the horizontal density and then the
        // vertical one, each 32 bits with the high byte first.
        EXPECT_EQ(be32(phys + 4), p.per_unit_x);
        EXPECT_EQ(be32(phys + 8), p.per_unit_y);
    }
}

TEST(HeadlessCapture, FrameMomentsAndTrace)
{
    const std::string dir = temp_dir("trace");
    const std::string trace = dir + "/trace.jsonl";
    // wait:20 keeps the program alive past frame 9, so that both moments come up before the key
    // ends it.
    const Outcome r = run_probe(draw_and_wait, {"--keys", "wait:20 x", "--capture", dir, "--capture-at", "frame:3,frame:9",
                                                "--trace", trace});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_file(dir + "/0001.json")["frame"], 3);
    EXPECT_EQ(json_file(dir + "/0002.json")["frame"], 9);
    // Naming moments replaces the default ones: neither the key wait nor the exit adds a third
    // capture.
    EXPECT_FALSE(std::filesystem::exists(dir + "/0003.json"));

    std::ifstream in(trace);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    // The two mode sets and the DAC write, in that order; moving the cursor and writing a
    // character leave no line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["mode"], 18);
    EXPECT_EQ(lines[1]["dac"], 0x3d);
    EXPECT_EQ(lines[1]["rgb"], nlohmann::json::parse("[1,2,3]"));
    EXPECT_TRUE(lines[1].contains("line"));
    EXPECT_EQ(lines[2]["mode"], 3);
    // The key comes after twenty waited frames, and the second mode set follows it.
    EXPECT_GT(lines[2]["frame"].get<int>(), 20);
}

TEST(HostNumbers, OnlyPlainDecimalWithinTheRange)
{
    struct Case {
        const char* text;
        std::optional<uint64_t> value;
    };
    // The last value is 2 to the power of 64, which would wrap round to 0 and look in range if
    // overflow went unnoticed. 1000000000 and 1000000001 lie on either side of the upper limit.
    const Case cases[] = {
        {"0", 0},
        {"7", 7},
        {"1000", 1000},
        {"1000000000", 1'000'000'000},
        {"", std::nullopt},
        {"00", std::nullopt},
        {"010", std::nullopt},
        {"0x10", std::nullopt},
        {"+5", std::nullopt},
        {"-1", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1e3", std::nullopt},
        {"1000000001", std::nullopt},
        {"18446744073709551616", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::parse_decimal(c.text, 0, host::MaxFrameNumber), c.value) << "'" << c.text << "'";
    // A well-formed number is still refused below the minimum, while the limits themselves belong
    // to the range.
    EXPECT_EQ(host::parse_decimal("0", 1, 16), std::nullopt) << "below the minimum";
    EXPECT_EQ(host::parse_decimal("16", 1, 16), 16u);
}

TEST(HostNumbers, EveryNumberTheUserTypesIsReadAlikeAndItsRangeNamed)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The lower bound depends on the option: wait:N may be 0, whereas frame numbers, --max-frames
    // and --scale start at 1.
    const Case cases[] = {
        {{"--max-frames=010"}, "--max-frames must be a whole number from 1 to 1000000000, got '010'"},
        {{"--max-frames", "99999999999999999999"}, "--max-frames must be a whole number from 1 to 1000000000"},
        {{"--scale=0x4"}, "--scale must be a whole number from 1 to 16, got '0x4'"},
        {{"--scale=17"}, "--scale must be a whole number from 1 to 16, got '17'"},
        {{"--screenshot-at=+5"}, "--screenshot-at must be a whole number from 1 to 1000000000, got '+5'"},
        {{"--capture-at", "frame:010"}, "in frame:N, N must be a whole number from 1 to 1000000000, got 'frame:010'"},
        {{"--keys", "@0:x"}, "in @N:KEY, N must be a whole number from 1 to 1000000000, got '@0:x'"},
        {{"--keys", "wait:-1"}, "in wait:N, N must be a whole number from 0 to 1000000000, got 'wait:-1'"},
        // A stray comma, at the end or between two moments, is the same mistake.
        {{"--capture-at", "idle,"}, "--capture-at: empty item in 'idle,'"},
        {{"--capture-at", "idle,,exit"}, "--capture-at: empty item in 'idle,,exit'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome r = run_probe(echo_until_esc, c.args);
        EXPECT_EQ(r.status, host::exit_status::Usage);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(run_probe(echo_until_esc, {"--max-frames=1000000000", "--keys", "wait:0 @1000000000:x Esc"}).status, 7)
        << "the ends of the ranges are taken";
}

TEST(HeadlessRun, MessagesSayWhatIsWrong)
{
    const std::string dir = temp_dir("messages");
    std::ofstream(dir + "/plain");
    // The target is never created, so the link itself exists but leads nowhere.
    std::filesystem::create_symlink(dir + "/gone", dir + "/dangling");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // These cases name their own display, so they go through run_host. The 300-character name is
    // over the usual limit of 255 bytes for a file name. Control bytes must come back spelled out,
    // as in \x1b, in the message that quotes them.
    const Case cases[] = {
        {"capture folder is a file",
         {"--display=headless", "--capture", dir + "/plain"},
         host::exit_status::CannotWrite,
         "capture folder " + dir + "/plain is not a folder: Not a directory"},
        {"capture folder below a file",
         {"--display=headless", "--capture", dir + "/plain/sub"},
         host::exit_status::CannotWrite,
         "cannot create capture folder " + dir + "/plain/sub: Not a directory"},
        {"capture folder name too long",
         {"--display=headless", "--capture", dir + "/" + std::string(300, 'n')},
         host::exit_status::CannotWrite,
         "File name too long"},
        {"capture folder a dangling link",
         {"--display=headless", "--capture", dir + "/dangling"},
         host::exit_status::CannotWrite,
         "capture folder " + dir + "/dangling is a symbolic link to something missing: No such file or directory"},
        {"trace in a missing folder",
         {"--display=headless", "--trace", dir + "/no/trace"},
         host::exit_status::CannotWrite,
         "cannot write trace " + dir + "/no/trace: No such file or directory"},
        {"control bytes in a key",
         {"--display=headless", "--keys", "a \x1b[2J\x07"},
         host::exit_status::Usage,
         "unknown key or step '\\x1b[2J\\x07'"},
        {"control bytes in an option", {"--display=\x1b[31m"}, host::exit_status::Usage, "\\x1b[31m"},
        {"keys in the terminal",
         {"--display=terminal", "--keys", "Space"},
         host::exit_status::Usage,
         "--keys does not play in the terminal"},
        {"capture in a window",
         {"--display=window", "--capture", dir},
         host::exit_status::Usage,
         "--capture is written by headless runs only"},
        {"trace in the terminal",
         {"--display=terminal", "--trace", dir + "/t"},
         host::exit_status::Usage,
         "--trace is written by headless runs only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run_host(echo_until_esc, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Checked for every case, not only for those with control bytes in their arguments.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\x1b'), 0) << "nothing typed reaches the terminal raw";
    }
}

TEST(HostOptions, ReadAsTypedAndRefusedWhereTheyDoNothing)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        // An empty --opt= is an empty value, never the next argument.
        {{"--display=headless", "--keys", "Esc", "--capture=", "--realtime"}, "--capture needs a value, got an empty one"},
        {{"--display=headless", "--scaling=", "--keys", "Esc"}, "--scaling needs a value, got an empty one"},
        {{"--display=headless", "--font", "", "--keys", "Esc"}, "--font needs a value, got an empty one"},
        {{"--display=headless", "--scaling= sharp"}, "--scaling must be one of sharp, integer; got ' sharp'"},
        {{"--display=headless", "--colors", "16"}, "--colors must be one of auto, truecolor, 256; got '16'"},
        // Flags are there or not: no booleans, no counts.
        {{"--display=window", "--fullscreen=2"}, "--fullscreen takes no value, got '2'"},
        {{"--display=window", "--fullscreen=no"}, "--fullscreen takes no value, got 'no'"},
        {{"--display=window", "--fullscreen=yes"}, "--fullscreen takes no value, got 'yes'"},
        {{"--display=headless", "--keys", "Alt+Alt+X"}, "--keys: Alt given twice in 'Alt+Alt+X'"},
        {{"--display=headless", "--keys", "@5:Ctrl+Ctrl+C"}, "--keys: Ctrl given twice in '@5:Ctrl+Ctrl+C'"},
        // What a display would do nothing with.
        {{"--display=headless", "--keys", "Esc", "--colors=256"},
         "--colors is for terminal runs and does nothing in a headless one"},
        {{"--keys", "Esc", "--screenshot", "x.png"}, "--screenshot is for window runs and does nothing in a headless one"},
        {{"--display=headless", "--keys", "Esc", "--screenshot-at=5"}, "--screenshot-at is for window runs"},
        {{"--display=window", "--realtime"}, "--realtime is for headless runs and does nothing in a window one"},
        {{"--display=headless", "--keys", "Esc", "--", "--keys=Space"},
         "options after -- are not read: got '--keys=Space'; put options before --"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome r = run_host(echo_until_esc, c.args);
        EXPECT_EQ(r.status, host::exit_status::Usage);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // One newline means one message: a refused command line brings no second complaint and no
        // usage text.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // This would have appeared in the working directory if --capture= had swallowed the argument
    // behind it.
    EXPECT_FALSE(std::filesystem::exists("--realtime")) << "no folder named after the next argument";
    // The counterpart to the refusals: --realtime is accepted in a headless run, and the program
    // reaches its Esc.
    const Outcome fine = run_host(echo_until_esc, {"--display=headless", "--keys", "Esc", "--realtime", "--max-frames=100"});
    EXPECT_EQ(fine.status, 7) << fine.err;
    // An empty key script plays no keys: the program waits for one in vain.
    const Outcome no_keys = run_host(echo_until_esc, {"--display=headless", "--keys="});
    EXPECT_EQ(no_keys.status, host::exit_status::ScriptExhausted) << no_keys.err;
}

TEST(HeadlessCapture, DeletesTheCapturesOfAnEarlierRunAndNothingElse)
{
    const std::string dir = temp_dir("stale");
    // Names that count as captures have four or more digits and end in .png or .json; the hidden
    // temporaries of an interrupted write go as well.
    for (const char* name : {"0001.png", "0001.json", "0017.json", "12345.png", ".0003.png.tmp", ".0004.json.k3x9q2.tmp"})
        std::ofstream(dir + "/" + name) << "stale";
    // Near misses that must survive: too few digits, a further suffix, letters in place of digits.
    for (const char* name : {"notes.txt", "123.png", "0001.png.bak", "abcd.json"})
        std::ofstream(dir + "/" + name) << "mine";
    const Outcome r = run_probe(draw_and_wait, {"--keys", "x", "--capture", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    // This run's own two captures stand beside the four files that were kept; 0017.json and
    // 12345.png are gone although no new file replaces them.
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"0001.json", "0001.png", "0001.png.bak", "0002.json", "0002.png",
                                                       "123.png", "abcd.json", "notes.txt"}));
    // The old content was the bare word "stale", which isn't JSON, so a leftover file would
    // already fail to parse.
    EXPECT_EQ(json_file(dir + "/0001.json")["mode"], 18) << "this run's capture, not the stale one";
    EXPECT_EQ(read_file(dir + "/notes.txt"), "mine");
}

TEST(HeadlessFailure, AFullDiskEndsTheRunAtTheFirstCaptureAndLeavesNoPartOfIt)
{
    // At a key wait inside the run, and at exit once the run is over.
    for (const char* moments : {"idle,exit", "exit"}) {
        SCOPED_TRACE(moments);
        // A fresh disk for each round, so nothing from the first can fill the second.
        const testing_support::SmallTmpfs disk(4096);
        // An empty path means that there is no such disk to test on; the test is then skipped, not
        // failed.
        if (disk.path().empty())
            GTEST_SKIP() << disk.skip_reason();
        const Outcome r = run_probe(draw_and_wait, {"--keys", "x", "--capture", disk.path(), "--capture-at", moments});
        EXPECT_EQ(r.status, host::exit_status::CannotWrite);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line, no second try at exit: " << r.err;
        // The name is left open after the dot, so the message may be about the PNG or the JSON.
        EXPECT_NE(r.err.find("cannot write capture " + disk.path() + "/0001."), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": No space left on device"), std::string::npos) << r.err;
        // Neither a finished half of the pair nor a temporary may stay behind.
        EXPECT_EQ(files_in(disk.path()), std::vector<std::string>{});
    }
}

TEST(HeadlessFailure, AFullDiskCutsTheTraceAtAWholeLineAndSaysSo)
{
    // Far smaller than the trace of about 2 MB, so the disk fills while the program is still
    // writing.
    const testing_support::SmallTmpfs disk(16384);
    if (disk.path().empty())
        GTEST_SKIP() << disk.skip_reason();
    const std::string trace = disk.path() + "/trace.jsonl";
    const Outcome r = run_probe(flood_the_dac, {"--trace", trace});
    EXPECT_EQ(r.status, host::exit_status::CannotWrite);
    EXPECT_EQ(r.err, "probe: cannot write trace " + trace + ": No space left on device\n");
    // Cutting at a line end keeps what did fit readable line by line.
    expect_whole_lines(read_file(trace));
}

// Once one output has failed, the others finish what they hold but start nothing new: the trace
// broke during the run, so the exit capture is not taken.
TEST(HeadlessFailure, NoExitCaptureAfterTheTraceFailed)
{
    const std::string dir = temp_dir("trace_then_capture");
    // Writes to /dev/full fail with "No space left on device", which breaks the trace without
    // needing a special disk.
    const Outcome r = run_probe(flood_the_dac, {"--trace", "/dev/full", "--capture", dir, "--capture-at", "exit"});
    EXPECT_EQ(r.status, host::exit_status::CannotWrite);
    EXPECT_EQ(r.err, "probe: cannot write trace /dev/full: No space left on device\n");
    EXPECT_EQ(files_in(dir), std::vector<std::string>{});
}

TEST(HeadlessFailure, OutputLostOnAFullDeviceIsReported)
{
    const std::string dir = temp_dir("devfull");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdout_path;
        const char* message;
    };
    // The trace case sends stdout to an ordinary file, so the trace is the only output that can
    // fail there. The other two cases fail on stdout itself.
    const Case cases[] = {
        {"trace", {"--trace", "/dev/full"}, dir + "/out", "cannot write trace /dev/full: No space left on device"},
        {"farewell on stdout", {}, "/dev/full", "cannot write to standard output: No space left on device"},
        {"help on stdout", {"--help"}, "/dev/full", "cannot write to standard output: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate process, because here stdout itself has to be the full device and run_host
        // puts a capture in its place.
        std::vector<std::string> argv{std::string(TEST_BIN_DIR) + "/outro", "--display=headless", "--keys", "@5:Esc"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const int status = testing_support::wait_status(testing_support::spawn(argv, {}, c.stdout_path, dir + "/err"));
        EXPECT_EQ(status, host::exit_status::CannotWrite);
        EXPECT_EQ(read_file(dir + "/err"), std::string("outro: ") + c.message + "\n");
    }
}

// The program with its standard output on a pipe whose reading end is already closed, and
// stderr into `err_path`; its status.
int run_into_a_pipe_nobody_reads(const std::vector<std::string>& argv, const std::string& err_path)
{
    int ends[2];
    // Close-on-exec keeps these descriptors out of the program; the copies that dup2 makes below
    // don't inherit the flag and stay open as its stdout and stderr.
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    // Closed before the fork, so no process holds a reading end and a write to the pipe fails from
    // the start.
    close(ends[0]);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char*> words;
    // execv wants pointers to non-const characters but doesn't change them. The strings belong to
    // argv, which outlives the call.
    for (const std::string& word : argv)
        words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], 1);
        dup2(err, 2);
        execv(words[0], words.data());
        // Reached only if execv failed. _exit skips the exit handlers and the flushing of buffers
        // copied from the test process, which would otherwise print its output twice.
        _exit(127);
    }
    close(ends[1]);
    close(err);
    return pid < 0 ? -1 : testing_support::wait_status(pid);
}

TEST(HeadlessFailure, OutputIntoAPipeWhoseReaderLeftIsReported)
{
    const std::string dir = temp_dir("gone_pipe");
    const std::string outro = std::string(TEST_BIN_DIR) + "/outro";
    for (const auto& args : {std::vector<std::string>{outro, "--display=headless", "--keys", "@5:Esc"},
                             std::vector<std::string>{outro, "--help"}}) {
        SCOPED_TRACE(args.back());
        // By default SIGPIPE would kill the program without a word, so this status and the message
        // below show that it saw the failed write and reported it.
        EXPECT_EQ(run_into_a_pipe_nobody_reads(args, dir + "/err"), host::exit_status::CannotWrite);
        EXPECT_EQ(read_file(dir + "/err"), "outro: cannot write to standard output: Broken pipe\n");
    }

    // The trace into a FIFO whose reader reads a little, then goes.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Non-blocking, so the open returns although nobody writes yet. It comes before the spawn
    // because opening a FIFO for writing waits for a reader.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Esc is pinned at frame 100000 so that the program still has trace to write after the reader
    // has gone.
    const pid_t pid = testing_support::spawn({outro, "--display=headless", "--keys", "@100000:Esc", "--trace", fifo}, {},
                                             dir + "/out", dir + "/err");
    pollfd ready{reader, POLLIN, 0};
    // Waits up to 60 seconds for the first trace bytes; the non-blocking read below could
    // otherwise find nothing there.
    ASSERT_EQ(poll(&ready, 1, 60'000), 1) << read_file(dir + "/err");
    char some[64];
    EXPECT_GT(read(reader, some, sizeof some), 0);
    close(reader);
    // The time limit turns a program that never notices the broken pipe into a failure instead of
    // a hang.
    EXPECT_EQ(testing_support::wait_status_within(pid, 60), host::exit_status::CannotWrite);
    EXPECT_EQ(read_file(dir + "/err"), "outro: cannot write trace " + fifo + ": Broken pipe\n");
}

TEST(HeadlessFailure, SigtermLeavesTheTraceAndEveryCaptureWhole)
{
    const std::string dir = temp_dir("sigterm");
    // Becomes "exit,frame:2,frame:3" and so on up to frame:1999, so captures are due in nearly
    // 2000 frames in a row.
    std::string every_frame = "exit";
    for (int frame = 2; frame < 2000; ++frame)
        every_frame += ",frame:" + std::to_string(frame);
    const pid_t pid = testing_support::spawn({std::string(TEST_BIN_DIR) + "/outro", "--display=headless", "--keys",
                                              "@1000000:Esc", "--capture", dir + "/shots", "--capture-at", every_frame,
                                              "--trace", dir + "/trace.jsonl"},
                                             {}, dir + "/out", dir + "/err");
    // Stopped in the middle of its work, while captures and the trace are being written.
    int raw = 0;
    // Twenty captures are under way by then and many more are due, which makes it likely that the
    // signal lands during a write.
    while (!std::filesystem::exists(dir + "/shots/0020.json")) {
        // waitpid gives 0 while the child still runs. If it has ended early, this fails at once
        // where the loop would otherwise wait forever for the file.
        ASSERT_EQ(waitpid(pid, &raw, WNOHANG), 0) << "ended before it was stopped: " << read_file(dir + "/err");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGTERM);
    // 143, the status a shell reports for a process ended by SIGTERM.
    EXPECT_EQ(testing_support::wait_status(pid), 128 + SIGTERM) << read_file(dir + "/err");

    expect_whole_lines(read_file(dir + "/trace.jsonl"));
    const std::vector<std::string> shots = files_in(dir + "/shots");
    // An odd count would mean that a capture was cut between its two files.
    ASSERT_EQ(shots.size() % 2, 0u) << "a PNG and a JSON for every capture";
    for (const std::string& name : shots) {
        SCOPED_TRACE(name);
        ASSERT_NE(name[0], '.') << "no temporary left";
        // A PNG ends with an empty IEND chunk: four bytes of length, four of type and four of
        // checksum. The type therefore starts 8 bytes before the end, and a cut file doesn't have
        // it there. The size check keeps that subtraction from going below zero.
        const std::string content = read_file(dir + "/shots/" + name);
        if (name.ends_with(".json"))
            EXPECT_TRUE(nlohmann::json::accept(content));
        else
            EXPECT_TRUE(content.size() > 12 && content.substr(content.size() - 8, 4) == "IEND") << "a whole PNG";
    }
}

}  // namespace
