#include "host/window/window_pixels.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

void convert_plain(const Lut& lut, const uint8_t* src, int n, uint32_t* out)
{
    for (int x = 0; x < n; ++x)
        out[x] = lut[src[x] & 0x0f];
}

#if defined(__x86_64__)

// The table as four planes, plane k holding byte k of each of the 16 colours: sort the bytes of
// each group of four entries by plane, then transpose the groups.
__attribute__((target("ssse3"))) inline void planes_of(const Lut& lut, __m128i* planes)
{
    const __m128i by_plane = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const auto* entries = reinterpret_cast<const __m128i*>(lut.data());
    const __m128i q0 = _mm_shuffle_epi8(_mm_loadu_si128(entries), by_plane);
    const __m128i q1 = _mm_shuffle_epi8(_mm_loadu_si128(entries + 1), by_plane);
    const __m128i q2 = _mm_shuffle_epi8(_mm_loadu_si128(entries + 2), by_plane);
    const __m128i q3 = _mm_shuffle_epi8(_mm_loadu_si128(entries + 3), by_plane);
    const __m128i t0 = _mm_unpacklo_epi32(q0, q1), t1 = _mm_unpacklo_epi32(q2, q3);
    const __m128i t2 = _mm_unpackhi_epi32(q0, q1), t3 = _mm_unpackhi_epi32(q2, q3);
    planes[0] = _mm_unpacklo_epi64(t0, t1);
    planes[1] = _mm_unpackhi_epi64(t0, t1);
    planes[2] = _mm_unpacklo_epi64(t2, t3);
    planes[3] = _mm_unpackhi_epi64(t2, t3);
}

// Sixteen indices to sixteen pixels: each of the four shuffles looks the indices up in one byte
// plane of the table, and the interleaves put the bytes of each pixel together.
__attribute__((target("ssse3"))) inline void shuffle_block(const __m128i* planes, const uint8_t* src, uint32_t* out)
{
    const __m128i index = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), _mm_set1_epi8(0x0f));
    const __m128i b0 = _mm_shuffle_epi8(planes[0], index);
    const __m128i b1 = _mm_shuffle_epi8(planes[1], index);
    const __m128i b2 = _mm_shuffle_epi8(planes[2], index);
    const __m128i b3 = _mm_shuffle_epi8(planes[3], index);
    const __m128i low01 = _mm_unpacklo_epi8(b0, b1), high01 = _mm_unpackhi_epi8(b0, b1);
    const __m128i low23 = _mm_unpacklo_epi8(b2, b3), high23 = _mm_unpackhi_epi8(b2, b3);
    auto* dst = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(dst, _mm_unpacklo_epi16(low01, low23));
    _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(low01, low23));
    _mm_storeu_si128(dst + 2, _mm_unpacklo_epi16(high01, high23));
    _mm_storeu_si128(dst + 3, _mm_unpackhi_epi16(high01, high23));
}

__attribute__((target("ssse3"))) void convert_shuffled(const Lut& lut, const uint8_t* src, int n, uint32_t* out)
{
    if (n < 16) {
        convert_plain(lut, src, n, out);
        return;
    }
    __m128i planes[4];
    planes_of(lut, planes);
    int x = 0;
    for (; x + 16 <= n; x += 16)
        shuffle_block(planes, src + x, out + x);
    if (x < n)  // the last sixteen again, overlapping what is done
        shuffle_block(planes, src + n - 16, out + n - 16);
}

bool have_ssse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

#endif

// n indices of a line to n pixels.
void convert_line(const Lut& lut, const uint8_t* src, int n, uint32_t* out)
{
#if defined(__x86_64__)
    if (have_ssse3()) {
        convert_shuffled(lut, src, n, out);
        return;
    }
#endif
    convert_plain(lut, src, n, out);
}

}  // namespace

void convert_frame(const pc::Frame& frame, const PixelLayout& layout, uint8_t* dst, int pitch)
{
    for (int y = 0; y < frame.height; ++y)
        convert_line(line_lut(frame.line_palette[static_cast<std::size_t>(y)], layout),
                     &frame.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width)], frame.width,
                     reinterpret_cast<uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * pitch));
}

