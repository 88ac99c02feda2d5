// CRT timing of the two video modes the machine offers, and where the beam is at a given moment.
//
// Modelled: dot clock, dots per line with the horizontal blank, lines per frame with the
// displayed area and the vertical retrace, and input status register 1 computed from time in
// frame. Not modelled: borders (overscan) as a separate state, CRTC reprogramming, split screens,
// light pen.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

struct ModeTiming {
    uint32_t dot_clock_hz = 0;
    uint32_t dots_per_line = 0;
    uint32_t displayed_dots = 0;
    uint32_t hblank_start_dot = 0;  // first dot of the horizontal blank
    uint32_t hblank_end_dot = 0;    // first dot after it
    uint32_t lines_per_frame = 0;
    uint32_t displayed_lines = 0;
    uint32_t vretrace_start_line = 0;
    uint32_t vretrace_end_line = 0;  // first line after the retrace

    double frame_hz() const
    {
        return static_cast<double>(dot_clock_hz) / (static_cast<double>(dots_per_line) * lines_per_frame);
    }
    uint64_t dots_per_frame() const { return uint64_t{dots_per_line} * lines_per_frame; }
};

// 80x25 text: 9-dot character clocks, the blank over character clocks 80-98.
inline constexpr ModeTiming TextModeTiming{
    .dot_clock_hz = 28'322'000,
    .dots_per_line = 900,
    .displayed_dots = 720,
    .hblank_start_dot = 80 * 9,
    .hblank_end_dot = 99 * 9,
    .lines_per_frame = 449,
    .displayed_lines = 400,
    .vretrace_start_line = 412,
    .vretrace_end_line = 414,
};

// 640x480 graphics: 8-dot character clocks, the same blank position in character clocks.
inline constexpr ModeTiming GraphicsModeTiming{
    .dot_clock_hz = 25'175'000,
    .dots_per_line = 800,
    .displayed_dots = 640,
    .hblank_start_dot = 80 * 8,
    .hblank_end_dot = 99 * 8,
    .lines_per_frame = 525,
    .displayed_lines = 480,
    .vretrace_start_line = 490,
    .vretrace_end_line = 492,
};

struct BeamPosition {
    uint32_t line = 0;
    uint32_t dot = 0;
};

// Nanoseconds from the start of a frame (line 0, dot 0) to a dot count, rounded up so that the
// moment returned is never before the dot begins.
int64_t dots_to_ns(const ModeTiming& timing, uint64_t dots);
BeamPosition beam_at(const ModeTiming& timing, int64_t ns_in_frame);
uint8_t input_status_at(const ModeTiming& timing, BeamPosition beam);

// Input status register 1 over one frame as a list of changes: from_ns (after line 0 dot 0, as
// dots_to_ns gives it) is the first moment the status holds; it holds up to the next entry's
// from_ns, the last one to the end of the frame. Two changes for each displayed line and a few
// for the vertical blank, so a program polling the register can be answered from here without
// working out the beam each time.
struct StatusChange {
    int32_t from_ns = 0;  // a frame lasts well under a second
    uint8_t status = 0;
};
std::vector<StatusChange> status_changes(const ModeTiming& timing);

}  // namespace pc
