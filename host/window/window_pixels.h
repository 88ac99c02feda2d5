// The frame's pixels in a window's pixel format, unscaled for a texture the renderer scales,
// or scaled on the CPU straight into a window surface where no graphics hardware does it.
//
// Both give exactly the colours host::frame_rgb gives (the headless capture's): each line's
// 16-colour palette expanded with pc::to_8bit. They skip its RGB byte array because at 70 frames
// a second that round trip alone costs several per cent of a core.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "host/window/window_layout.h"
#include "pc/frame.h"

namespace host::window {

// Where a 32-bit pixel keeps its 8-bit red, green and blue, and what else it always holds.
struct PixelLayout {
    int red_shift = 16;
    int green_shift = 8;
    int blue_shift = 0;
    uint32_t fixed_bits = 0xff000000;  // alpha, opaque
};

// The whole frame, one 32-bit pixel per frame pixel; `pitch` in bytes.
void convert_frame(const pc::Frame& frame, const PixelLayout& layout, uint8_t* dst, int pitch);
// The frame scaled to `picture` by the nearest-neighbour rule (each window pixel takes the frame
// pixel its centre falls in); `dst` is the picture's top left corner. With `lines`, only the
// window rows of the scan lines marked there are written. Returns the runs of rows written,
// each [first, last).
std::vector<std::pair<int, int>> scale_frame(const pc::Frame& frame, const PixelLayout& layout, Size picture,
                                             uint8_t* dst, int pitch, const std::vector<uint8_t>* lines = nullptr);

// Which scan lines look different from the frame seen before: by their pixels and the colours
// of the indices they use, so a palette change that only touches colours a line lacks (the
// raster bar's colour 0 on lines of solid logo, a pulse on empty lines) leaves it alone.
class LineTracker {
public:
    // Marks the changed lines in `changed` (1) and returns how many; all after reset() or when
    // the frame size changes.
    int update(const pc::Frame& frame, const PixelLayout& layout, std::vector<uint8_t>& changed);
    void reset() { width_ = 0; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
    std::vector<std::array<uint32_t, 16>> colours_;
    std::vector<uint16_t> used_;  // bit i: the line has pixels of index i
};

}  // namespace host::window
