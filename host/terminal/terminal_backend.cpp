#include "host/terminal/terminal_backend.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/backends.h"
#include "host/stop_signal.h"
#include "host/terminal/tty.h"
#include "pc/cp437.h"
#include "pc/dac.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace host::terminal {

namespace {

constexpr int MinCols = 80;
// A terminal answers a query within a round trip; over a slow link that can take a while.
constexpr int ProbeTimeoutMs = 500;
// Output the terminal does not take is waited for in steps; during a stop, for a second at most.
constexpr int StallMs = 100;
constexpr int StopStalls = 10;

const pc::Rgb6 StandardGrey = pc::standard_dac()[7];

int64_t wall_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void append_hex(std::string& out, uint8_t v)
{
    constexpr char Digits[] = "0123456789abcdef";
    out.push_back(Digits[v >> 4]);
    out.push_back(Digits[v & 15]);
}

// DOS console text for the user's terminal: UTF-8, with the control characters the DOS console
// acts on passed through (in raw output a bare LF goes down a line and keeps the column, as it
// does in DOS) and the colour escapes kept; any other escape sequence is dropped.
std::string dos_text_for_terminal(const std::string& bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto ch = static_cast<uint8_t>(bytes[i]);
        if (ch == 0x1b) {
            std::size_t end = i + 1;
            if (end < bytes.size() && bytes[end] == '[') {
                ++end;
                while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';'))
                    ++end;
                if (end < bytes.size() && bytes[end] == 'm')
                    out.append(bytes, i, end - i + 1);
                else
                    while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e))
                        ++end;
            }
            i = std::min(end, bytes.size() - 1);
            continue;
        }
        if (ch == '\r' || ch == '\n' || ch == '\b' || ch == '\t' || ch == 0x07)
            out.push_back(static_cast<char>(ch));
        else
            pc::append_utf8(out, pc::cp437_to_unicode(ch));
    }
    return out;
}

}  // namespace

TerminalSetup setup_from_environment()
{
    TerminalSetup setup;
    const char* term = std::getenv("TERM");
    const char* colorterm = std::getenv("COLORTERM");
    setup.term = term ? term : "";
    setup.colorterm = colorterm ? colorterm : "";
    return setup;
}

TerminalBackend::TerminalBackend(const Options& options, TerminalSetup setup)
    : options_(options),
      setup_(std::move(setup)),
      decoder_()
{
    linux_console_ = setup_.term == "linux";
    switch (options_.colours) {
    case Colours::TrueColour: depth_ = ColourDepth::TrueColour; break;
    case Colours::Palette256: depth_ = ColourDepth::Palette256; break;
    case Colours::Auto:
        depth_ = setup_.colorterm == "truecolor" || setup_.colorterm == "24bit" ? ColourDepth::TrueColour
                                                                                : ColourDepth::Palette256;
        break;
    }
    // The Linux console draws each update as it comes and knows nothing of synchronized updates.
    writer_.set_synchronized(!linux_console_);
}

TerminalBackend::~TerminalBackend()
{
    if (opened_) {
        tty::release();
        if (setup_.handle_signals) {
            host::set_stop_emergency_hook(nullptr);
            tty::uninstall_signal_handlers();
        }
    }
}

std::optional<OpenError> TerminalBackend::open(const ProgramInfo& program, pc::MachineConfig& /*config*/)
{
    const std::string name = program.name;
    // outro lives in the 80x25 text mode; reader (and anything else) in 640x480, 80x30 cells.
    clears_on_return_ = name == "outro";
    const int need_rows = name == "outro" ? 25 : 30;

    winsize size{};
    if (ioctl(setup_.out_fd, TIOCGWINSZ, &size) != 0 && ioctl(setup_.in_fd, TIOCGWINSZ, &size) != 0)
        return OpenError{exit_status::NoDisplay, "cannot tell the size of the terminal"};
    if (size.ws_col < MinCols || size.ws_row < need_rows)
        return OpenError{exit_status::NoDisplay,
                         "needs a terminal of at least " + std::to_string(MinCols) + "x" + std::to_string(need_rows)
                             + " (this one is " + std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row) + ")"};
    term_rows_ = size.ws_row;
    term_cols_ = size.ws_col;

    if (!tty::take(setup_.in_fd, setup_.out_fd))
        return OpenError{exit_status::NoDisplay, "cannot set up the terminal for raw input"};
    opened_ = true;
    if (setup_.handle_signals) {
        // SIGTERM, SIGHUP and SIGINT are the runner's (host/stop_signal.h): the run ends at the
        // next frame and close() restores. Asked twice, the process dies in the handler, so the
        // terminal is put back there.
        host::set_stop_emergency_hook(&tty::release_now);
        tty::install_signal_handlers();
    }
    startup_colour_ = StandardGrey;
    publish_restore_bytes();
    probe_keyboard();
    publish_restore_bytes();
    return std::nullopt;
}

