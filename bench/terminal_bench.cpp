// What the terminal back end sends and spends: bytes written per frame and host CPU per frame
// while outro runs, through reader's title fades, and for a fade of a full 80x30 screen of
// shade characters (2,400 cells, the worst case: every cell changes, three bytes of UTF-8 each).
// Runs unpaced into a pseudo-terminal that a thread drains; prints figures, asserts nothing.
//
// The goal: a fade step over the whole screen costs at most 8 KiB, so that a 2 Mbit/s link
// (a slow SSH session) still carries 30 steps a second; frames the link cannot take are
// skipped, never queued, so a fade keeps its pace and only loses steps. The back end's own CPU
// stays under 1 ms a frame (7% of a 70 Hz frame).
#include <poll.h>
#include <pty.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <variant>

#include "host/runner.h"
#include "host/terminal/terminal_backend.h"
#include "outro/outro.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "reader/reader.h"

namespace {

using host::terminal::TerminalBackend;

double thread_cpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

const pc::Font& font()
{
    static const pc::Font f = [] {
        for (const char* const* p = host::default_font_paths(); *p; ++p) {
            auto loaded = pc::load_psf_font(*p);
            if (auto* font = std::get_if<pc::Font>(&loaded))
                return *font;
        }
        std::fprintf(stderr, "no VGA font\n");
        std::exit(1);
    }();
    return f;
}

// A terminal of 100x40 that reads everything at once, as a fast local terminal does.
struct Pty {
    int master = -1, slave = -1;
    std::atomic<bool> stop{false};
    std::thread drain;
    Pty()
    {
        winsize size{40, 100, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        drain = std::thread([this] {
            char buffer[65536];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 10) == 1 && ::read(master, buffer, sizeof buffer) <= 0)
                    break;
            }
        });
    }
    ~Pty()
    {
        stop = true;
        drain.join();
        ::close(slave);
        ::close(master);
    }
};

struct Segment {
    const char* name;
    uint64_t frames = 0;
    uint64_t drawn = 0;
    uint64_t bytes = 0;
    uint64_t max_bytes = 0;
    double backend_cpu = 0;
};

// Hands everything to the back end and keeps the books per segment; `step` moves the run on.
class Probe : public pc::Host {
public:
    explicit Probe(TerminalBackend& backend)
        : backend_(backend)
    {
    }

    void frame_done(pc::Machine& machine, const pc::Frame& frame) override
    {
        const uint64_t bytes_before = backend_.stats().frame_bytes;
        const uint64_t drawn_before = backend_.stats().frames_drawn;
        const double t = thread_cpu();
        backend_.frame_done(machine, frame);
        if (current_) {
            current_->backend_cpu += thread_cpu() - t;
            const uint64_t bytes = backend_.stats().frame_bytes - bytes_before;
            ++current_->frames;
            current_->drawn += backend_.stats().frames_drawn - drawn_before;
            current_->bytes += bytes;
            current_->max_bytes = std::max(current_->max_bytes, bytes);
        }
        if (on_frame)
            on_frame(machine, frame);
    }
    void idle(pc::Machine& machine, pc::IdleKind kind) override
    {
        backend_.idle(machine, kind);
        if (on_idle)
            on_idle(machine, kind);
    }
    void dac_committed(uint64_t frame, uint32_t line, uint8_t index, pc::Rgb6 colour) override
    {
        backend_.dac_committed(frame, line, index, colour);
    }
    void mode_set(uint64_t frame, uint8_t mode) override
    {
        backend_.mode_set(frame, mode);
        if (on_mode_set)
            on_mode_set(mode);
    }

    void begin(Segment& s) { current_ = &s; }
    void end() { current_ = nullptr; }

    std::function<void(pc::Machine&, const pc::Frame&)> on_frame;
    std::function<void(pc::Machine&, pc::IdleKind)> on_idle;
    std::function<void(uint8_t)> on_mode_set;

private:
    TerminalBackend& backend_;
    Segment* current_ = nullptr;
};

void print(const Segment& s)
{
    const double avg = s.frames ? static_cast<double>(s.bytes) / static_cast<double>(s.frames) : 0;
    const double per_drawn = s.drawn ? static_cast<double>(s.bytes) / static_cast<double>(s.drawn) : 0;
    const double cpu_us = s.frames ? s.backend_cpu / static_cast<double>(s.frames) * 1e6 : 0;
    // Frames a second a link carries when every frame costs the average drawn frame.
    const double at_2mbit = per_drawn > 0 ? 250'000.0 / per_drawn : 0;
    std::printf("%-34s %6llu %6llu %9.0f %9.0f %9llu %8.1f %9.0f\n", s.name, static_cast<unsigned long long>(s.frames),
                static_cast<unsigned long long>(s.drawn), avg, per_drawn, static_cast<unsigned long long>(s.max_bytes),
                cpu_us, at_2mbit);
}

