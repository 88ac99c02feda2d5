#include "host/record/picture.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace host::record {

std::pair<int, int> four_three_pixel_aspect(int width, int height)
{
    // A pixel is (4 / width) : (3 / height) of the picture, that is 4 * height : 3 * width.
    const int num = 4 * height;
    const int den = 3 * width;
    const int g = std::gcd(num, den);
    return {num / g, den / g};
}

void PictureScaler::build(Axis& axis, int source, int out) const
{
    if (axis.source == source && axis.out == out)
        return;
    axis.source = source;
    axis.out = out;
    axis.first.assign(1, 0);
    axis.taps.clear();
    // In units where a source pixel is `out` long and an output pixel `source` long, output
    // pixel j spans [j * source, (j + 1) * source) and source pixel i [i * out, (i + 1) * out):
    // all whole numbers, so shares are exact.
    const int64_t s = source, o = out;
    for (int64_t j = 0; j < o; ++j) {
        if (exact_) {
            const int64_t centre = (2 * j + 1) * s / (2 * o);
            axis.taps.push_back({static_cast<int>(centre), WeightOne});
        } else {
            const int64_t begin = j * s, end = (j + 1) * s;
            uint32_t given = 0;
            std::size_t largest = axis.taps.size();
            for (int64_t i = begin / o; i * o < end; ++i) {
                const int64_t overlap = std::min(end, (i + 1) * o) - std::max(begin, i * o);
                const auto weight = static_cast<uint32_t>(overlap * WeightOne / s);
                if (largest == axis.taps.size() || weight > axis.taps[largest].weight)
                    largest = axis.taps.size();
                axis.taps.push_back({static_cast<int>(i), weight});
                given += weight;
            }
            // Rounding down leaves a little over; the biggest share takes it, so a pixel that
            // lies in one source pixel keeps that pixel's colour exactly.
            axis.taps[largest].weight += WeightOne - given;
        }
        axis.first.push_back(static_cast<uint32_t>(axis.taps.size()));
    }
    axis.pair_index.clear();
    axis.pair_weight.clear();
    for (int64_t j = 0; j < o && source > 1; ++j) {
        const uint32_t a = axis.first[static_cast<std::size_t>(j)], b = axis.first[static_cast<std::size_t>(j) + 1];
        const int index = axis.taps[a].index;
        if (b - a == 2 && axis.taps[a + 1].index == index + 1) {
            axis.pair_index.push_back(index);
            axis.pair_weight.push_back(axis.taps[a].weight);
        } else if (b - a == 1) {
            // A lone source pixel; on the last one the pair starts a pixel early, all its
            // weight on the second.
            const bool last = index == source - 1;
            axis.pair_index.push_back(last ? index - 1 : index);
            axis.pair_weight.push_back(last ? 0 : WeightOne);
        } else {
            axis.pair_index.clear();
            axis.pair_weight.clear();
            return;
        }
    }
}

void PictureScaler::scale(const uint8_t* source, int sw, int sh, int ow, int oh, std::vector<uint8_t>& out)
{
    out.resize(static_cast<std::size_t>(ow) * static_cast<std::size_t>(oh) * 3);
    const std::size_t in_bytes = static_cast<std::size_t>(sw) * 3;
    if (sw == ow && sh == oh && !swap_red_blue_) {
        std::memcpy(out.data(), source, out.size());
        return;
    }
    build(across_, sw, ow);
    build(down_, sh, oh);
    const std::size_t row_bytes = static_cast<std::size_t>(ow) * 3;
    rows_.resize(row_bytes * static_cast<std::size_t>(sh));
    const int r_at = swap_red_blue_ ? 2 : 0;
    const int b_at = 2 - r_at;
    for (int y = 0; y < sh; ++y) {
        const uint8_t* in = source + static_cast<std::size_t>(y) * in_bytes;
        uint8_t* row = &rows_[row_bytes * static_cast<std::size_t>(y)];
        // Scan lines often repeat the one above (blank rows, the inside of a glyph row).
        if (y > 0 && std::memcmp(in, in - in_bytes, in_bytes) == 0) {
            std::memcpy(row, row - row_bytes, row_bytes);
            continue;
        }
        if (!across_.pair_index.empty()) {
            for (int x = 0; x < ow; ++x, row += 3) {
                const uint8_t* p = in + across_.pair_index[static_cast<std::size_t>(x)] * 3;
                const uint32_t w1 = across_.pair_weight[static_cast<std::size_t>(x)], w2 = WeightOne - w1;
                row[r_at] = static_cast<uint8_t>((p[0] * w1 + p[3] * w2 + Half) >> WeightShift);
                row[1] = static_cast<uint8_t>((p[1] * w1 + p[4] * w2 + Half) >> WeightShift);
                row[b_at] = static_cast<uint8_t>((p[2] * w1 + p[5] * w2 + Half) >> WeightShift);
            }
            continue;
        }
        for (int x = 0; x < ow; ++x, row += 3) {
            const uint32_t a = across_.first[static_cast<std::size_t>(x)];
            const uint32_t b = across_.first[static_cast<std::size_t>(x) + 1];
            uint32_t r = Half, g = Half, bl = Half;
            for (uint32_t t = a; t < b; ++t) {
                const uint8_t* p = in + across_.taps[t].index * 3;
                const uint32_t w = across_.taps[t].weight;
                r += p[0] * w;
                g += p[1] * w;
                bl += p[2] * w;
            }
            row[r_at] = static_cast<uint8_t>(r >> WeightShift);
            row[1] = static_cast<uint8_t>(g >> WeightShift);
            row[b_at] = static_cast<uint8_t>(bl >> WeightShift);
        }
    }
    for (int y = 0; y < oh; ++y) {
        uint8_t* dest = &out[row_bytes * static_cast<std::size_t>(y)];
        const uint32_t a = down_.first[static_cast<std::size_t>(y)];
        const uint32_t b = down_.first[static_cast<std::size_t>(y) + 1];
        const uint8_t* first = &rows_[row_bytes * static_cast<std::size_t>(down_.taps[a].index)];
        if (b - a == 1) {
            std::memcpy(dest, first, row_bytes);
        } else if (b - a == 2) {
            // Where two scan lines meet; written plainly so the compiler vectorises it.
            const uint8_t* second = &rows_[row_bytes * static_cast<std::size_t>(down_.taps[a + 1].index)];
            const uint32_t w1 = down_.taps[a].weight, w2 = down_.taps[a + 1].weight;
            for (std::size_t i = 0; i < row_bytes; ++i)
                dest[i] = static_cast<uint8_t>((first[i] * w1 + second[i] * w2 + Half) >> WeightShift);
        } else {
            for (std::size_t i = 0; i < row_bytes; ++i) {
                uint32_t v = Half;
                for (uint32_t t = a; t < b; ++t)
                    v += rows_[row_bytes * static_cast<std::size_t>(down_.taps[t].index) + i] * down_.taps[t].weight;
                dest[i] = static_cast<uint8_t>(v >> WeightShift);
            }
        }
    }
}

}  // namespace host::record
