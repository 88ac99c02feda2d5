#include "pc/vga_timing.h"

#include "pc/ports.h"

namespace pc {

int64_t dots_to_ns(const ModeTiming& timing, uint64_t dots)
{
    // Within a few frames the product fits 64 bits; only long runs need the wide division.
    if (dots < (uint64_t{1} << 33))
        return static_cast<int64_t>((dots * 1'000'000'000u + (timing.dot_clock_hz - 1)) / timing.dot_clock_hz);
    __extension__ using Wide = unsigned __int128;
    const Wide scaled = Wide{dots} * 1'000'000'000u + (timing.dot_clock_hz - 1);
    return static_cast<int64_t>(scaled / timing.dot_clock_hz);
}

BeamPosition beam_at(const ModeTiming& timing, int64_t ns_in_frame)
{
    // ns_in_frame stays below a frame (under 20 ms), so the product fits 64 bits comfortably.
    const auto dots = static_cast<uint64_t>(ns_in_frame) * timing.dot_clock_hz / 1'000'000'000u;
    return BeamPosition{static_cast<uint32_t>(dots / timing.dots_per_line),
                        static_cast<uint32_t>(dots % timing.dots_per_line)};
}

uint8_t input_status_at(const ModeTiming& timing, BeamPosition beam)
{
    uint8_t status = 0;
    if (beam.line >= timing.vretrace_start_line && beam.line < timing.vretrace_end_line)
        status |= input_status::VerticalRetrace;
    // Vertical blanking begins where the last displayed line's horizontal blank does.
    const bool in_vblank = beam.line >= timing.displayed_lines
                           || (beam.line + 1 == timing.displayed_lines && beam.dot >= timing.hblank_start_dot);
    const bool in_hblank = beam.dot >= timing.hblank_start_dot && beam.dot < timing.hblank_end_dot;
    if (in_vblank || in_hblank)
        status |= input_status::DisplayDisabled;
    return status;
}

std::vector<StatusChange> status_changes(const ModeTiming& timing)
{
    // The status can only change at a line start or a horizontal blank edge: take it there and
    // keep the points where it differs from the one before.
    std::vector<StatusChange> changes;
    for (uint32_t line = 0; line < timing.lines_per_frame; ++line) {
        for (const uint32_t dot : {0u, timing.hblank_start_dot, timing.hblank_end_dot}) {
            const uint8_t status = input_status_at(timing, BeamPosition{line, dot});
            if (changes.empty() || changes.back().status != status)
                changes.push_back(
                    {static_cast<int32_t>(dots_to_ns(timing, uint64_t{line} * timing.dots_per_line + dot)), status});
        }
    }
    return changes;
}

}  // namespace pc
