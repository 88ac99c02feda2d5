// Both programs in a real terminal: tmux runs a shell in a pane, keys go in with send-keys and
// the screen comes back with capture-pane. Each test has a tmux server of its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace {

using testing_support::read_file;
using testing_support::temp_dir;

struct ProcStat {
    std::string comm;
    char state = '?';  // R, S, T (stopped), ...
    long session = -1;
};

ProcStat proc_stat(const std::string& path)
{
    ProcStat out;
    const std::string stat = read_file(path);
    // The name may itself hold spaces and parentheses, so it runs from the first opening one to
    // the last closing one: in "42 (a) b) S 1 42 42" it is "a) b".
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
        return out;
    out.comm = stat.substr(open + 1, close - open - 1);
    out.state = stat[close + 2];
    long ppid = 0, pgrp = 0;
    std::sscanf(stat.c_str() + close + 3, "%ld %ld %ld", &ppid, &pgrp, &out.session);
    return out;
}

char state_of(pid_t pid)
{
    return proc_stat("/proc/" + std::to_string(pid) + "/stat").state;
}

bool have_tmux()
{
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

std::string bin(const std::string& program)
{
    return std::string(TEST_BIN_DIR) + "/" + program;
}

// Owns one tmux server with a single session, main, whose shell the tests drive. The destructor
// kills the server, so whatever a test asks of the pane must come before that.
class Tmux {
public:
    // The process id keeps servers of parallel test processes apart, and the counter those within
    // one process.
    explicit Tmux(int cols = 100, int rows = 40, const std::string& colorterm = "")
        : socket_("release-terminal-" + std::to_string(getpid()) + "-" + std::to_string(++counter_)),
          dir_(temp_dir("tmux"))
    {
        // An emptied environment and no start-up files keep the user's own settings out of the
        // shell. The fixed prompt is what the waits below look for, and COLORTERM exists only when
        // a test asks for it.
        const std::string shell = "env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=" + dir_ + " TERM=tmux-256color"
                                  + (colorterm.empty() ? "" : " COLORTERM=" + colorterm)
                                  + " HISTFILE=/dev/null PS1='$ ' bash --norc --noprofile -i";
        run("-f /dev/null new-session -d -s main -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " "
            + testing_support::shell_quoted(shell));
        // The status line would take a row from the pane, and the tests count on the full height.
        run("set-option -g status off");
        wait_until([&] { return capture().find('$') != std::string::npos; });
        // Without the limit the cases that end by SIGSEGV, SIGABRT and the like could leave core
        // files. Working in dir_ puts the files that tests redirect to where file() reads them.
        type("ulimit -c 0; cd " + dir_);
        keys("Enter");
        clear();
    }
    ~Tmux() { run("kill-server"); }
    // A copy's destructor would kill the server while the other object still used it.
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    const std::string& dir() const { return dir_; }
    // tmux sets TMUX in its panes; it is removed in case the tests themselves run inside one.
    std::string tmux(const std::string& args) const { return "env -u TMUX tmux -L " + socket_ + " " + args; }
    // Its status does not matter: what the pane shows is checked.
    void run(const std::string& args) const
    {
        [[maybe_unused]] const int status = std::system((tmux(args) + " >/dev/null 2>&1").c_str());
    }
    std::string capture() const { return testing_support::shell(tmux("capture-pane -p -t main")).second; }
    // Index n is screen row n, empty rows included, because each row ends in a newline. Text after
    // the last newline is dropped.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::string text = capture(), line;
        for (char c : text) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line.push_back(c);
            }
        }
        return out;
    }
    // Asks tmux for a value such as #{alternate_on}. The quoting matters, as # would start a
    // comment in the shell; the newline is removed so that the result compares directly.
    std::string display(const std::string& format) const
    {
        std::string out =
            testing_support::shell(tmux("display-message -p -t main " + testing_support::shell_quoted(format))).second;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // Key names such as C-c go through the shell unquoted, so a backslash in one has to be escaped
    // for it as well.
    void keys(const std::string& names) const { run("send-keys -t main " + names); }
    // With -l the text is typed as it is; without it a word like Enter would be taken as a key.
    void type(const std::string& text) const { run("send-keys -t main -l " + testing_support::shell_quoted(text)); }
    // Types a command line and runs it.
    void command(const std::string& line) const
    {
        type(line);
        keys("Enter");
    }
    void clear()
    {
        command("clear");
        // The typed line also begins with the prompt, so a $ in the first row is not enough: the
        // word clear has to be gone as well, which shows that the command has run.
        wait_until([&] {
            return lines().size() > 0 && lines()[0].rfind("$", 0) == 0 && capture().find("clear") == std::string::npos;
        });
    }
    bool shows(const std::string& text, int seconds = 30) const
    {
        return wait_until([&] { return capture().find(text) != std::string::npos; }, seconds);
    }
    // A file the shell writes with a redirection, once its line is complete.
    bool file_appears(const std::string& name, int seconds = 30) const
    {
        // The redirection creates the file before anything is written to it, so its existence
        // proves nothing; the final newline does.
        return wait_until([&] { return read_file(dir_ + "/" + name).ends_with("\n"); }, seconds);
    }
    std::string file(const std::string& name) const
    {
        std::string s = read_file(dir_ + "/" + name);
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    // The pid of a program started in the pane (by the shell or a script it runs), by name.
    pid_t child(const std::string& name) const
    {
        const std::string session = display("#{pane_pid}");  // the shell leads the pane's session
        // The program may not have started yet, so the search is repeated, 200 times 25 ms apart,
        // or for about five seconds.
        for (int attempt = 0; attempt < 200; ++attempt) {
            DIR* proc = opendir("/proc");
            for (dirent* e = readdir(proc); e; e = readdir(proc)) {
                const ProcStat stat = proc_stat(std::string("/proc/") + e->d_name + "/stat");
                // Matching the session as well as the name leaves out the same program run by
                // another test's server. It also finds a grandchild, as when a script or subshell
                // starts the program.
                if (stat.comm == name && std::to_string(stat.session) == session) {
                    const auto pid = static_cast<pid_t>(std::stol(e->d_name));
                    closedir(proc);
                    return pid;
                }
            }
            closedir(proc);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return -1;
    }

    static bool wait_until(const std::function<bool()>& done, int seconds = 30)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // One last look, for a condition that came true during the final sleep.
        return done();
    }

private:
    static inline int counter_ = 0;
    std::string socket_;
    std::string dir_;
};

// Starts a program from the shell between a marker line and the files that record how it ended.
void start(Tmux& t, const std::string& program)
{
    // rc is written before after, so once after is complete rc is as well. The marker stays on the
    // main screen and later tells whether that screen came back.
    t.command("echo marker-before; stty -g > before; " + bin(program) + "; echo $? > rc; stty -g > after");
}

// The terminal as the shell should find it after a program, however the program ended.
void expect_terminal_restored(const Tmux& t, const std::string& after = "after")
{
    ASSERT_TRUE(t.file_appears(after));
    EXPECT_EQ(t.file("before"), t.file(after)) << "stty settings";
    EXPECT_EQ(t.display("#{alternate_on}"), "0") << "the main screen is back";
    EXPECT_EQ(t.display("#{cursor_flag}"), "1") << "the cursor shows";
    // The typed line holds the sum and the output its result, so typed-42 can come only from a
    // command that ran, and the unexpanded form only from the terminal's echo.
    t.command("echo typed-$((6*7))");
    EXPECT_TRUE(t.shows("$ echo typed-$((6*7))", 10)) << "what is typed echoes\n" << t.capture();
    EXPECT_TRUE(t.shows("\ntyped-42", 10)) << t.capture();
}

// A macro, not a function, because GTEST_SKIP returns from the function it stands in, which has to
// be the test itself.
#define REQUIRE_TMUX()                                                                                                      \
    do {                                                                                                                    \
        if (!have_tmux())                                                                                                   \
            GTEST_SKIP() << "tmux is not installed";                                                                        \
    } while (0)

TEST(TerminalTmux, ReaderShowsTitleMenuPoemAndPagesThenLeavesTheScreenAsFound)
{
    REQUIRE_TMUX();
    Tmux t;
    start(t, "reader");
    ASSERT_TRUE(t.shows("Lay Thy Finger")) << t.capture();
    EXPECT_TRUE(t.shows("Upon A Key"));
    EXPECT_EQ(t.display("#{alternate_on}"), "1");
    t.keys("Space");
    ASSERT_TRUE(t.shows("ABANDON LiFE")) << t.capture();
    EXPECT_TRUE(t.shows("FLiGHT OF ETERNiTY"));
    EXPECT_TRUE(t.shows("All Crazy Sarcastic 3l33+3 Font on Purpose  `Jz"));
    t.keys("Enter");
    // The poem has to be up before the loop below looks for the menu, or it would find the old
    // menu and stop at once.
    ASSERT_TRUE(t.shows("I was born in the hiss between stations,")) << t.capture();
    // Block by block to the end of the poem, and back to the menu.
    for (int i = 0; i < 10 && t.capture().find("ABANDON LiFE") == std::string::npos; ++i) {
        // Waiting for the screen to differ ties one Space to one step, so a press is not sent
        // ahead of the drawing, where it could act on the menu that follows.
        const std::string before = t.capture();
        t.keys("Space");
        Tmux::wait_until([&] { return t.capture() != before; }, 10);
    }
    ASSERT_TRUE(t.shows("ABANDON LiFE")) << t.capture();
    t.keys("Escape");
    ASSERT_TRUE(t.shows("SYSTEM MALFUNCTiON")) << t.capture();
    t.keys("Space");
    ASSERT_TRUE(t.file_appears("rc"));
    EXPECT_EQ(t.file("rc"), "25") << "the rows of the restored start-up mode, 80x25 in a 100x40 terminal";
    expect_terminal_restored(t);
    EXPECT_TRUE(t.shows("marker-before")) << "the main screen as it was";
}

TEST(TerminalTmux, OutroShowsItsLogoAndLeavesItsFarewellAboveThePrompt)
{
    REQUIRE_TMUX();
    Tmux t(100, 40, "truecolor");
    start(t, "outro");
    ASSERT_TRUE(t.shows("\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580")) << t.capture();
    EXPECT_TRUE(t.shows("\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584"));
    EXPECT_TRUE(t.shows("\u25a0")) << "the small square in the logo";
    EXPECT_EQ(t.display("#{alternate_on}"), "1");
    t.keys("Escape");
    ASSERT_TRUE(t.file_appears("rc"));
    EXPECT_EQ(t.file("rc"), "0");
    // The last farewell line is awaited before the rows are read, and they are read in one capture
    // so that all belong to the same moment.
    ASSERT_TRUE(t.shows("All the help !!"));
    const std::vector<std::string> lines = t.lines();
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0].find_first_not_of(' '), std::string::npos) << "the screen was cleared";
    EXPECT_EQ(lines[3], std::string(35, ' ') + "DUSiK");
    EXPECT_EQ(lines[4], std::string(32, ' ') + "PRODUCTIONS");
    EXPECT_EQ(lines[5], std::string(36, ' ') + "`94");
    EXPECT_EQ(lines[6], std::string(33, ' ') + "Jz[DUSiK]");
    EXPECT_EQ(lines[7], std::string(32, ' ') + "Ascii: Plyx");
    EXPECT_EQ(lines[9], std::string(30, ' ') + "Kr:  Thanks for");
    EXPECT_EQ(lines[10], std::string(30, ' ') + "All the help !!");
    EXPECT_EQ(lines[11].rfind("$", 0), 0u) << "the shell goes on below it\n" << t.capture();
    // Unlike the reader, this program clears the main screen, so the marker must be gone.
    EXPECT_EQ(t.capture().find("marker-before"), std::string::npos);
    expect_terminal_restored(t);
}

