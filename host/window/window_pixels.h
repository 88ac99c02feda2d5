// The frame's pixels in a window's pixel format, unscaled for a texture the renderer scales,
// or scaled on the CPU straight into a window surface where no graphics hardware does it.
//
// Both give exactly the colours host::frame_rgb gives (the headless capture's): each line's
// 16-colour palette expanded with pc::to_8bit. They skip its RGB byte array because at 70 frames
// a second that round trip alone costs several per cent of a core.
//
// Speed: a line of colour indices becomes pixels 32 at a time where the processor has AVX2,
// sixteen where it has SSSE3 (a byte shuffle looks each index up in the line's 16 colours, one
// byte of the pixel per shuffle), else one at a time through the same 16-entry table. Rows
// that go to the X server or a texture are stored around the cache (window_pixels.cpp says why). Scaling across is done once
// on the indices of a line and kept until the line's indices change; every window row showing that scan line is converted
// from them (which costs no more than copying the row above). Sharp scaling (host/sharp_scale.h) mixes colours: see Scaler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "host/line_tracker.h"
#include "host/sharp_scale.h"
#include "host/window/window_layout.h"
#include "pc/frame.h"

namespace host::window {

// Where a 32-bit pixel keeps its 8-bit red, green and blue, and what else it always holds.
struct PixelLayout {
    int red_shift = 16;
    int green_shift = 8;
    int blue_shift = 0;
    uint32_t fixed_bits = 0xff000000;  // alpha, opaque
    friend bool operator==(const PixelLayout&, const PixelLayout&) = default;
};

// The whole frame, one 32-bit pixel per frame pixel; `pitch` in bytes.
void convert_frame(const pc::Frame& frame, const PixelLayout& layout, uint8_t* dst, int pitch);

// The frame scaled to a picture by the nearest-neighbour rule (each window pixel takes the
// frame pixel its centre falls in), or by a sharp rule (Prescaled for the window). Keeps what it
// worked out for the last frame and picture size, so a frame costs no allocations.
//
// Sharp enlargements are drawn straight into the picture: each line is converted once across,
// into a row held in the cache, from its widened indices: where columns mix two frame pixels,
// each column holds the indices of both, looked up and mixed by the weights of one column table
// shared by all lines, in the same vector loop. Each window
// row showing that line alone is a copy of it stored around the cache (see window_pixels.cpp),
// and the one row where two lines meet (at most one, by the Prescaled rule) a mix of two such
// rows by one weight. So nothing is kept per line but its widened indices.
class Scaler {
public:
    using Runs = std::vector<std::pair<int, int>>;
    explicit Scaler(ScaleRule rule = ScaleRule::Nearest)
        : rule_(rule)
    {
    }
    // `dst` is the picture's top left corner. With `lines` (as LineTracker marks them), only
    // the window rows of the scan lines marked there are written, and only lines marked
    // LineTracker::Indices are widened again; the rows of the other lines must hold what the
    // last call wrote there. Returns the runs of rows written, each [first, last).
    const Runs& scale(const pc::Frame& frame, const PixelLayout& layout, Size picture, uint8_t* dst, int pitch,
                      const std::vector<uint8_t>* lines = nullptr);

private:
    void fit(const pc::Frame& frame, Size picture);
    const uint8_t* widened(const pc::Frame& frame, int sy, bool indices_changed);
    void use_layout(const PixelLayout& layout);
    void line_colours(const pc::Frame& frame, int sy, std::array<uint32_t, 16>& lut) const;
    void line_across(const pc::Frame& frame, int sy, bool indices_changed, uint32_t* out);
    void scale_direct(const pc::Frame& frame, uint8_t* dst, int pitch, const std::vector<uint8_t>* lines);
    void scale_kept(const pc::Frame& frame, uint8_t* dst, int pitch, const std::vector<uint8_t>* lines);
    void runs_of_written();

    ScaleRule rule_;
    bool nearest_ = true;  // for the sizes at hand
    bool direct_ = false;  // sharp, and every line has window rows of its own

    Size frame_{};
    Size picture_{};
    // Each 6-bit level of each channel as its bits of a pixel in `layout_`.
    PixelLayout layout_{};
    bool have_layout_ = false;
    std::array<uint32_t, 64> red_{}, green_{}, blue_{};
    std::vector<int> columns_;    // the frame pixel each window column shows (sharp: the first it takes)
    // Sharp enlargements across, where window columns mix two frame pixels: the second each takes
    // (its first again where it takes one), and the two weights in 128ths, interleaved (a pure
    // column takes 64 of its one pixel twice, so one loop does every column exactly).
    std::vector<int> seconds_;
    std::vector<uint8_t> column_weights_;
    bool mixed_columns_ = false;
    // Each line's indices widened: picture_.w per line; with mixed columns, each column's first
    // frame pixel's index in the low four bits and its second's in the high.
    std::vector<uint8_t> wide_;
    std::vector<uint8_t> fresh_;  // 1: that line's widened indices stand
    ScaleAxis across_, down_;
    // Direct: the window rows each line has to itself, [first, last); a row between one line's
    // last and the next's first mixes the two.
    std::vector<int> own_first_, own_last_;
    std::vector<uint8_t> written_;  // per window row, this call
    std::vector<uint32_t> rows_;    // direct: two lines scaled across
    // Otherwise (a picture smaller than the frame): each line scaled across, kept for the call.
    std::vector<uint32_t> kept_;
    std::vector<uint8_t> kept_done_;
    std::vector<uint32_t> line_;  // one line converted at the frame's width
    Runs runs_;
};

}  // namespace host::window
