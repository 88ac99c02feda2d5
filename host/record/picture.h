// Resizing the machine's frames to a recording's one picture size (host/sharp_scale.h's rule),
// and the pixel aspect that makes that picture show as 4:3. Palette formats ask for the nearest
// rule instead, which makes no new colours.
//
// Not done here: colour conversion for the codecs other than packed RGB (libswscale's job in
// video_writer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "host/sharp_scale.h"
#include "pc/frame.h"

namespace host::record {

// The pixel aspect (width:height, reduced) of a WxH picture shown at 4:3.
std::pair<int, int> four_three_pixel_aspect(int width, int height);

// A frame at its own size straight into a codec's packed RGB24 or BGR24 picture (rows `stride`
// bytes apart), in the colours of host::frame_rgb: one pass from the colour indices and each
// line's palette, with no RGB copy of the frame between.
void frame_packed_rgb(const pc::Frame& frame, bool bgr, uint8_t* out, std::ptrdiff_t stride);

class PictureScaler : public RgbScaler {
public:
    // swap_red_blue: write BGR24 (what the codecs' converters take fastest).
    PictureScaler(bool exact_colours, bool swap_red_blue)
        : RgbScaler(exact_colours ? ScaleRule::Nearest : ScaleRule::Sharp, swap_red_blue)
    {
    }
};

}  // namespace host::record