struct Ending {
    const char* name;
    const char* keys;  // sent to the pane, or
    int signal;        // sent to the program
    // What the shell reports in $?: a death by signal n gives 128 + n, so SIGTERM, 15, gives 143.
    int status;
};

void PrintTo(const Ending& e, std::ostream* os)
{
    *os << e.name;
}

class TerminalTmuxEnding : public testing::TestWithParam<Ending> {};

TEST_P(TerminalTmuxEnding, LeavesTheTerminalAsFound)
{
    REQUIRE_TMUX();
    const Ending& e = GetParam();
    Tmux t;
    start(t, "reader");
    // The alternate screen and the first blocks must be up, so that the key or signal meets the
    // program while it holds the terminal.
    ASSERT_TRUE(Tmux::wait_until([&] { return t.display("#{alternate_on}") == "1"; })) << t.capture();
    ASSERT_TRUE(t.shows("\u2588\u2588\u2588")) << "the title is being drawn";
    if (e.keys)
        t.keys(e.keys);
    else
        ASSERT_EQ(kill(t.child("reader"), e.signal), 0);
    ASSERT_TRUE(t.file_appears("rc")) << t.capture();
    EXPECT_EQ(t.file("rc"), std::to_string(e.status));
    expect_terminal_restored(t);
    EXPECT_TRUE(t.shows("marker-before")) << t.capture();
}