void Scaler::fit(const pc::Frame& frame, Size picture)
{
    const Size size{frame.width, frame.height};
    if (size == frame_ && picture == picture_)
        return;
    frame_ = size;
    picture_ = picture;
    const auto lines = static_cast<std::size_t>(frame.height);
    fresh_.assign(lines, 0);
    wide_.assign(lines * static_cast<std::size_t>(picture.w), 0);
    columns_.resize(static_cast<std::size_t>(picture.w));
    // Whole multiples both ways give every window pixel one frame pixel: the sharp picture is
    // the nearest one, which costs less.
    nearest_ = rule_ == ScaleRule::Nearest || (picture.w % frame.width == 0 && picture.h % frame.height == 0);
    blends_.clear();
    kept_.clear();
    kept_.shrink_to_fit();
    if (nearest_) {
        for (int x = 0; x < picture.w; ++x)
            columns_[static_cast<std::size_t>(x)] = source_of(x, frame.width, picture.w);
        return;
    }
    across_.build(frame.width, picture.w, rule_);
    down_.build(frame.height, picture.h, rule_);
    line_.assign(static_cast<std::size_t>(frame.width), 0);
    // An enlargement: each window column shows the frame pixel with most of it, and the few
    // where two meet are mixed afterwards.
    for (int x = 0; x < picture.w && across_.pairs(); ++x) {
        const int first = across_.pair_index(x);
        const uint32_t weight = weight_256(across_.pair_weight(x));
        columns_[static_cast<std::size_t>(x)] = weight >= 128 ? first : first + 1;
        if (weight != 0 && weight != 256)
            blends_.push_back({x, first, weight});
    }
    // Direct drawing wants each line's own rows in order, with at most one mixed row between
    // neighbours: what the Prescaled rule gives every enlargement.
    own_first_.assign(lines, -1);
    own_last_.assign(lines, -1);
    direct_ = down_.pairs() && frame.height > 1;
    for (int y = 0; y < picture.h && direct_; ++y) {
        const int first = down_.pair_index(y);
        const uint32_t weight = weight_256(down_.pair_weight(y));
        if (weight != 0 && weight != 256)
            continue;
        const auto line = static_cast<std::size_t>(weight == 256 ? first : first + 1);
        if (own_first_[line] < 0)
            own_first_[line] = y;
        direct_ = own_last_[line] < 0 || own_last_[line] == y;  // one run of rows
        own_last_[line] = y + 1;
    }
    for (std::size_t line = 0; line < lines && direct_; ++line) {
        const int gap = line == 0 ? own_first_[0] : own_first_[line] - own_last_[line - 1];
        direct_ = own_first_[line] >= 0 && (gap == 0 || (gap == 1 && line > 0));
    }
    direct_ = direct_ && own_last_[lines - 1] == picture.h;
    written_.assign(static_cast<std::size_t>(picture.h), 0);
    if (!direct_) {
        kept_.assign(lines * static_cast<std::size_t>(picture.w), 0);
        kept_done_.assign(lines, 0);
    }
}

void Scaler::use_layout(const PixelLayout& layout)
{
    if (have_layout_ && layout == layout_)
        return;
    have_layout_ = true;
    layout_ = layout;
    for (uint8_t v = 0; v < 64; ++v) {
        red_[v] = layout.fixed_bits | uint32_t{pc::to_8bit(v)} << layout.red_shift;
        green_[v] = uint32_t{pc::to_8bit(v)} << layout.green_shift;
        blue_[v] = uint32_t{pc::to_8bit(v)} << layout.blue_shift;
    }
}

void Scaler::line_colours(const pc::Frame& frame, int sy, Lut& lut) const
{
    const pc::Palette16& palette = frame.line_palette[static_cast<std::size_t>(sy)];
    for (std::size_t i = 0; i < 16; ++i)
        lut[i] = red_[palette[i].r & 63] | green_[palette[i].g & 63] | blue_[palette[i].b & 63];
}

const uint8_t* Scaler::widened(const pc::Frame& frame, int sy, bool indices_changed)
{
    const auto w = static_cast<std::size_t>(frame.width), y = static_cast<std::size_t>(sy);
    const uint8_t* src = &frame.pixels[y * w];
    if (picture_.w == frame.width)  // one window column per frame pixel
        return src;
    uint8_t* wide = &wide_[y * static_cast<std::size_t>(picture_.w)];
    if (!fresh_[y] || indices_changed) {
        for (std::size_t x = 0; x < columns_.size(); ++x)
            wide[x] = src[columns_[x]];
        fresh_[y] = 1;
    }
    return wide;
}

void Scaler::line_across(const pc::Frame& frame, int sy, bool indices_changed, uint32_t* out)
{
    Lut lut{};
    line_colours(frame, sy, lut);
    const uint8_t* src = &frame.pixels[static_cast<std::size_t>(sy) * static_cast<std::size_t>(frame.width)];
    if (across_.pairs()) {
        convert_line(lut, widened(frame, sy, indices_changed), picture_.w, out);
        // Most mixed columns show one index on both sides, and so one colour, already right.
        for (const Blend& blend : blends_) {
            const unsigned a = src[blend.index] & 0x0fu, b = src[blend.index + 1] & 0x0fu;
            if (a != b)
                out[blend.x] = mix_pixel_256(lut[a], lut[b], blend.weight);
        }
        return;
    }
    // A picture narrower than the frame: each window pixel sums what it covers.
    constexpr uint32_t Shift = ScaleAxis::WeightShift, Half = ScaleAxis::Half;
    convert_line(lut, src, frame.width, line_.data());
    for (int x = 0; x < picture_.w; ++x) {
        uint32_t v = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            uint32_t sum = Half;
            for (const ScaleAxis::Tap& tap : across_.taps(x))
                sum += ((line_[static_cast<std::size_t>(tap.index)] >> shift) & 0xff) * tap.weight;
            v |= (sum >> Shift) << shift;
        }
        out[x] = v;
    }
}