void TerminalBackend::probe_keyboard()
{
    if (!setup_.probe_keyboard || linux_console_)
        return;
    tty::SignalBlock no_stop_until_answered(tty::SignalBlock::For::TerminalIo);
    // Kitty's "which keyboard flags are on?" and the primary device attributes, which every
    // terminal answers: when the second answer arrives without the first, there is no protocol.
    if (!write_out("\x1b[?u\x1b[c"))
        return;
    const int64_t deadline = wall_ms() + ProbeTimeoutMs;
    bool answered = false;
    while (!answered) {
        const int64_t left = deadline - wall_ms();
        if (left <= 0)
            break;
        pollfd p{setup_.in_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        read_input(0);
        for (auto it = events_.begin(); it != events_.end();) {
            if (it->kind == InputEvent::Kind::KittyFlags) {
                kitty_ = true;
            } else if (it->kind == InputEvent::Kind::DeviceAttributes) {
                answered = true;
            } else {
                ++it;  // a key typed meanwhile: it goes to the program with the first frame
                continue;
            }
            it = events_.erase(it);
        }
    }
}

void TerminalBackend::publish_restore_bytes()
{
    // CAN first: a write cut short by a signal may have left an escape sequence open.
    std::string restore = "\x18";
    if (!linux_console_)
        restore += "\x1b[?2026l";
    restore += "\x1b[0m";
    std::string retake;
    if (phase_ == Phase::ProgramScreen) {
        // The kitty flags stack is kept per screen: pop the alternate screen's before leaving it.
        if (kitty_)
            restore += "\x1b[<u";
        restore += "\x1b[?1049l";
        retake = "\x1b[?1049h\x1b[?25l";
        if (kitty_)
            retake += "\x1b[>1u";
    }
    if (palette_touched_)
        restore += linux_console_ ? "\x1b]R" : "\x1b]104;7\x1b\\\x1b]110\x1b\\";
    restore += "\x1b[?25h";
    tty::set_restore_bytes(restore);
    tty::set_retake_bytes(retake);
}

bool TerminalBackend::write_out(const std::string& bytes)
{
    if (broken_ || bytes.empty())
        return !broken_;
    const int fd = tty::output_fd();
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    int stalls = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        ++stats_.writes;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                // Wait for a slow terminal as long as it takes, but not once the run is being
                // stopped: a terminal that froze must not keep the stop from finishing.
                if (host::stop_signal_pending() && ++stalls > StopStalls) {
                    broken_ = true;
                    return false;
                }
                pollfd w{fd, POLLOUT, 0};
                ::poll(&w, 1, StallMs);
                continue;
            }
            broken_ = true;  // EIO: hung up
            return false;
        }
        stalls = 0;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    stats_.bytes += bytes.size();
    return true;
}

void TerminalBackend::read_input(int64_t /*timeout_ms*/)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(setup_.in_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        decoder_.push(buffer, static_cast<std::size_t>(n), wall_ms(), events_);
        if (static_cast<std::size_t>(n) < sizeof buffer)
            break;
    }
    decoder_.poll(wall_ms(), events_);
}

void TerminalBackend::deliver_keys(pc::Machine& machine, uint64_t frame)
{
    if (held_key_ && frame >= release_frame_) {
        machine.key_release(*held_key_);
        held_key_.reset();
    }
    for (const InputEvent& event : events_) {
        if (event.kind != InputEvent::Kind::Key)
            continue;
        // A terminal repeats a held key as more presses; a keyboard does the same with make codes
        // alone. Another key lets the one before go first, so port 60h ends on the newest make.
        const bool repeat = held_key_ && held_key_->make_code == event.key.make_code
                            && held_key_->extended == event.key.extended;
        if (held_key_ && !repeat)
            machine.key_release(*held_key_);
        machine.key_press(event.key);
        held_key_ = event.key;
        release_frame_ = frame + HoldFrames;
    }
    events_.clear();
}

void TerminalBackend::show_startup_palette(const pc::Frame& frame)
{
    const pc::Rgb6 colour = frame.palette[7];
    if (startup_colour_ && colour == *startup_colour_)
        return;
    std::string bytes;
    if (colour == StandardGrey) {
        // Back to the standard grey: the terminal's own default is what stands for it.
        bytes = linux_console_ ? "\x1b]R" : "\x1b]104;7\x1b\\\x1b]110\x1b\\";
        palette_touched_ = false;
    } else {
        std::string rgb;
        append_hex(rgb, pc::to_8bit(colour.r));
        if (!linux_console_)
            rgb.push_back('/');
        append_hex(rgb, pc::to_8bit(colour.g));
        if (!linux_console_)
            rgb.push_back('/');
        append_hex(rgb, pc::to_8bit(colour.b));
        if (linux_console_)
            bytes = "\x1b]P7" + rgb;
        else
            bytes = "\x1b]4;7;rgb:" + rgb + "\x1b\\\x1b]10;rgb:" + rgb + "\x1b\\";
        palette_touched_ = true;
    }
    startup_colour_ = colour;
    tty::SignalBlock block;
    publish_restore_bytes();
    write_out(bytes);
}

