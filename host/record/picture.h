// Resizing the machine's frames to a recording's one picture size, and the pixel aspect that
// makes that picture show as 4:3.
//
// Each scan line and each dot is given exactly its share of the picture: an output pixel that
// lies inside one source pixel copies it, and one where two source pixels meet takes each by
// how much of it that pixel covers. This is what a whole-number nearest-neighbour enlargement
// followed by a sharp-edged scale (the "sharp bilinear" of emulators) tends to as the whole
// number grows: edges stay one output pixel wide, and no scan line ends up taller than another.
// Palette formats ask for the exact variant instead, which takes the source pixel under each
// output pixel's centre and so makes no new colours.
//
// Not done here: colour conversion for the codecs (libswscale's job in video_writer).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace host::record {

// The pixel aspect (width:height, reduced) of a WxH picture shown at 4:3.
std::pair<int, int> four_three_pixel_aspect(int width, int height);

class PictureScaler {
public:
    // swap_red_blue: write BGR24 (what the codecs' converters take fastest).
    PictureScaler(bool exact_colours, bool swap_red_blue) : exact_(exact_colours), swap_red_blue_(swap_red_blue) {}

    // RGB24 `source` (sw x sh) to RGB24 or BGR24 `out` (ow x oh, resized to fit).
    void scale(const uint8_t* source, int sw, int sh, int ow, int oh, std::vector<uint8_t>& out);

private:
    // Per output index along one axis: the source pixels it takes and their weights, which
    // add up to WeightOne.
    struct Axis {
        int source = 0;
        int out = 0;
        std::vector<uint32_t> first;  // out + 1 entries into taps
        struct Tap {
            int index;
            uint32_t weight;
        };
        std::vector<Tap> taps;
        // When no output pixel takes more than two: the first one's index and weight (the
        // second is the next pixel, with the rest of the weight).
        std::vector<int> pair_index;
        std::vector<uint32_t> pair_weight;
    };
    static constexpr uint32_t WeightShift = 14;
    static constexpr uint32_t WeightOne = 1u << WeightShift;
    static constexpr uint32_t Half = WeightOne / 2;

    void build(Axis& axis, int source, int out) const;

    bool exact_;
    bool swap_red_blue_;
    Axis across_, down_;
    std::vector<uint8_t> rows_;  // each source line already scaled across
};

}  // namespace host::record
