// Sharp scaling: how the machine's frames become a picture of any size, for every back end that
// fills a room (the window, a recording's picture).
//
// Where: the picture takes the largest size of its shape (4:3 for both VGA modes) that fits the
// room, centred, with black bars on the other sides.
//
// How: each scan line and each dot is given exactly its share of the picture. An output pixel
// that lies inside one source pixel copies it, and one where two source pixels meet takes each
// by how much of it that pixel covers. This is what a whole-number nearest-neighbour
// enlargement followed by a smooth scale to the final size (the "sharp bilinear" of emulators)
// tends to as the whole number grows: every scan line ends up equally tall (to within one
// output row), and an edge is at most one output pixel soft. The nearest rule (the source pixel
// under each output pixel's centre) is the other choice, for pictures that must make no new
// colours. The window takes the Prescaled rule (see ScaleRule), the one a GPU can draw, which
// also keeps a pixel of its own for every line below twice the size.
//
// The weights along each axis are worked out once per size (ScaleAxis); the loops that apply
// them are written plainly over bytes so that the compiler vectorises them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace host {

struct Size {
    int w = 0;
    int h = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Where a picture of `shape` (a ratio, not pixels) goes in a room of that size: as large as
// fits, its shape kept, centred.
Rect letterbox(Size room, Size shape);

enum class ScaleRule : uint8_t {
    Sharp,    // each source pixel by its share of the output pixel
    Nearest,  // the source pixel under the output pixel's centre
    // Enlarged by a whole multiple (nearest) at or above the output size, then reduced to it by
    // linear filtering: what a GPU does with a texture repeated that many times and sampled
    // with linear filtering. The multiple is chosen so that every edge has at most one mixed
    // output pixel and every source pixel at least one output pixel of its own, which the
    // share rule cannot promise below twice the size. Reductions take the share rule.
    Prescaled,
};

// Along one axis, what each output pixel takes of the source pixels: their indices and
// weights, which add up to WeightOne.
class ScaleAxis {
public:
    static constexpr uint32_t WeightShift = 14;
    static constexpr uint32_t WeightOne = 1u << WeightShift;
    static constexpr uint32_t Half = WeightOne / 2;
    struct Tap {
        int index;
        uint32_t weight;
    };

    // Works the weights out for `source` pixels onto `out`; nothing when they are the ones held.
    void build(int source, int out, ScaleRule rule);
    // Prescaled: the whole multiple each source pixel is repeated by before the reduction (1
    // for a reduction). The smallest at or above out / source with (multiple - 1) * out >=
    // multiple * source: then the output pixel centres, one reduced step apart, leave at least
    // one inside every repeated block, a sample's width from either end.
    static int multiple(int source, int out);
    int source() const { return source_; }
    int out() const { return out_; }
    std::span<const Tap> taps(int j) const
    {
        return {taps_.data() + first_[static_cast<std::size_t>(j)],
                first_[static_cast<std::size_t>(j) + 1] - first_[static_cast<std::size_t>(j)]};
    }
    // When no output pixel takes more than two neighbours (any enlargement): output pixel j is
    // pair_index(j) by pair_weight(j) and the next source pixel by the rest. Empty otherwise.
    bool pairs() const { return !pair_index_.empty(); }
    int pair_index(int j) const { return pair_index_[static_cast<std::size_t>(j)]; }
    uint32_t pair_weight(int j) const { return pair_weight_[static_cast<std::size_t>(j)]; }

private:
    int source_ = 0;
    int out_ = 0;
    ScaleRule rule_ = ScaleRule::Sharp;
    std::vector<uint32_t> first_;  // out + 1 entries into taps_
    std::vector<Tap> taps_;
    std::vector<int> pair_index_;
    std::vector<uint32_t> pair_weight_;
};

// Scales 8-bit RGB pictures; keeps the weights of the last sizes, so a picture costs no
// allocations.
class RgbScaler {
public:
    // swap_red_blue: write BGR24 (what the video codecs' converters take fastest).
    RgbScaler(ScaleRule rule, bool swap_red_blue)
        : rule_(rule),
          swap_red_blue_(swap_red_blue)
    {
    }

    // RGB24 `source` (sw x sh) to RGB24 or BGR24 `out` (ow x oh, resized to fit).
    void scale(const uint8_t* source, int sw, int sh, int ow, int oh, std::vector<uint8_t>& out);
    // The same into rows `stride` bytes apart (a codec's picture buffer, written in place).
    void scale(const uint8_t* source, int sw, int sh, int ow, int oh, uint8_t* out, std::ptrdiff_t stride);

private:
    ScaleRule rule_;
    bool swap_red_blue_;
    ScaleAxis across_, down_;
    std::vector<uint8_t> rows_;  // each source line already scaled across
};

// Output row `dest` (n bytes) from the rows its taps name, `row(index)` giving each: a copy
// for one, a weighted sum for more. Shared by every picture format whose bytes are channels.
template <typename RowOf>
void blend_rows(std::span<const ScaleAxis::Tap> taps, RowOf row, std::size_t n, uint8_t* dest);

// For pictures shown on screen, where a 256th is fine enough: a tap's weight in 256ths (0 to
// 256). Sums of such products fit 16 bits, so a vector holds twice as many as exact ones.
inline uint32_t weight_256(uint32_t weight)
{
    return (weight + (ScaleAxis::WeightOne >> 9)) >> (ScaleAxis::WeightShift - 8);
}
// n bytes of row a and row b mixed, a by `weight_a` 256ths. Inline, so that it is vectorised
// where the caller is built for it (the window's pixels are, at -O3).
inline void mix_rows_256(const uint8_t* a, const uint8_t* b, uint32_t weight_a, std::size_t n, uint8_t* dest)
{
    // In 16-bit lanes: 255 * 256 and the rounding still fit.
    const auto wa = static_cast<uint16_t>(weight_a), wb = static_cast<uint16_t>(256 - weight_a);
    for (std::size_t i = 0; i < n; ++i)
        dest[i] = static_cast<uint8_t>(static_cast<uint16_t>(a[i] * wa + b[i] * wb + 128) >> 8);
}
// ---- inline ----

template <typename RowOf>
void blend_rows(std::span<const ScaleAxis::Tap> taps, RowOf row, std::size_t n, uint8_t* dest)
{
    constexpr uint32_t Shift = ScaleAxis::WeightShift, Half = ScaleAxis::Half;
    const uint8_t* first = row(taps[0].index);
    if (taps.size() == 1) {
        std::copy(first, first + n, dest);
    } else if (taps.size() == 2) {
        // Where two source lines meet.
        const uint8_t* second = row(taps[1].index);
        const uint32_t w1 = taps[0].weight, w2 = taps[1].weight;
        for (std::size_t i = 0; i < n; ++i)
            dest[i] = static_cast<uint8_t>((first[i] * w1 + second[i] * w2 + Half) >> Shift);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            uint32_t v = Half;
            for (const ScaleAxis::Tap& tap : taps)
                v += row(tap.index)[i] * tap.weight;
            dest[i] = static_cast<uint8_t>(v >> Shift);
        }
    }
}

}  // namespace host
