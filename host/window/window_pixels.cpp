#include "host/window/window_pixels.h"

#include <algorithm>
#include <utility>
#include <array>
#include <cstring>
#include <vector>

namespace host::window {

namespace {

using Lut = std::array<uint32_t, 16>;

Lut line_lut(const pc::Palette16& palette, const PixelLayout& layout)
{
    Lut lut{};
    for (std::size_t i = 0; i < 16; ++i) {
        const pc::Rgb6 c = palette[i];
        lut[i] = layout.fixed_bits | uint32_t{pc::to_8bit(c.r)} << layout.red_shift
                 | uint32_t{pc::to_8bit(c.g)} << layout.green_shift | uint32_t{pc::to_8bit(c.b)} << layout.blue_shift;
    }
    return lut;
}

// The frame pixel whose span holds the centre of window pixel i.
int source_of(int i, int from, int to)
{
    return static_cast<int>((int64_t{2} * i + 1) * from / (int64_t{2} * to));
}

}  // namespace

void convert_frame(const pc::Frame& frame, const PixelLayout& layout, uint8_t* dst, int pitch)
{
    for (int y = 0; y < frame.height; ++y) {
        const Lut lut = line_lut(frame.line_palette[static_cast<std::size_t>(y)], layout);
        const uint8_t* src = &frame.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width)];
        auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * pitch);
        for (int x = 0; x < frame.width; ++x)
            row[x] = lut[src[x] & 0x0f];
    }
}

namespace {

// One scan line widened: frame pixel x fills reps[x] window pixels. K is at least the largest
// count; each pixel but the last stores K values and the next overwrites the extra ones, which
// keeps the inner loop free of branches.
template <int K>
void widen(const Lut& lut, const uint8_t* src, const uint8_t* reps, int width, uint32_t* out)
{
    for (int x = 0; x + 1 < width; ++x) {
        const uint32_t v = lut[src[x] & 0x0f];
        for (int k = 0; k < K; ++k)
            out[k] = v;
        out += reps[x];
    }
    const uint32_t last = lut[src[width - 1] & 0x0f];
    for (int k = 0; k < reps[width - 1]; ++k)
        out[k] = last;
}

void widen_any(const Lut& lut, const uint8_t* src, const std::vector<int>& columns, uint32_t* out)
{
    for (std::size_t x = 0; x < columns.size(); ++x)
        out[x] = lut[src[columns[x]] & 0x0f];
}

}  // namespace

std::vector<std::pair<int, int>> scale_frame(const pc::Frame& frame, const PixelLayout& layout, Size picture,
                                             uint8_t* dst, int pitch, const std::vector<uint8_t>* lines)
{
    std::vector<std::pair<int, int>> runs;
    if (picture.w <= 0 || picture.h <= 0)
        return runs;
    // How many window pixels each frame pixel fills across, and which frame pixel each window
    // pixel shows (the same rule both ways).
    std::vector<int> columns(static_cast<std::size_t>(picture.w));
    std::vector<uint8_t> reps(static_cast<std::size_t>(frame.width));
    for (int x = 0; x < picture.w; ++x) {
        const int sx = source_of(x, frame.width, picture.w);
        columns[static_cast<std::size_t>(x)] = sx;
        ++reps[static_cast<std::size_t>(sx)];
    }
    int widest = 0, narrowest = 255;
    for (const uint8_t r : reps) {
        widest = std::max(widest, int{r});
        narrowest = std::min(narrowest, int{r});
    }
    // Each scan line is widened once into a row that stays in the cache, then copied to every
    // window row that shows it.
    std::vector<uint32_t> line(static_cast<std::size_t>(picture.w));
    int previous = -1;
    for (int y = 0; y < picture.h; ++y) {
        const int sy = source_of(y, frame.height, picture.h);
        if (lines && (*lines)[static_cast<std::size_t>(sy)] == 0)
            continue;
        if (!runs.empty() && runs.back().second == y)
            ++runs.back().second;
        else
            runs.emplace_back(y, y + 1);
        if (sy != previous) {
            previous = sy;
            const Lut lut = line_lut(frame.line_palette[static_cast<std::size_t>(sy)], layout);
            const uint8_t* src = &frame.pixels[static_cast<std::size_t>(sy) * static_cast<std::size_t>(frame.width)];
            if (narrowest == 0 || widest > 8)  // smaller than the frame, or very large
                widen_any(lut, src, columns, line.data());
            else if (widest <= 2)
                widen<2>(lut, src, reps.data(), frame.width, line.data());
            else if (widest <= 4)
                widen<4>(lut, src, reps.data(), frame.width, line.data());
            else
                widen<8>(lut, src, reps.data(), frame.width, line.data());
        }
        std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * pitch, line.data(), line.size() * 4);
    }
    return runs;
}

int LineTracker::update(const pc::Frame& frame, const PixelLayout& layout, std::vector<uint8_t>& changed)
{
    const std::size_t w = static_cast<std::size_t>(frame.width), h = static_cast<std::size_t>(frame.height);
    changed.assign(h, 0);
    const bool fresh = frame.width != width_ || frame.height != height_;
    if (fresh) {
        width_ = frame.width;
        height_ = frame.height;
        pixels_.assign(w * h, 0);
        colours_.assign(h, {});
        used_.assign(h, 0);
    }
    int count = 0;
    for (std::size_t y = 0; y < h; ++y) {
        const uint8_t* row = &frame.pixels[y * w];
        uint8_t* seen = &pixels_[y * w];
        bool differs = fresh;
        if (fresh || std::memcmp(row, seen, w) != 0) {
            std::memcpy(seen, row, w);
            uint16_t used = 0;
            for (std::size_t x = 0; x < w; ++x)
                used = static_cast<uint16_t>(used | 1u << (row[x] & 0x0f));
            used_[y] = used;
            differs = true;
        }
        const Lut lut = line_lut(frame.line_palette[y], layout);
        for (std::size_t i = 0; i < 16 && !differs; ++i)
            differs = (used_[y] >> i & 1) != 0 && lut[i] != colours_[y][i];
        colours_[y] = lut;
        if (differs) {
            changed[y] = 1;
            ++count;
        }
    }
    return count;
}

}  // namespace host::window