// Both keys end with 130, which is 128 + SIGINT. For Ctrl-Break this differs from the 131 of a
// real SIGQUIT. Its key passes through C++ and then the shell, each halving the backslashes, so
// four in the source leave one for tmux.
INSTANTIATE_TEST_SUITE_P(Table, TerminalTmuxEnding,
                         testing::Values(Ending{"CtrlC", "C-c", 0, 130}, Ending{"CtrlBreak", "C-\\\\", 0, 130},
                                         Ending{"Term", nullptr, SIGTERM, 128 + SIGTERM},
                                         Ending{"Hangup", nullptr, SIGHUP, 128 + SIGHUP},
                                         Ending{"Quit", nullptr, SIGQUIT, 128 + SIGQUIT},
                                         Ending{"Crash", nullptr, SIGSEGV, 128 + SIGSEGV}),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string OutroLogo = "\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580";

// Every signal whose default action ends the process (SIGKILL aside): the terminal is put back
// and the process still ends by the signal, so the shell reports it as such.
class TerminalTmuxSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(TerminalTmuxSignal, RestoresTheTerminalThenEndsByTheSignal)
{
    REQUIRE_TMUX();
    const SignalCase& c = GetParam();
    Tmux t;
    // In a subshell, as from a script: an interactive shell drops the rest of its command line
    // when its job dies of SIGINT.
    t.command("stty -g > before; (" + bin("outro") + "; echo $? > rc); stty -g > after");
    ASSERT_TRUE(Tmux::wait_until([&] { return t.display("#{alternate_on}") == "1"; })) << t.capture();
    ASSERT_TRUE(t.shows(OutroLogo)) << t.capture();
    ASSERT_EQ(kill(t.child("outro"), c.signal), 0);
    ASSERT_TRUE(t.file_appears("rc")) << t.capture();
    EXPECT_EQ(t.file("rc"), std::to_string(128 + c.signal));
    expect_terminal_restored(t);
}

// SIGRTMIN and SIGRTMAX are the two ends of the real-time range. The names become part of the test
// names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Table, TerminalTmuxSignal,
                         testing::Values(SignalCase{"Hup", SIGHUP}, SignalCase{"Int", SIGINT}, SignalCase{"Quit", SIGQUIT},
                                         SignalCase{"Ill", SIGILL}, SignalCase{"Trap", SIGTRAP}, SignalCase{"Abrt", SIGABRT},
                                         SignalCase{"Bus", SIGBUS}, SignalCase{"Fpe", SIGFPE}, SignalCase{"Usr1", SIGUSR1},
                                         SignalCase{"Segv", SIGSEGV}, SignalCase{"Usr2", SIGUSR2},
                                         SignalCase{"Pipe", SIGPIPE}, SignalCase{"Alrm", SIGALRM},
                                         SignalCase{"Term", SIGTERM}, SignalCase{"Stkflt", SIGSTKFLT},
                                         SignalCase{"Xcpu", SIGXCPU}, SignalCase{"Xfsz", SIGXFSZ},
                                         SignalCase{"Vtalrm", SIGVTALRM}, SignalCase{"Prof", SIGPROF},
                                         SignalCase{"Io", SIGIO}, SignalCase{"Pwr", SIGPWR}, SignalCase{"Sys", SIGSYS},
                                         SignalCase{"RealTimeFirst", SIGRTMIN}, SignalCase{"RealTimeLast", SIGRTMAX}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Sends SIGCONT to a process stopped for a test, however the test ends.
struct ContinueLater {
    pid_t pid;
    // Objects go in reverse order of declaration, so this runs before ~Tmux, whose kill-server
    // would wait on a stopped server. To one already running, SIGCONT makes no difference.
    ~ContinueLater() { kill(pid, SIGCONT); }
};

TEST(TerminalTmux, AStopEndsTheRunThoughTheTerminalHasStoppedReading)
{
    REQUIRE_TMUX();
    Tmux t;
    start(t, "outro");
    ASSERT_TRUE(t.shows(OutroLogo)) << t.capture();
    // The program's pid, the pane's device and the server's pid are all asked for now, since a
    // stopped server answers no tmux command.
    const pid_t program = t.child("outro");
    // O_NONBLOCK makes a full buffer return EAGAIN instead of blocking the test, and O_NOCTTY
    // keeps the pane from becoming the test's own controlling terminal.
    const int pane = ::open(t.display("#{pane_tty}").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(pane, 0);
    const auto server = static_cast<pid_t>(std::stol(t.display("#{pid}")));
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    ContinueLater thaw{server};
    // The frozen terminal's buffer is filled to the last byte, so any write at all would block.
    const std::string blanks(256, ' ');
    // Short writes count as progress, so when fewer than 256 bytes are free the loop still goes on
    // until nothing is accepted.
    const bool full = Tmux::wait_until(
        [&] {
            while (::write(pane, blanks.data(), blanks.size()) > 0) {
            }
            return errno == EAGAIN;
        },
        10);
    ::close(pane);
    ASSERT_TRUE(full);
    ASSERT_EQ(kill(program, SIGHUP), 0);
    // Signal 0 is not delivered; the call only asks whether the pid exists, and fails once the
    // shell has collected the ended program.
    EXPECT_TRUE(Tmux::wait_until([&] { return kill(program, 0) != 0; }, 10)) << "ended though nothing is read";
    kill(server, SIGCONT);
    ASSERT_TRUE(t.file_appears("after"));
    EXPECT_EQ(t.file("rc"), std::to_string(128 + SIGHUP));
    EXPECT_EQ(t.file("before"), t.file("after")) << "stty settings";
}

// The trap that does nothing keeps the script alive through the hang-up. A caught signal is reset
// to its default in programs the script starts, whereas an ignored one would stay ignored, so the
// outro does not inherit a SIGHUP that is switched off.
TEST(TerminalTmux, AHangUpEndsTheRunByTheSignal)
{
    REQUIRE_TMUX();
    Tmux t;
    // A script that outlives its terminal to tell how the program ended.
    t.command("bash -c " + testing_support::shell_quoted("trap : HUP; " + bin("outro") + "; echo $? > rc"));
    ASSERT_TRUE(t.shows(OutroLogo)) << t.capture();
    t.run("kill-pane -t main");
    ASSERT_TRUE(t.file_appears("rc", 10));
    EXPECT_EQ(t.file("rc"), std::to_string(128 + SIGHUP));
}

struct JobCase {
    const char* name;
    bool from_script;
};

void PrintTo(const JobCase& c, std::ostream* os)
{
    *os << c.name;
}

// Ctrl-Z, bg and fg, a few times over. Run from a script, the program shares its process group
// with the script, and the shell takes the terminal back as soon as the script has stopped, often
// before the program's own stop handler has run: it then gives the terminal back from the
// background.
class TerminalTmuxJobControl : public testing::TestWithParam<JobCase> {};

TEST_P(TerminalTmuxJobControl, CtrlZGivesTheTerminalBackAndOnlyFgTakesItAgain)
{
    REQUIRE_TMUX();
    const JobCase& c = GetParam();
    Tmux t;
    // A stopped job's shell goes on with the command line, so what comes after the program is
    // typed once it has ended.
    t.command(
        "stty -g > before; "
        + (c.from_script ? "bash -c " + testing_support::shell_quoted(bin("outro") + "; echo $? > rc") : bin("outro")));
    ASSERT_TRUE(t.shows(OutroLogo)) << t.capture();
    const pid_t pid = t.child("outro");
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        t.keys("C-z");
        ASSERT_TRUE(Tmux::wait_until([&] { return state_of(pid) == 'T'; })) << t.capture();
        if (!c.from_script) {
            ASSERT_TRUE(t.shows("Stopped")) << t.capture();
        }
        t.command("stty -g > stopped");
        expect_terminal_restored(t, "stopped");
        // The helper's typed-42 has to go, or the check after bg would find the old one.
        t.clear();
        t.command("bg");
        ASSERT_TRUE(Tmux::wait_until([&] { return state_of(pid) != 'T'; })) << "running\n" << t.capture();
        t.command("stty -g > background");
        expect_terminal_restored(t, "background");
        EXPECT_EQ(t.capture().find(OutroLogo), std::string::npos) << "a background job draws nothing";
        t.command("fg");
        ASSERT_TRUE(Tmux::wait_until([&] { return t.display("#{alternate_on}") == "1"; })) << t.capture();
        ASSERT_TRUE(t.shows(OutroLogo)) << "drawn again\n" << t.capture();
        // typed-42 is still on the main screen from the check above, so finding it here would mean
        // that part of the program's screen was not redrawn.
        EXPECT_EQ(t.capture().find("typed-42"), std::string::npos) << "and all of it\n" << t.capture();
        // Otherwise the next round's file_appears would be satisfied by this round's files.
        std::filesystem::remove(t.dir() + "/stopped");
        std::filesystem::remove(t.dir() + "/background");
    }
    t.keys("Escape");
    ASSERT_TRUE(t.shows("All the help !!")) << t.capture();
    // After fg, $? is the status of the job it resumed, here the program's own; in the other case
    // the script writes rc itself.
    t.command(c.from_script ? "stty -g > after" : "echo $? > rc; stty -g > after");
    ASSERT_TRUE(t.file_appears("rc"));
    EXPECT_EQ(t.file("rc"), "0");
    expect_terminal_restored(t);
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalTmuxJobControl,
                         testing::Values(JobCase{"Direct", false}, JobCase{"FromAScript", true}),
                         [](const testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

TEST(TerminalTmux, AResizeRedrawsCroppedAndWhole)
{
    REQUIRE_TMUX();
    Tmux t;
    start(t, "reader");
    ASSERT_TRUE(t.shows("Lay Thy Finger")) << t.capture();
    const std::string rule = "\u2500\u2500\u2500\u2500\u2550\u2550\u2550\u2550\u2550";  // row 14's right end
    ASSERT_TRUE(t.shows(rule));
    // The reader refuses to start below 80x30, but once running it only crops: row 14 is within
    // the 20 rows, its right end beyond the 60 columns.
    t.run("resize-window -t main -x 60 -y 20");
    ASSERT_TRUE(Tmux::wait_until([&] { return t.display("#{window_width}") == "60"; }));
    EXPECT_TRUE(t.shows("\u2588\u2588\u2588")) << "what fits is drawn\n" << t.capture();
    EXPECT_EQ(t.capture().find(rule), std::string::npos);
    t.run("resize-window -t main -x 100 -y 40");
    EXPECT_TRUE(t.shows(rule)) << "and all of it once there is room again\n" << t.capture();
    EXPECT_TRUE(t.shows("Lay Thy Finger"));
    t.keys("C-c");
    ASSERT_TRUE(t.file_appears("rc"));
    EXPECT_EQ(t.file("rc"), "130");
    expect_terminal_restored(t);
}

TEST(TerminalTmux, TooSmallATerminalIsRefusedWithTheSizeNeeded)
{
    REQUIRE_TMUX();
    // With the status line off, the pane has the 24 rows that the message must report.
    Tmux t(80, 24);
    start(t, "reader");
    ASSERT_TRUE(t.file_appears("rc"));
    EXPECT_EQ(t.file("rc"), "69");
    EXPECT_TRUE(t.shows("reader: needs a terminal of at least 80x30 (this one is 80x24)")) << t.capture();
    expect_terminal_restored(t);
}

}  // namespace