void TerminalBackend::draw(const pc::Frame& frame)
{
    // Skip the frame while the terminal (or the link to it) has not taken what we sent: the next
    // frame drawn brings every cell up to date anyway.
    pollfd p{tty::output_fd(), POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) {
        ++stats_.frames_skipped;
        return;
    }
    const TermScreen screen = compose(frame, depth_);
    out_.clear();
    writer_.render(screen, term_rows_, term_cols_, out_);
    if (out_.empty())
        return;
    write_out(out_);
    ++stats_.frames_drawn;
    stats_.frame_bytes += out_.size();
    stats_.max_frame_bytes = std::max<uint64_t>(stats_.max_frame_bytes, out_.size());
}

void TerminalBackend::update_terminal_size()
{
    winsize size{};
    if (ioctl(setup_.out_fd, TIOCGWINSZ, &size) == 0 || ioctl(setup_.in_fd, TIOCGWINSZ, &size) == 0) {
        term_rows_ = size.ws_row;
        term_cols_ = size.ws_col;
    }
}

void TerminalBackend::frame_done(pc::Machine& machine, const pc::Frame& frame)
{
    ++stats_.frames;
    if (setup_.realtime)
        pacer_.wait_until(machine.now_ns());
    host::throw_if_stop_requested();
    if (broken_)
        throw pc::HostStop{exit_status::NoDisplay, "the terminal went away"};
    tty::SignalBlock no_stop_until_done(tty::SignalBlock::For::TerminalIo);
    if (!tty::held() && !tty::retake_if_foreground())
        return;  // stopped and then sent to the background: the terminal is the shell's
    if (tty::take_resumed()) {
        // Whatever is on the screen now is not ours; the palette was reset when we stopped.
        update_terminal_size();
        writer_.invalidate();
        if (palette_touched_ || phase_ == Phase::StartUp) {
            palette_touched_ = false;
            startup_colour_ = StandardGrey;
            tty::SignalBlock block;
            publish_restore_bytes();
        }
    }
    if (tty::take_resized()) {
        update_terminal_size();
        writer_.invalidate();
    }

    if (phase_ == Phase::StartUp)
        show_startup_palette(frame);
    else if (phase_ == Phase::ProgramScreen)
        draw(frame);

    read_input(0);
    deliver_keys(machine, frame.number);
}

void TerminalBackend::mode_set(uint64_t /*frame*/, uint8_t mode)
{
    ++mode_sets_;
    std::string bytes;
    if (phase_ == Phase::StartUp || (phase_ == Phase::Returned && mode != pc::TextMode)) {
        // The program's own screen: the alternate screen, drawn by us cell for cell.
        if (palette_touched_) {
            bytes += linux_console_ ? "\x1b]R" : "\x1b]104;7\x1b\\\x1b]110\x1b\\";
            palette_touched_ = false;
        }
        startup_colour_ = StandardGrey;
        bytes += "\x1b[?1049h\x1b[?25l";
        if (kitty_)
            bytes += "\x1b[>1u";
        phase_ = Phase::ProgramScreen;
        writer_.invalidate();
    } else if (mode == pc::TextMode && (phase_ == Phase::Returned || mode_sets_ >= 2)) {
        // Back to DOS's text screen, which is the user's own again.
        if (phase_ == Phase::ProgramScreen) {
            if (kitty_)
                bytes += "\x1b[<u";
            bytes += "\x1b[0m\x1b[?1049l\x1b[?25h";
        }
        // A mode set clears the screen; outro leaves its farewell there, so its user sees that.
        if (clears_on_return_)
            bytes += "\x1b[0m\x1b[H\x1b[2J";
        phase_ = Phase::Returned;
    }
    tty::SignalBlock block;
    publish_restore_bytes();
    if (tty::held())
        write_out(bytes);
}

void TerminalBackend::close(pc::Machine& machine, const pc::RunResult& /*result*/)
{
    if (!opened_)
        return;
    if (phase_ == Phase::Returned && clears_on_return_) {
        tty::SignalBlock no_stop_until_written(tty::SignalBlock::For::TerminalIo);
        if (tty::held())
            write_out(dos_text_for_terminal(machine.display_output()));
        shows_dos_output_ = true;
    }
    tty::release();
    if (setup_.handle_signals) {
        host::set_stop_emergency_hook(nullptr);
        tty::uninstall_signal_handlers();
    }
    opened_ = false;
}

}  // namespace host::terminal

namespace host {

std::unique_ptr<Backend> make_terminal_backend(const Options& options, std::string& why)
{
    if (!isatty(0) || !isatty(1)) {
        why = "the terminal display needs stdin and stdout on a terminal; use --display=headless";
        return nullptr;
    }
    terminal::TerminalSetup setup = terminal::setup_from_environment();
    if (setup.term == "dumb") {
        why = "TERM=dumb cannot show the screen; use --display=headless";
        return nullptr;
    }
    return std::make_unique<terminal::TerminalBackend>(options, std::move(setup));
}

}  // namespace host
