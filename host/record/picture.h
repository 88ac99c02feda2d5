// Resizing the machine's frames to a recording's one picture size (host/sharp_scale.h's rule),
// and the pixel aspect that makes that picture show as 4:3. Palette formats ask for the nearest
// rule instead, which makes no new colours.
//
// Not done here: colour conversion for the codecs (libswscale's job in video_writer).
#pragma once

#include <utility>

#include "host/sharp_scale.h"

namespace host::record {

// The pixel aspect (width:height, reduced) of a WxH picture shown at 4:3.
std::pair<int, int> four_three_pixel_aspect(int width, int height);

class PictureScaler : public RgbScaler {
public:
    // swap_red_blue: write BGR24 (what the codecs' converters take fastest).
    PictureScaler(bool exact_colours, bool swap_red_blue)
        : RgbScaler(exact_colours ? ScaleRule::Nearest : ScaleRule::Sharp, swap_red_blue)
    {
    }
};

}  // namespace host::record
