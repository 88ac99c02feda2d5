// How much of each frame the closing screen leaves unused: runs the program on a machine with
// no display for a number of frames (Esc at the end), and records where on the frame each pass
// and its key poll end. A pass has to be done before the next vertical retrace begins, or the
// loop slips a frame and that frame goes out without its bar.
//
//   outro_margin [frames]     (default 1000)
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "host/runner.h"
#include "outro/outro.h"
#include "pc/keys.h"
#include "pc/machine.h"

namespace {

const pc::ModeTiming& Timing = pc::TextModeTiming;

// Where the beam is once a port access that starts now has taken its time.
uint32_t line_after_port_access(const pc::Machine& machine)
{
    const pc::BeamPosition at = machine.beam();
    const auto access_dots = static_cast<uint32_t>((pc::Machine::PortAccessNs * uint64_t{Timing.dot_clock_hz} + 999'999'999u)
                                                   / 1'000'000'000u);
    return at.line + (at.dot + access_dots) / Timing.dots_per_line;
}

class MarginHost : public pc::Host {
public:
    explicit MarginHost(uint64_t frames)
        : frames_(frames)
    {
    }

    void frame_done(pc::Machine& machine, const pc::Frame& frame) override
    {
        if (frame.number == frames_)
            machine.key_press(*pc::named_key(pc::KeyId::Esc));
    }

    void dac_committed(uint64_t frame, uint32_t line, uint8_t index, pc::Rgb6 /*colour*/) override
    {
        // The last write of a pass is the pulse's blue for entry 255.
        if (index == 255) {
            pass_frame_ = frame;
            pass_end_line_ = line;
        }
    }

    void idle(pc::Machine& machine, pc::IdleKind kind) override
    {
        if (kind != pc::IdleKind::PortPoll)
            return;
        ++polls;
        // The poll belongs to the frame its pass drew unless the pass ran into the next retrace.
        if (machine.frame_number() != pass_frame_)
            ++late_polls;
        if (pass_end_line_ > latest_pass_end) {
            latest_pass_end = pass_end_line_;
        }
        const uint32_t poll_end = line_after_port_access(machine);
        if (poll_end > latest_poll_end) {
            latest_poll_end = poll_end;
            latest_poll_frame = machine.frame_number();
        }
    }

    uint64_t polls = 0;
    uint64_t late_polls = 0;
    uint32_t latest_pass_end = 0;
    uint32_t latest_poll_end = 0;
    uint64_t latest_poll_frame = 0;

private:
    uint64_t frames_;
    uint64_t pass_frame_ = 0;
    uint32_t pass_end_line_ = 0;
};

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
    if (frames < 3) {
        std::fprintf(stderr, "outro_margin: need at least 3 frames\n");
        return 64;
    }
    std::variant<pc::Font, pc::FontError> font = pc::FontError{"no VGA font found (console-data)"};
    for (const char* const* p = host::default_font_paths(); *p && !std::holds_alternative<pc::Font>(font); ++p)
        font = pc::load_psf_font(*p);
    if (const auto* error = std::get_if<pc::FontError>(&font)) {
        std::fprintf(stderr, "outro_margin: %s\n", error->message.c_str());
        return 65;
    }

    MarginHost host(frames);
    pc::Machine machine(std::get<pc::Font>(font), host);
    const double cpu_start = cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    const pc::RunResult result = machine.run(&outro::run);
    const double cpu = cpu_seconds() - cpu_start;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const auto virtual_frames = static_cast<double>(machine.frame_number());

    const double line_us = 1e6 * Timing.dots_per_line / Timing.dot_clock_hz;
    const auto margin = static_cast<int>(Timing.vretrace_start_line) - static_cast<int>(host.latest_poll_end);
    // The last frame, the farewell screen, is still being drawn when the program ends.
    std::printf("outro_margin: %llu frames shown, %llu passes, exit status %d\n",
                static_cast<unsigned long long>(machine.frame_number() - 1), static_cast<unsigned long long>(host.polls),
                result.status);
    std::printf("latest pass end (last pulse write): line %u\n", host.latest_pass_end);
    std::printf("latest key poll end: line %u (frame %llu)\n", host.latest_poll_end,
                static_cast<unsigned long long>(host.latest_poll_frame));
    std::printf("margin to the vertical retrace (line %u): %d lines, %.0f us\n", Timing.vretrace_start_line, margin,
                margin * line_us);
    std::printf("passes that ran into the next frame: %llu\n", static_cast<unsigned long long>(host.late_polls));
    std::printf("speed: %.0f virtual frames per host CPU second (%.0f per wall second), %.1f us host CPU per frame\n",
                virtual_frames / cpu, virtual_frames / wall, 1e6 * cpu / virtual_frames);
    return result.status == 0 && host.late_polls == 0 && margin > 0 ? 0 : 1;
}
