// The frame's pixels in a window's pixel format, unscaled for a texture the renderer scales,
// or scaled on the CPU straight into a window surface where no graphics hardware does it.
//
// Both give exactly the colours host::frame_rgb gives (the headless capture's): each line's
// 16-colour palette expanded with pc::to_8bit. They skip its RGB byte array because at 70 frames
// a second that round trip alone costs several per cent of a core.
//
// Speed: a line of colour indices becomes pixels sixteen at a time where the processor has
// SSSE3 (a byte shuffle looks each index up in the line's 16 colours, one byte of the pixel per
// shuffle), else one at a time through the same 16-entry table. Scaling across is done once on
// the indices of a line and kept until the line's indices change; every window row showing
// that scan line is converted from them (which costs no more than copying the row above).
// Sharp scaling (host/sharp_scale.h) mixes colours, so there each line is converted first and
// then scaled across (its indices widened as above, then the few columns where two different
// frame pixels meet mixed, weights in 256ths), kept until the line looks different; each window
// row is then a copy of one such line or a mix of two.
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
// frame pixel its centre falls in), or by the sharp rule. Keeps what it worked out for the last
// frame and picture size, so a frame costs no allocations.
class Scaler {
public:
    using Runs = std::vector<std::pair<int, int>>;
    explicit Scaler(ScaleRule rule = ScaleRule::Nearest) : rule_(rule) {}
    // `dst` is the picture's top left corner. With `lines` (as LineTracker marks them), only
    // the window rows of the scan lines marked there are written, and only lines marked
    // LineTracker::Indices are widened again. Returns the runs of rows written, each
    // [first, last).
    const Runs& scale(const pc::Frame& frame, const PixelLayout& layout, Size picture, uint8_t* dst, int pitch,
                      const std::vector<uint8_t>* lines = nullptr);

private:
    void fit(const pc::Frame& frame, Size picture);
    const uint8_t* widened(const pc::Frame& frame, int sy, bool indices_changed);
    void use_layout(const PixelLayout& layout);
    void line_colours(const pc::Frame& frame, int sy, std::array<uint32_t, 16>& lut) const;
    void scale_sharp(const pc::Frame& frame, uint8_t* dst, int pitch, const std::vector<uint8_t>* lines);
    const uint8_t* sharp_line(const pc::Frame& frame, int sy, bool indices_changed);

    ScaleRule rule_;
    bool nearest_ = true;  // for the sizes at hand

    Size frame_{};
    Size picture_{};
    // Each 6-bit level of each channel as its bits of a pixel in `layout_`.
    PixelLayout layout_{};
    bool have_layout_ = false;
    std::array<uint32_t, 64> red_{}, green_{}, blue_{};
    std::vector<int> columns_;    // the frame pixel each window column shows (sharp: most of)
    std::vector<uint8_t> wide_;   // each line's indices widened: picture_.w per line
    std::vector<uint8_t> fresh_;  // 1: that line's widened indices stand
    // Sharp: the weights; the window columns where two frame pixels meet, mixed after the
    // widened indices are converted; each line's pixels scaled across (picture_.w per line);
    // one line converted at the frame's width, for pictures narrower than the frame.
    ScaleAxis across_, down_;
    // Per mixed column: its window column and first frame pixel, and its weight in 256ths once
    // for each byte of the pixel (so the mixing runs over bytes, in vectors).
    std::vector<int> blend_x_, blend_index_;
    std::vector<uint16_t> blend_weights_;
    // Per line, kept with wide_: the mixed columns whose two indices differ, with both indices
    // and the weights.
    std::vector<int> live_x_, live_count_;
    std::vector<uint8_t> live_pairs_;
    std::vector<uint16_t> live_weights_;
    std::vector<uint32_t> blend_first_, blend_second_, blend_out_;
    std::vector<uint32_t> sharp_;
    std::vector<uint8_t> coloured_;  // 1: that line's pixels in sharp_ stand
    std::vector<uint32_t> line_;
    Runs runs_;
};


}  // namespace host::window