host::terminal::TerminalSetup setup_for(const Pty& pty)
{
    host::terminal::TerminalSetup setup;
    setup.in_fd = pty.slave;
    setup.out_fd = pty.slave;
    setup.term = "xterm-256color";
    setup.realtime = false;
    setup.handle_signals = false;
    setup.probe_keyboard = false;
    return setup;
}

// A terminal back end on its own pty, opened for a program, with a probe in front of it.
struct Bench {
    Bench(host::Colours colours, const char* program)
        : backend(options_for(colours), setup_for(pty))
    {
        backend.open(host::ProgramInfo{program, nullptr}, config);
    }
    static host::Options options_for(host::Colours colours)
    {
        host::Options options;
        options.colours = colours;
        return options;
    }

    Pty pty;
    TerminalBackend backend;
    pc::MachineConfig config;
    Probe probe{backend};
};

void bench_outro(host::Colours colours, const char* name)
{
    Bench b(colours, "outro");
    Segment s{name};
    b.probe.on_mode_set = [&](uint8_t) { b.probe.begin(s); };
    b.probe.on_frame = [&](pc::Machine&, const pc::Frame& frame) {
        if (frame.number >= 701)  // ten seconds of the loop
            throw pc::HostStop{0, ""};
    };
    pc::Machine machine(font(), b.probe, b.config);
    const pc::RunResult result = machine.run(&outro::run);
    b.probe.end();
    b.backend.close(machine, result);
    print(s);
}

void bench_reader_title(host::Colours colours, const char* in_name, const char* out_name)
{
    Bench b(colours, "reader");
    Segment fade_in{in_name}, fade_out{out_name};
    int stage = 0;
    b.probe.on_mode_set = [&](uint8_t) {
        if (stage == 0) {
            stage = 1;
            b.probe.begin(fade_in);
        }
    };
    b.probe.on_idle = [&](pc::Machine& machine, pc::IdleKind kind) {
        if (stage == 1 && kind == pc::IdleKind::KeyPoll) {  // the title waits for a key
            stage = 2;
            b.probe.begin(fade_out);
            machine.key_press(*pc::named_key(pc::KeyId::Space));
            machine.key_release(*pc::named_key(pc::KeyId::Space));
        } else if (stage == 2 && kind == pc::IdleKind::KeyRead) {  // the menu waits
            b.probe.end();
            throw pc::HostStop{0, ""};
        }
    };
    pc::Machine machine(font(), b.probe, b.config);
    const pc::RunResult result = machine.run(&reader::run);
    b.probe.end();
    b.backend.close(machine, result);
    print(fade_in);
    print(fade_out);
}

void bench_full_screen_fade(host::Colours colours, const char* name)
{
    Bench b(colours, "reader");
    Segment s{name};
    pc::Machine machine(font(), b.probe, b.config);
    const pc::RunResult result = machine.run([&] {
        pc::bios::set_video_mode(0x12);
        for (int row = 0; row < 30; ++row) {
            pc::bios::set_cursor_position(row, 0);
            pc::bios::write_char(0xb1, 0x0f, 80);
        }
        pc::current_machine().wait_for_next_frame();
        b.probe.begin(s);
        for (int level = 62; level >= 0; --level) {  // colour 15 shows DAC 63
            pc::bios::set_dac_register(63, {static_cast<uint8_t>(level), static_cast<uint8_t>(level),
                                            static_cast<uint8_t>(level)});
            pc::current_machine().wait_for_next_frame();
        }
        b.probe.end();
        return 0;
    });
    b.backend.close(machine, result);
    print(s);
}

}  // namespace

int main()
{
    std::printf("terminal back end, unpaced, into a pseudo-terminal of 100x40\n");
    std::printf("%-34s %6s %6s %9s %9s %9s %8s %9s\n", "", "frames", "drawn", "B/frame", "B/drawn", "max B", "cpu us",
                "fps@2Mbit");
    bench_outro(host::Colours::TrueColour, "outro loop, 24-bit");
    bench_outro(host::Colours::Palette256, "outro loop, 256 colours");
    bench_reader_title(host::Colours::TrueColour, "reader title fades in, 24-bit", "reader title fades out, 24-bit");
    bench_reader_title(host::Colours::Palette256, "reader title fades in, 256", "reader title fades out, 256");
    bench_full_screen_fade(host::Colours::TrueColour, "2,400-cell fade, 24-bit");
    bench_full_screen_fade(host::Colours::Palette256, "2,400-cell fade, 256 colours");
    std::printf("B/frame: over every frame handed over; B/drawn: over frames that changed the screen;\n"
                "cpu us: the back end's own CPU per frame; fps@2Mbit: drawn frames a second a 2 Mbit/s link carries.\n"
                "Goal: a 2,400-cell fade step within 8 KiB (30 steps a second at 2 Mbit/s); under 1000 us CPU a frame.\n");
    return 0;
}
