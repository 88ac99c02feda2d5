#include "host/sharp_scale.h"

#include <algorithm>
#include <cstring>

namespace host {

Rect letterbox(Size room, Size shape)
{
    if (room.w <= 0 || room.h <= 0 || shape.w <= 0 || shape.h <= 0)
        return {};
    const int64_t ow = room.w, oh = room.h, sw = shape.w, sh = shape.h;
    Rect r;
    if (ow * sh <= oh * sw) {  // as wide as the room: bars above and below
        r.w = room.w;
        r.h = static_cast<int>(std::min<int64_t>(oh, (ow * sh * 2 + sw) / (sw * 2)));
    } else {  // as high as the room: bars left and right
        r.h = room.h;
        r.w = static_cast<int>(std::min<int64_t>(ow, (oh * sw * 2 + sh) / (sh * 2)));
    }
    r.x = (room.w - r.w) / 2;
    r.y = (room.h - r.h) / 2;
    return r;
}

void ScaleAxis::build(int source, int out, ScaleRule rule)
{
    if (source_ == source && out_ == out && rule_ == rule && !first_.empty())
        return;
    source_ = source;
    out_ = out;
    rule_ = rule;
    first_.assign(1, 0);
    taps_.clear();
    // In units where a source pixel is `out` long and an output pixel `source` long, output
    // pixel j spans [j * source, (j + 1) * source) and source pixel i [i * out, (i + 1) * out):
    // all whole numbers, so shares are exact.
    const int64_t s = source, o = out;
    const int64_t k = rule == ScaleRule::Prescaled ? multiple(source, out) : 1;
    for (int64_t j = 0; j < o; ++j) {
        if (rule == ScaleRule::Prescaled && o > s) {
            // In the enlarged picture (k * s texels), output pixel j's centre lies at texel
            // ((2j + 1) k s / o - 1) / 2 counted from the first texel's centre; linear filtering
            // takes the texel at or before it and the next, by how near each is. In units of
            // 1 / 2o texel, all whole numbers.
            const int64_t texels = k * s, at = (2 * j + 1) * texels - o, unit = 2 * o;
            const int64_t before = at < 0 ? -1 : at / unit;
            const int64_t rest = at - before * unit;  // 0 <= rest < unit
            const int64_t a = std::clamp<int64_t>(before, 0, texels - 1) / k;
            const int64_t b = std::clamp<int64_t>(before + 1, 0, texels - 1) / k;
            const auto weight_b = static_cast<uint32_t>((rest * WeightOne + unit / 2) / unit);
            if (a == b || weight_b == 0)
                taps_.push_back({static_cast<int>(a), WeightOne});
            else if (weight_b == WeightOne)
                taps_.push_back({static_cast<int>(b), WeightOne});
            else {
                taps_.push_back({static_cast<int>(a), WeightOne - weight_b});
                taps_.push_back({static_cast<int>(b), weight_b});
            }
        } else if (rule == ScaleRule::Nearest) {
            const int64_t centre = (2 * j + 1) * s / (2 * o);
            taps_.push_back({static_cast<int>(centre), WeightOne});
        } else {
            const int64_t begin = j * s, end = (j + 1) * s;
            uint32_t given = 0;
            std::size_t largest = taps_.size();
            for (int64_t i = begin / o; i * o < end; ++i) {
                const int64_t overlap = std::min(end, (i + 1) * o) - std::max(begin, i * o);
                const auto weight = static_cast<uint32_t>(overlap * WeightOne / s);
                if (largest == taps_.size() || weight > taps_[largest].weight)
                    largest = taps_.size();
                taps_.push_back({static_cast<int>(i), weight});
                given += weight;
            }
            // Rounding down leaves a little over; the biggest share takes it, so a pixel that
            // lies in one source pixel keeps that pixel's colour exactly.
            taps_[largest].weight += WeightOne - given;
        }
        first_.push_back(static_cast<uint32_t>(taps_.size()));
    }
    pair_index_.clear();
    pair_weight_.clear();
    for (int64_t j = 0; j < o && source > 1; ++j) {
        const uint32_t a = first_[static_cast<std::size_t>(j)], b = first_[static_cast<std::size_t>(j) + 1];
        const int index = taps_[a].index;
        if (b - a == 2 && taps_[a + 1].index == index + 1) {
            pair_index_.push_back(index);
            pair_weight_.push_back(taps_[a].weight);
        } else if (b - a == 1) {
            // A lone source pixel; on the last one the pair starts a pixel early, all its
            // weight on the second.
            const bool last = index == source - 1;
            pair_index_.push_back(last ? index - 1 : index);
            pair_weight_.push_back(last ? 0 : WeightOne);
        } else {
            pair_index_.clear();
            pair_weight_.clear();
            return;
        }
    }
}

int ScaleAxis::multiple(int source, int out)
{
    if (source <= 0 || out <= source)
        return 1;
    // Beyond this the texture would outgrow what GPUs take (16384 texels for 256 source
    // pixels); the pictures get this near to the frame's own size only in tiny windows.
    constexpr int64_t Largest = 64;
    const int64_t s = source, o = out;
    int64_t k = (o + s - 1) / s;
    if (k * s == o)
        return static_cast<int>(k);  // a whole multiple: no reduction at all
    k = std::max(k, (o + (o - s) - 1) / (o - s));
    return static_cast<int>(std::min(k, Largest));
}

void RgbScaler::scale(const uint8_t* source, int sw, int sh, int ow, int oh, std::vector<uint8_t>& out)
{
    out.resize(static_cast<std::size_t>(ow) * static_cast<std::size_t>(oh) * 3);
    scale(source, sw, sh, ow, oh, out.data(), static_cast<std::ptrdiff_t>(ow) * 3);
}

void RgbScaler::scale(const uint8_t* source, int sw, int sh, int ow, int oh, uint8_t* out, std::ptrdiff_t stride)
{
    constexpr uint32_t Shift = ScaleAxis::WeightShift, One = ScaleAxis::WeightOne, Half = ScaleAxis::Half;
    const std::size_t in_bytes = static_cast<std::size_t>(sw) * 3;
    if (sw == ow && sh == oh && !swap_red_blue_) {
        for (int y = 0; y < sh; ++y)
            std::memcpy(out + y * stride, source + static_cast<std::size_t>(y) * in_bytes, in_bytes);
        return;
    }
    across_.build(sw, ow, rule_);
    down_.build(sh, oh, rule_);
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
        if (across_.pairs()) {
            for (int x = 0; x < ow; ++x, row += 3) {
                const uint8_t* p = in + across_.pair_index(x) * 3;
                const uint32_t w1 = across_.pair_weight(x), w2 = One - w1;
                if (w1 == One) {
                    // Inside one source pixel, as most are in an enlargement: a copy.
                    row[r_at] = p[0];
                    row[1] = p[1];
                    row[b_at] = p[2];
                    continue;
                }
                row[r_at] = static_cast<uint8_t>((p[0] * w1 + p[3] * w2 + Half) >> Shift);
                row[1] = static_cast<uint8_t>((p[1] * w1 + p[4] * w2 + Half) >> Shift);
                row[b_at] = static_cast<uint8_t>((p[2] * w1 + p[5] * w2 + Half) >> Shift);
            }
            continue;
        }
        for (int x = 0; x < ow; ++x, row += 3) {
            uint32_t r = Half, g = Half, bl = Half;
            for (const ScaleAxis::Tap& tap : across_.taps(x)) {
                const uint8_t* p = in + tap.index * 3;
                r += p[0] * tap.weight;
                g += p[1] * tap.weight;
                bl += p[2] * tap.weight;
            }
            row[r_at] = static_cast<uint8_t>(r >> Shift);
            row[1] = static_cast<uint8_t>(g >> Shift);
            row[b_at] = static_cast<uint8_t>(bl >> Shift);
        }
    }
    const auto line = [&](int index) { return &rows_[row_bytes * static_cast<std::size_t>(index)]; };
    for (int y = 0; y < oh; ++y)
        blend_rows(down_.taps(y), line, row_bytes, out + y * stride);
}

}  // namespace host
