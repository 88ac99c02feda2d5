/*
 * Runs the terminal back end against a pseudo-terminal and checks the bytes it writes, the
 * terminal settings it leaves and how the program's run ends. A Pty gives the back end its slave
 * side for input and output, while a thread drains the master side into a string; tests type by
 * writing to the master. run_on keeps the order a session needs: open the back end with a config,
 * build the machine from that config, run a lambda as the program, then close. Tests that must act
 * between those steps, or look at the back end itself, spell them out. Programs type their own
 * input from inside the run, because the terminal is raw only between open and close.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/terminal/terminal_backend.h"
#include "pc/dos.h"
#include "tests/support/support.h"

namespace {

using host::terminal::TerminalBackend;
using host::terminal::TerminalSetup;
using testing_support::vga_font;

// A pseudo-terminal of a given size; everything written to it is collected.
class Pty {
public:
    // If openpty fails, the constructor throws before the thread exists, so nothing is left to
    // join.
    Pty(int rows, int cols)
    {
        winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("no pty");
        // The baseline for settings_as_found(), taken before a back end can change anything.
        tcgetattr(slave_, &original_);
        drain_ = std::thread([this] {
            char buffer[4096];
            while (!stop_) {
                pollfd p{master_, POLLIN, 0};
                // The 10 ms limit makes an idle thread look at stop_ again soon, so the
                // destructor's join is short.
                if (::poll(&p, 1, 10) != 1)
                    continue;
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                std::lock_guard<std::mutex> lock(mutex_);
                out_.append(buffer, static_cast<std::size_t>(n));
                // Searches all the text so far, not just this chunk, because a query may be split
                // over two reads. The pattern is the kitty flags query followed by the device
                // attributes query; answered_ keeps the reply to one.
                if (!answered_ && out_.find("\x1b[?u\x1b[c") != std::string::npos) {
                    answered_ = true;
                    // Bytes written to the master arrive as input on the slave, just like typed
                    // keys.
                    if (!answer_.empty() && ::write(master_, answer_.data(), answer_.size()) < 0)
                        break;
                }
            }
        });
    }
    // What the terminal says when asked about its keyboard protocol (nothing: it says nothing).
    void answer_probe_with(const std::string& answer)
    {
        // The drain thread reads answer_ under the same lock. Call this before open(): once the
        // query has been seen, a new answer is not sent.
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = answer;
    }
    ~Pty()
    {
        // Stop and join come before the closes, since the thread polls and reads master_ until it
        // ends.
        stop_ = true;
        drain_.join();
        ::close(slave_);
        ::close(master_);
    }
    // The drain thread holds this object's address, so it must stay where it is.
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // A setup that is the same on every run, with signals, real time and the keyboard query off; a
    // test switches on what it examines. The descriptor still belongs to the Pty, which must
    // outlive the back end.
    TerminalSetup setup(const std::string& term = "xterm-256color") const
    {
        TerminalSetup s;
        s.in_fd = slave_;
        s.out_fd = slave_;
        s.term = term;
        s.colorterm = "truecolor";
        s.realtime = false;
        s.handle_signals = false;
        s.probe_keyboard = false;
        return s;
    }
    // Types bytes at the keyboard and waits until the terminal has them (in raw mode, where a
    // byte is input without waiting for the end of its line).
    void type(const std::string& bytes)
    {
        // A failed ASSERT returns from this helper only; the calling program carries on and may
        // then wait for a key that never came.
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        pollfd p{slave_, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
    }
    bool input_pending() const
    {
        // A timeout of 0 asks about this moment and does not wait for input still to come.
        pollfd p{slave_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }
    // What was written, once the writer is done (waits for the drain to catch up).
    std::string output()
    {
        // Gives up after 200 rounds of 5 ms, about a second, and then returns what has arrived.
        for (int i = 0; i < 200; ++i) {
            int queued = 0;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0 && ioctl(master_, FIONREAD, &queued) == 0 && queued == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // An empty queue can also mean that the drain thread has read the last bytes but not yet
        // appended them; this pause lets it finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> lock(mutex_);
        return out_;
    }
    // Compares the four flag words and the control characters VMIN, VTIME, VINTR and VQUIT, not
    // the whole structure.
    bool settings_as_found() const
    {
        termios now{};
        tcgetattr(slave_, &now);
        return now.c_iflag == original_.c_iflag && now.c_oflag == original_.c_oflag && now.c_lflag == original_.c_lflag
               && now.c_cflag == original_.c_cflag && now.c_cc[VMIN] == original_.c_cc[VMIN]
               && now.c_cc[VTIME] == original_.c_cc[VTIME] && now.c_cc[VINTR] == original_.c_cc[VINTR]
               && now.c_cc[VQUIT] == original_.c_cc[VQUIT];
    }
    // Changes the size only. The pty is not this process's controlling terminal, so a test has to
    // raise SIGWINCH itself.
    void resize(int rows, int cols)
    {
        winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
        ioctl(master_, TIOCSWINSZ, &size);
    }

private:
    int master_ = -1;
    int slave_ = -1;
    termios original_{};
    std::thread drain_;
    // Atomic because the thread's loop reads it without taking the mutex.
    std::atomic<bool> stop_{false};
    // Guards out_, answer_ and answered_, which the drain thread and the test share.
    std::mutex mutex_;
    std::string out_;
    std::string answer_;
    bool answered_ = false;
};

// What is left of a run after the back end has closed. If open failed, the fields keep their
// defaults.
struct Outcome {
    pc::RunResult result;
    bool shows_dos_output = false;
    host::terminal::TerminalStats stats;
};

// Opens a terminal back end on the pty, runs a program of our own on a machine attached to it,
// closes it.
template <typename F>
Outcome run_on(const char* name, F&& program, TerminalSetup setup)
{
    host::Options options;
    TerminalBackend backend(options, setup);
    pc::MachineConfig config;
    Outcome run;
    // The config passes through open() first, and the machine is then built from the same object.
    const auto error = backend.open(host::ProgramInfo{name, nullptr}, config);
    // EXPECT and a plain return, because ASSERT can only be used in a function returning void.
    EXPECT_FALSE(error) << error->message;
    if (error)
        return run;
    pc::Machine machine(vga_font(), backend, config);
    run.result = machine.run(program);
    // Closing comes before the statistics are read, so they include whatever closing writes.
    backend.close(machine, run.result);
    run.shows_dos_output = backend.shows_dos_output();
    run.stats = backend.stats();
    return run;
}

// For tests content with the Pty's default setup; the others change a copy and call the overload
// above.
template <typename F>
Outcome run_on(Pty& pty, const char* name, F&& program)
{
    return run_on(name, std::forward<F>(program), pty.setup());
}

// Works only inside a program being run, since it asks for the current machine.
void frames(int n)
{
    for (int i = 0; i < n; ++i)
        pc::current_machine().wait_for_next_frame();
}

// A search that starts at npos finds nothing, so in a chain of searches one miss makes the later
// ones miss too, instead of matching from the beginning.
std::size_t find(const std::string& haystack, const std::string& needle, std::size_t from = 0)
{
    return haystack.find(needle, from);
}

constexpr auto npos = std::string::npos;

// Rows come before columns here, as in Pty, but PrintTo shows the usual columns x rows.
struct SizeCase {
    const char* program;
    int rows, cols;
    bool accepted;
};

// Found by GoogleTest through the argument's type, so a failing case is named in words rather than
// as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.program << " in " << c.cols << "x" << c.rows;
}

class TerminalSize : public testing::TestWithParam<SizeCase> {};

TEST_P(TerminalSize, TooSmallIsRefusedBeforeAnythingChanges)
{
    const SizeCase& c = GetParam();
    Pty pty(c.rows, c.cols);
    host::Options options;
    TerminalBackend backend(options, pty.setup());
    pc::MachineConfig config;
    const auto error = backend.open(host::ProgramInfo{c.program, nullptr}, config);
    if (c.accepted) {
        ASSERT_FALSE(error);
        pc::Machine machine(vga_font(), backend, config);
        // No program has run on this machine: open followed directly by close must also put the
        // settings back.
        backend.close(machine, {});
    } else {
        ASSERT_TRUE(error);
        // The message names the whole size needed, whichever dimension falls short: the reader
        // gets 80x30 both for 79 columns and for 29 rows.
        const std::string needed = std::string("80x") + (std::string(c.program) == "outro" ? "25" : "30");
        EXPECT_NE(error->message.find(needed), npos) << error->message;
        EXPECT_EQ(error->message.find('\n'), npos);
        // A refusal must not send even one escape sequence, as the user's screen is still showing.
        EXPECT_EQ(pty.output(), "");
    }
    EXPECT_TRUE(pty.settings_as_found());
}

// The reader is tried one column short, one row short, at its exact minimum and larger; outro one
// row short and exact.
INSTANTIATE_TEST_SUITE_P(Table, TerminalSize,
                         testing::Values(SizeCase{"reader", 30, 79, false}, SizeCase{"reader", 29, 120, false},
                                         SizeCase{"reader", 30, 80, true}, SizeCase{"reader", 50, 132, true},
                                         SizeCase{"outro", 24, 80, false}, SizeCase{"outro", 25, 80, true}));

struct PaletteCase {
    const char* term;
    const char* set;    // colour 7 at grey level 1
    const char* reset;  // back to the terminal's own colours
};

void PrintTo(const PaletteCase& c, std::ostream* os)
{
    *os << "TERM=" << c.term;
}

class TerminalStartUpPalette : public testing::TestWithParam<PaletteCase> {};

// The program darkens colour 7 in the start-up mode and then sets a graphics mode. The reset has
// to come out before the switch to the alternate screen.
TEST_P(TerminalStartUpPalette, ColourSevenReachesTheTerminalAndTheModeSetPutsItBack)
{
    const PaletteCase& c = GetParam();
    Pty pty(40, 100);
    run_on(
        "reader",
        [] {
            frames(1);
            pc::bios::set_dac_register(7, {1, 1, 1});  // the prompt's light grey, darkened
            // The colour stays the same over both frames, which gives a needless second send the
            // chance to show up.
            frames(2);
            pc::bios::set_video_mode(0x12);
            frames(2);
            return 0;
        },
        pty.setup(c.term));
    const std::string out = pty.output();
    const std::size_t set = find(out, c.set);
    const std::size_t reset = find(out, c.reset);
    const std::size_t alternate = find(out, "\x1b[?1049h");
    ASSERT_NE(set, npos) << testing::PrintToString(out.substr(0, 200));
    EXPECT_EQ(find(out, c.set, set + 1), npos) << "sent once, when it changed";
    ASSERT_NE(reset, npos);
    EXPECT_LT(set, reset);
    EXPECT_LT(reset, alternate);
}

TEST_P(TerminalStartUpPalette, ARunThatEndsInTheStartUpModeResetsThePaletteOnTheWayOut)
{
    const PaletteCase& c = GetParam();
    Pty pty(40, 100);
    run_on(
        "reader",
        [] {
            frames(1);
            pc::bios::set_dac_register(7, {20, 20, 20});
            frames(2);
            return 0;
        },
        pty.setup(c.term));
    const std::string out = pty.output();
    // The inner search finds the first palette sequence, the change itself, and the reset must
    // follow it. With no change sent, the outer search starts at npos and fails.
    EXPECT_NE(find(out, c.reset, find(out, "\x1b]")), npos);
    // Leaving out the final letter covers both entering and leaving the alternate screen.
    EXPECT_EQ(find(out, "\x1b[?1049"), npos) << "the start-up mode is the user's own screen";
    EXPECT_TRUE(out.ends_with("\x1b[?25h"));
}

// DAC levels run from 0 to 63 and the terminal's from 0 to 255, so level 1 becomes about 4,
// written 04. The xterm form also changes the default text colour, so it has two sequences to set
// and two to reset; the Linux console has one of each.
INSTANTIATE_TEST_SUITE_P(Table, TerminalStartUpPalette,
                         testing::Values(PaletteCase{"xterm-256color",
                                                     "\x1b]4;7;rgb:04/04/04\x1b\\\x1b]10;rgb:04/04/04\x1b\\",
                                                     "\x1b]104;7\x1b\\\x1b]110\x1b\\"},
                                         PaletteCase{"linux", "\x1b]P7040404", "\x1b]R"}));

TEST(TerminalBackend, ReaderLeavesTheMainScreenAsFound)
{
    // Far more rows than 25, so that the row count returned below cannot have come from the
    // terminal.
    Pty pty(130, 132);
    const Outcome run = run_on(pty, "reader", [] {
        pc::bios::set_video_mode(0x12);
        pc::dos::write_stdout("menu", 4);
        frames(2);
        pc::bios::set_video_mode(0x03);
        frames(1);
        // The program's return value becomes the run's status, which carries the row count out to
        // the check.
        return pc::bios::text_rows();
    });
    const std::string out = pty.output();
    EXPECT_EQ(run.result.status, 25) << "the restored mode is the BIOS's 80x25, not the terminal's 130 rows";
    const std::size_t enter = find(out, "\x1b[?1049h");
    const std::size_t drawn = find(out, "menu");
    const std::size_t leave = find(out, "\x1b[?1049l");
    ASSERT_NE(enter, npos);
    ASSERT_NE(drawn, npos);
    ASSERT_NE(leave, npos);
    EXPECT_LT(enter, drawn);
    EXPECT_LT(drawn, leave);
    // Searching from the leave sequence onwards permits clears on the alternate screen, but none
    // after it.
    EXPECT_EQ(find(out, "\x1b[2J", leave), npos) << "nothing clears the user's screen";
    EXPECT_FALSE(run.shows_dos_output);
    EXPECT_TRUE(pty.settings_as_found());
    EXPECT_EQ(run.stats.writes, run.stats.frames_drawn + 2) << "one write a frame, and one for each screen switch";
}

TEST(TerminalBackend, OutroClearsTheMainScreenAndLeavesItsFarewellThere)
{
    Pty pty(25, 80);
    // The return type is spelled out because the body ends in terminate() and has no return
    // statement to deduce it from.
    const Outcome run = run_on(pty, "outro", []() -> int {
        pc::bios::set_video_mode(0x03);
        // Text memory holds a character and an attribute for each cell, so 8 bytes make four
        // cells. They share one attribute, so the letters can reach the terminal as an unbroken
        // LOGO.
        pc::copy_to_far(0xb800, 0, "L\x0fO\x0fG\x0fO\x0f", 8);
        frames(2);
        pc::bios::set_video_mode(0x03);
        // DOS prints up to the $ and not the $ itself, so the text expected below ends before it.
        pc::dos::display_string(" \r\n\n   Bye\r\n$");
        pc::dos::terminate(0);
    });
    const std::string out = pty.output();
    const std::size_t logo = find(out, "LOGO");
    const std::size_t leave = find(out, "\x1b[?1049l");
    // Each search starts where the one before matched, which proves the order: leave, clear,
    // farewell.
    const std::size_t clear = find(out, "\x1b[H\x1b[2J", leave);
    const std::size_t farewell = find(out, " \r\n\n   Bye\r\n", clear);
    ASSERT_NE(logo, npos) << testing::PrintToString(out.substr(0, 300));
    ASSERT_NE(leave, npos);
    EXPECT_LT(logo, leave);
    ASSERT_NE(clear, npos);
    ASSERT_NE(farewell, npos) << "bare LF as DOS has it: down a line, same column";
    EXPECT_TRUE(run.shows_dos_output);
    EXPECT_EQ(run.result.status, 0);
}

TEST(TerminalBackend, AKeyArrivesAsItsBiosWordAndItsReleaseFollowsAShortHold)
{
    Pty pty(30, 80);
    std::vector<uint8_t> port;
    uint16_t first = 0, second = 0;
    run_on(pty, "reader", [&] {
        // Both keys go in one write, so the back end has x in hand while Down is still pressed.
        pty.type("\x1b[Bx");
        first = pc::bios::read_key();
        second = pc::bios::read_key();
        // One sample of port 60h per frame for twelve frames, long enough to see x both held and
        // released.
        for (int i = 0; i < 12; ++i) {
            port.push_back(pc::inp(pc::Port::KbdData));
            frames(1);
        }
        return 0;
    });
    // A BIOS key word has the scan code in its high byte and the character in its low byte: Down
    // is 50h with no character, x is 2dh with 78h.
    EXPECT_EQ(first, 0x5000);
    EXPECT_EQ(second, 0x2d78);
    ASSERT_FALSE(port.empty());
    // Down was let go when x came; x is held for a few frames, then released.
    EXPECT_EQ(port.front(), 0x2d);
    // A release is the press code with the top bit set: 2dh + 80h = adh.
    EXPECT_EQ(port.back(), 0xad);
    const auto held = std::count(port.begin(), port.end(), uint8_t{0x2d});
    EXPECT_GE(held, 3);
    EXPECT_LE(held, static_cast<long>(TerminalBackend::HoldFrames));
}

TEST(TerminalBackend, CtrlCEndsAKeyWaitWith130ButReachesNothingWithInterruptsOff)
{
    {
        Pty pty(30, 80);
        const Outcome run = run_on(pty, "reader", [&] {
            pty.type("\x03");
            // The break ends the run inside this wait, so the return below is not reached and the
            // status is not 0.
            pc::bios::read_key();
            return 0;
        });
        EXPECT_EQ(run.result.status, pc::BreakStatus);
        EXPECT_EQ(run.result.end, pc::RunResult::End::Break);
        EXPECT_TRUE(pty.settings_as_found());
    }
    {
        Pty pty(25, 80);
        uint8_t seen = 0;
        const Outcome run = run_on(pty, "outro", [&] {
            // Interrupts must be off before the key is typed, or the Ctrl+C could end the run as
            // in the first half.
            pc::disable_interrupts();
            pty.type("\x03");
            for (int i = 0; i < 5; ++i) {
                // The highest value of five samples. The release code aeh is greater than 2eh, so
                // expecting 2eh also means that the key is still down at the last sample.
                seen = std::max(seen, pc::inp(pc::Port::KbdData));
                frames(1);
            }
            pc::enable_interrupts();
            return 0;
        });
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(seen, 0x2e) << "port 60h still sees the C key go down";
    }
}

TEST(TerminalBackend, ClosingRestoresTheTerminalAndDropsUnreadInput)
{
    Pty pty(30, 80);
    host::Options options;
    TerminalBackend backend(options, pty.setup());
    pc::MachineConfig config;
    // Spelled out instead of using run_on, because the test types between the end of the run and
    // the close.
    ASSERT_FALSE(backend.open(host::ProgramInfo{"reader", nullptr}, config));
    pc::Machine machine(vga_font(), backend, config);
    const pc::RunResult result = machine.run([] {
        pc::bios::set_video_mode(0x12);
        frames(2);
        return 0;
    });
    EXPECT_FALSE(pty.settings_as_found()) << "raw input while it runs";
    // The program has ended, so nobody will read this. Left in the queue, it would go to whatever
    // reads the terminal next.
    pty.type("typed too late");
    backend.close(machine, result);
    EXPECT_TRUE(pty.settings_as_found());
    EXPECT_FALSE(pty.input_pending());
    const std::string out = pty.output();
    const std::size_t leave = find(out, "\x1b[?1049l");
    ASSERT_NE(leave, npos);
    EXPECT_NE(find(out, "\x1b[0m"), npos);
    EXPECT_TRUE(out.ends_with("\x1b[?25h"));
}

TEST(TerminalBackend, AResizeRedrawsEverythingCroppedToTheNewSize)
{
    Pty pty(30, 80);
    TerminalSetup setup = pty.setup();
    // Needed for the back end to notice SIGWINCH, which a process ignores by default.
    setup.handle_signals = true;
    std::size_t before_resize = 0;
    run_on(
        "reader",
        [&] {
            pc::bios::set_video_mode(0x12);
            for (int row = 0; row < 30; ++row) {
                pc::bios::set_cursor_position(row, 0);
                pc::bios::write_char('#', 0x0f, 80);
            }
            frames(2);
            // output() waits for the drain, so bytes of earlier frames fall before this mark and
            // are not counted as redraw.
            before_resize = pty.output().size();
            pty.resize(20, 50);
            std::raise(SIGWINCH);
            frames(2);
            return 0;
        },
        setup);
    const std::string out = pty.output();
    const std::string redraw = out.substr(before_resize);
    ASSERT_NE(find(redraw, "\x1b[2J"), npos);
    // The screen holds 30 * 80 = 2400 of these characters. Exactly 1000 means one full redraw with
    // no cell sent from outside the new size.
    EXPECT_EQ(std::count(redraw.begin(), redraw.end(), '#'), 20 * 50);
}

struct ProbeCase {
    const char* answer;
    bool kitty;
};

// An empty answer stands for a terminal that stays silent.
void PrintTo(const ProbeCase& c, std::ostream* os)
{
    *os << (c.kitty ? "kitty answer" : *c.answer ? "DA answer only" : "no answer");
}

class TerminalKeyboardProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(TerminalKeyboardProbe, KittyKeysAreTurnedOnForTheProgramScreenOnlyWhereOffered)
{
    const ProbeCase& c = GetParam();
    Pty pty(30, 80);
    // Must be set before open(), which sends the query.
    pty.answer_probe_with(c.answer);
    TerminalSetup setup = pty.setup();
    setup.probe_keyboard = true;
    host::Options options;
    TerminalBackend backend(options, setup);
    pc::MachineConfig config;
    ASSERT_FALSE(backend.open(host::ProgramInfo{"reader", nullptr}, config));
    // The answer is already known when open() returns, before any program runs.
    EXPECT_EQ(backend.kitty_keyboard(), c.kitty);
    pc::Machine machine(vga_font(), backend, config);
    const pc::RunResult result = machine.run([] {
        pc::bios::set_video_mode(0x12);
        frames(1);
        return 0;
    });
    backend.close(machine, result);
    const std::string out = pty.output();
    const std::size_t enter = find(out, "\x1b[?1049h");
    const std::size_t push = find(out, "\x1b[>1u");
    const std::size_t pop = find(out, "\x1b[<u");
    const std::size_t leave = find(out, "\x1b[?1049l");
    ASSERT_NE(leave, npos);
    if (c.kitty) {
        ASSERT_NE(push, npos);
        ASSERT_NE(pop, npos);
        EXPECT_LT(enter, push);
        EXPECT_LT(pop, leave) << "the alternate screen keeps a flags stack of its own";
    } else {
        EXPECT_EQ(push, npos);
        EXPECT_EQ(pop, npos);
    }
}

// The first terminal reports its keyboard flags and then its device attributes. The second sends
// attributes alone, which shows that it knows no kitty protocol. The third never replies, so
// open() has to stop waiting by itself.
INSTANTIATE_TEST_SUITE_P(Table, TerminalKeyboardProbe,
                         testing::Values(ProbeCase{"\x1b[?0u\x1b[?62;22c", true}, ProbeCase{"\x1b[?1;2c", false},
                                         ProbeCase{"", false}));

struct DepthCase {
    const char* colorterm;
    host::Colours option;
    host::terminal::ColourDepth depth;
};

void PrintTo(const DepthCase& c, std::ostream* os)
{
    *os << "COLORTERM=" << c.colorterm << " --colors=" << static_cast<int>(c.option);
}

class TerminalColourDepth : public testing::TestWithParam<DepthCase> {};

// The depth is settled in the constructor, so no terminal is opened here.
TEST_P(TerminalColourDepth, TwentyFourBitWhereAnnouncedOrAskedFor)
{
    const DepthCase& c = GetParam();
    host::Options options;
    options.colours = c.option;
    TerminalSetup setup;
    setup.colorterm = c.colorterm;
    EXPECT_EQ(TerminalBackend(options, setup).depth(), c.depth);
}

using host::Colours;
using host::terminal::ColourDepth;
// Auto follows COLORTERM, while an explicit option wins in both directions: 256 colours on a
// truecolor terminal, and true colour where nothing is announced.
INSTANTIATE_TEST_SUITE_P(Table, TerminalColourDepth,
                         testing::Values(DepthCase{"truecolor", Colours::Auto, ColourDepth::TrueColour},
                                         DepthCase{"24bit", Colours::Auto, ColourDepth::TrueColour},
                                         DepthCase{"", Colours::Auto, ColourDepth::Palette256},
                                         DepthCase{"truecolor", Colours::Palette256, ColourDepth::Palette256},
                                         DepthCase{"", Colours::TrueColour, ColourDepth::TrueColour}));

// Runs the real program with its output collected by the test, so stdout is no terminal.
TEST(TerminalBackend, ForcingTheTerminalDisplayWithoutATerminalIsRefused)
{
    const auto run = testing_support::run_binary("reader", {"--display=terminal"});
    EXPECT_EQ(run.status, 69);
    EXPECT_NE(run.err.find("reader: the terminal display needs stdin and stdout on a terminal"), npos) << run.err;
}

TEST(TerminalBackend, OutputThatBacksUpSkipsFramesInsteadOfQueueingThem)
{
    // A terminal that reads nothing: the pty fills up and the back end must stop drawing.
    int master = -1, slave = -1;
    // Opened by hand, because a Pty's drain thread would keep emptying the queue that has to fill
    // up here.
    winsize size{30, 80, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    TerminalSetup setup;
    setup.in_fd = slave;
    setup.out_fd = slave;
    setup.term = "xterm-256color";
    setup.colorterm = "truecolor";
    setup.realtime = false;
    setup.handle_signals = false;
    setup.probe_keyboard = false;
    host::Options options;
    TerminalBackend backend(options, setup);
    pc::MachineConfig config;
    ASSERT_FALSE(backend.open(host::ProgramInfo{"reader", nullptr}, config));
    pc::Machine machine(vga_font(), backend, config);
    const pc::RunResult result = machine.run([] {
        pc::bios::set_video_mode(0x12);
        for (int i = 0; i < 200; ++i) {
            // A full-screen change every frame: 2,400 cells.
            pc::bios::set_cursor_position(0, 0);
            for (int row = 0; row < 30; ++row) {
                pc::bios::set_cursor_position(row, 0);
                // Letter and colour both move on with i, so every cell differs from the frame
                // before. 1 + i % 15 stays within 1 to 15 and never gives black on black.
                pc::bios::write_char(static_cast<uint8_t>('A' + i % 26), static_cast<uint8_t>(1 + i % 15), 80);
            }
            frames(1);
        }
        return 0;
    });
    // The pty takes the first frames until it is full; most of the 200 must then be dropped, and
    // the run must still reach its end without blocking on a write.
    EXPECT_GT(backend.stats().frames_skipped, 150u);
    EXPECT_GT(backend.stats().frames_drawn, 0u);
    // Let the restore through before closing.
    std::thread reader([master] {
        char buffer[4096];
        pollfd p{master, POLLIN, 0};
        // Ends after 200 ms without output, or when a read fails. It has to be running before
        // close(), which needs room in the full pty for its restoring sequences.
        while (::poll(&p, 1, 200) == 1 && ::read(master, buffer, sizeof buffer) > 0) {
        }
    });
    backend.close(machine, result);
    // The thread still uses master, so it is joined before the descriptors are closed.
    reader.join();
    ::close(slave);
    ::close(master);
}

}  // namespace