void Scaler::scale_direct(const pc::Frame& frame, uint8_t* dst, int pitch, const std::vector<uint8_t>* lines)
{
    const auto row_bytes = static_cast<std::size_t>(picture_.w) * 4;
    const auto row = [&](int y) { return dst + static_cast<std::ptrdiff_t>(y) * pitch; };
    for (int sy = 0; sy < frame.height; ++sy) {
        const auto line = static_cast<std::size_t>(sy);
        const uint8_t mark = lines ? (*lines)[line] : LineTracker::Indices;
        const int first = own_first_[line], last = own_last_[line];
        if (mark != 0) {
            line_across(frame, sy, mark == LineTracker::Indices, reinterpret_cast<uint32_t*>(row(first)));
            // The line's other rows: the one just written is still in the cache.
            for (int y = first + 1; y < last; ++y)
                std::memcpy(row(y), row(first), row_bytes);
            std::fill(written_.begin() + first, written_.begin() + last, uint8_t{1});
        }
        // The row where the line above meets this one, from the rows on either side.
        if (sy == 0 || own_last_[line - 1] == first || (mark == 0 && (*lines)[line - 1] == 0))
            continue;
        const int mixed = first - 1;
        mix_rows_256(row(mixed - 1), row(first), weight_256(down_.pair_weight(mixed)), row_bytes, row(mixed));
        written_[static_cast<std::size_t>(mixed)] = 1;
    }
}

void Scaler::scale_kept(const pc::Frame& frame, uint8_t* dst, int pitch, const std::vector<uint8_t>* lines)
{
    std::fill(kept_done_.begin(), kept_done_.end(), uint8_t{0});
    const auto row_bytes = static_cast<std::size_t>(picture_.w) * 4;
    const auto line = [&](int sy) {
        const auto y = static_cast<std::size_t>(sy);
        uint32_t* out = &kept_[y * static_cast<std::size_t>(picture_.w)];
        if (!kept_done_[y]) {
            kept_done_[y] = 1;
            line_across(frame, sy, !lines || (*lines)[y] == LineTracker::Indices, out);
        }
        return reinterpret_cast<const uint8_t*>(out);
    };
    for (int y = 0; y < picture_.h; ++y) {
        const std::span<const ScaleAxis::Tap> taps = down_.taps(y);
        // A window row is drawn again when a line it shows looks different.
        const bool wanted = !lines || std::any_of(taps.begin(), taps.end(), [&](const ScaleAxis::Tap& tap) {
            return (*lines)[static_cast<std::size_t>(tap.index)] != 0;
        });
        if (!wanted)
            continue;
        written_[static_cast<std::size_t>(y)] = 1;
        uint8_t* row = dst + static_cast<std::ptrdiff_t>(y) * pitch;
        if (taps.size() == 2)  // where two scan lines meet; the common case has its own loop
            mix_rows_256(line(taps[0].index), line(taps[1].index), weight_256(taps[0].weight), row_bytes, row);
        else
            blend_rows(taps, line, row_bytes, row);
    }
}

void Scaler::runs_of_written()
{
    for (std::size_t y = 0; y < written_.size(); ++y) {
        if (!written_[y])
            continue;
        written_[y] = 0;
        const int at = static_cast<int>(y);
        if (!runs_.empty() && runs_.back().second == at)
            ++runs_.back().second;
        else
            runs_.emplace_back(at, at + 1);
    }
}

const Scaler::Runs& Scaler::scale(const pc::Frame& frame, const PixelLayout& layout, Size picture, uint8_t* dst,
                                  int pitch, const std::vector<uint8_t>* lines)
{
    runs_.clear();
    if (picture.w <= 0 || picture.h <= 0)
        return runs_;
    fit(frame, picture);
    use_layout(layout);
    if (!nearest_) {
        if (direct_)
            scale_direct(frame, dst, pitch, lines);
        else
            scale_kept(frame, dst, pitch, lines);
        runs_of_written();
        return runs_;
    }
    int previous = -1;
    Lut lut{};
    const uint8_t* wide = nullptr;
    for (int y = 0; y < picture.h; ++y) {
        const int sy = source_of(y, frame.height, picture.h);
        const uint8_t mark = lines ? (*lines)[static_cast<std::size_t>(sy)] : LineTracker::Indices;
        if (mark == 0)
            continue;
        if (!runs_.empty() && runs_.back().second == y)
            ++runs_.back().second;
        else
            runs_.emplace_back(y, y + 1);
        if (sy != previous) {  // the rows below that show the same scan line reuse this
            previous = sy;
            line_colours(frame, sy, lut);
            wide = widened(frame, sy, mark == LineTracker::Indices);
        }
        // Converting the row again costs no more than copying the one above (both are bound by
        // the writes to the surface), and reads nothing back from it.
        convert_line(lut, wide, picture.w, reinterpret_cast<uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * pitch));
    }
    return runs_;
}

}  // namespace host::window
