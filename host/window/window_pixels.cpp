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
enum class Store { Unaligned, Aligned, Streaming };

template <Store How>
__attribute__((target("ssse3"))) inline void store_block(__m128i* dst, __m128i v)
{
    if constexpr (How == Store::Streaming)
        _mm_stream_si128(dst, v);
    else if constexpr (How == Store::Aligned)
        _mm_store_si128(dst, v);
    else
        _mm_storeu_si128(dst, v);
}

// Sixteen indices to sixteen pixels: each of the four shuffles looks the indices up in one byte
// plane of the table, and the interleaves put the bytes of each pixel together.
template <Store How>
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
    store_block<How>(dst, _mm_unpacklo_epi16(low01, low23));
    store_block<How>(dst + 1, _mm_unpackhi_epi16(low01, low23));
    store_block<How>(dst + 2, _mm_unpacklo_epi16(high01, high23));
    store_block<How>(dst + 3, _mm_unpackhi_epi16(high01, high23));
}

// Stores that straddle two cache lines cost about twice as much, and a picture centred in a
// wider window starts on any pixel (426 of 1920 is 8 bytes past a 16-byte boundary): the first
// few pixels go one at a time, so that the blocks are stored aligned. Into a window's surface
// or a texture the stores go around the cache: nothing reads those rows back but the X server
// or the driver, and a store that misses would first fetch the line (the X server, on another
// core, has just read it), which made a picture with bars twice as dear as one without.
template <Store How>
__attribute__((target("ssse3"))) void convert_shuffled(const Lut& lut, const uint8_t* src, int n, uint32_t* out)
{
    if (n < 16) {
        convert_plain(lut, src, n, out);
        return;
    }
    __m128i planes[4];
    planes_of(lut, planes);
    int x = static_cast<int>(((16 - (reinterpret_cast<uintptr_t>(out) & 15)) & 15) / 4);
    convert_plain(lut, src, x, out);
    for (; x + 16 <= n; x += 16)
        shuffle_block<How>(planes, src + x, out + x);
    if (x < n)  // the last sixteen again, overlapping what is done
        shuffle_block<Store::Unaligned>(planes, src + n - 16, out + n - 16);
}

// The same, 32 indices a block where the processor has AVX2: the planes in both halves, each
// half doing sixteen pixels as above, then the halves' quarters put in order.
template <Store How>
__attribute__((target("avx2"))) inline void wide_block(const __m256i* planes, const uint8_t* src, uint32_t* out)
{
    const __m256i index = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)),
                                           _mm256_set1_epi8(0x0f));
    const __m256i b0 = _mm256_shuffle_epi8(planes[0], index), b1 = _mm256_shuffle_epi8(planes[1], index);
    const __m256i b2 = _mm256_shuffle_epi8(planes[2], index), b3 = _mm256_shuffle_epi8(planes[3], index);
    const __m256i low01 = _mm256_unpacklo_epi8(b0, b1), high01 = _mm256_unpackhi_epi8(b0, b1);
    const __m256i low23 = _mm256_unpacklo_epi8(b2, b3), high23 = _mm256_unpackhi_epi8(b2, b3);
    const __m256i q0 = _mm256_unpacklo_epi16(low01, low23), q1 = _mm256_unpackhi_epi16(low01, low23);
    const __m256i q2 = _mm256_unpacklo_epi16(high01, high23), q3 = _mm256_unpackhi_epi16(high01, high23);
    auto* dst = reinterpret_cast<__m256i*>(out);
    const __m256i pixels[4] = {_mm256_permute2x128_si256(q0, q1, 0x20), _mm256_permute2x128_si256(q2, q3, 0x20),
                               _mm256_permute2x128_si256(q0, q1, 0x31), _mm256_permute2x128_si256(q2, q3, 0x31)};
    for (int i = 0; i < 4; ++i) {
        if constexpr (How == Store::Streaming)
            _mm256_stream_si256(dst + i, pixels[i]);
        else if constexpr (How == Store::Aligned)
            _mm256_store_si256(dst + i, pixels[i]);
        else
            _mm256_storeu_si256(dst + i, pixels[i]);
    }
}

template <Store How>
__attribute__((target("avx2"))) void convert_wide(const Lut& lut, const uint8_t* src, int n, uint32_t* out)
{
    __m128i narrow[4];
    planes_of(lut, narrow);
    const __m256i planes[4] = {_mm256_broadcastsi128_si256(narrow[0]), _mm256_broadcastsi128_si256(narrow[1]),
                               _mm256_broadcastsi128_si256(narrow[2]), _mm256_broadcastsi128_si256(narrow[3])};
    int x = static_cast<int>(((32 - (reinterpret_cast<uintptr_t>(out) & 31)) & 31) / 4);
    convert_plain(lut, src, x, out);
    for (; x + 32 <= n; x += 32)
        wide_block<How>(planes, src + x, out + x);
    if (x < n)  // the last 32 again, overlapping what is done
        wide_block<Store::Unaligned>(planes, src + n - 32, out + n - 32);
}

// n bytes from `from` to `to` around the cache (see above), 32 bytes a store where the
// processor has AVX.
template <int Bytes>
__attribute__((target("avx"))) void stream_copy(const uint8_t* from, uint8_t* to, std::size_t n)
{
    const auto head = std::min(n, (Bytes - (reinterpret_cast<uintptr_t>(to) & (Bytes - 1))) & (Bytes - 1));
    std::memcpy(to, from, head);
    std::size_t i = head;
    if constexpr (Bytes == 32) {
        for (; i + 32 <= n; i += 32)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
    } else {
        for (; i + 16 <= n; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
    std::memcpy(to + i, from + i, n - i);
}

// Rows a and b mixed, a by `weight_a` 256ths, as mix_rows_256 does, stored around the cache:
// 32 bytes a step, in 16-bit lanes.
__attribute__((target("avx2"))) void stream_mix(const uint8_t* a, const uint8_t* b, uint32_t weight_a, uint8_t* to,
                                                std::size_t n)
{
    const auto head = std::min(n, (32 - (reinterpret_cast<uintptr_t>(to) & 31)) & 31);
    mix_rows_256(a, b, weight_a, head, to);
    const __m256i wa = _mm256_set1_epi16(static_cast<short>(weight_a)),
                  wb = _mm256_set1_epi16(static_cast<short>(256 - weight_a));
    const __m256i half = _mm256_set1_epi16(128), zero = _mm256_setzero_si256();
    std::size_t i = head;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i low =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(x, zero), wa),
                                                                _mm256_mullo_epi16(_mm256_unpacklo_epi8(y, zero), wb)),
                                               half),
                              8);
        const __m256i high =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(x, zero), wa),
                                                                _mm256_mullo_epi16(_mm256_unpackhi_epi8(y, zero), wb)),
                                               half),
                              8);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i), _mm256_packus_epi16(low, high));
    }
    mix_rows_256(a + i, b + i, weight_a, n - i, to + i);
}

bool have_avx()
{
    static const bool have = __builtin_cpu_supports("avx");
    return have;
}

bool have_avx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

bool have_ssse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

#endif

// n indices of a line to n pixels; `streamed` for rows nothing here reads back.
void convert_line(const Lut& lut, const uint8_t* src, int n, uint32_t* out, bool streamed)
{
#if defined(__x86_64__)
    if (n >= 40 && have_avx2()) {
        if (streamed)
            convert_wide<Store::Streaming>(lut, src, n, out);
        else
            convert_wide<Store::Aligned>(lut, src, n, out);
        return;
    }
    if (have_ssse3()) {
        if (streamed)
            convert_shuffled<Store::Streaming>(lut, src, n, out);
        else
            convert_shuffled<Store::Aligned>(lut, src, n, out);
        return;
    }
#endif
    (void)streamed;
    convert_plain(lut, src, n, out);
}

void copy_row(const uint8_t* from, uint8_t* to, std::size_t n)
{
#if defined(__x86_64__)
    if (have_avx())
        stream_copy<32>(from, to, n);
    else
        stream_copy<16>(from, to, n);
#else
    std::memcpy(to, from, n);
#endif
}

void mix_row(const uint8_t* a, const uint8_t* b, uint32_t weight_a, uint8_t* to, std::size_t n)
{
#if defined(__x86_64__)
    if (have_avx2()) {
        stream_mix(a, b, weight_a, to, n);
        return;
    }
#endif
    mix_rows_256(a, b, weight_a, n, to);
}

// The streamed stores are seen by others (the X server, the driver) after this.
void streamed_done()
{
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

}  // namespace

void convert_frame(const pc::Frame& frame, const PixelLayout& layout, uint8_t* dst, int pitch)
{
    for (int y = 0; y < frame.height; ++y)
        convert_line(line_lut(frame.line_palette[static_cast<std::size_t>(y)], layout),
                     &frame.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width)], frame.width,
                     reinterpret_cast<uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * pitch), true);
    streamed_done();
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
    live_words_ = (blends_.size() + 63) / 64;
    live_.assign(lines * live_words_, 0);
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
    rows_.assign(direct_ ? 2 * static_cast<std::size_t>(picture.w) : 0, 0);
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
        // Most mixed columns show one index on both sides, and so one colour, already right; the
        // others are found when the line's indices change, a bit each.
        const auto y = static_cast<std::size_t>(sy);
        uint64_t* live = live_.data() + y * live_words_;
        if (!fresh_[y] || indices_changed) {
            std::fill_n(live, live_words_, uint64_t{0});
            for (std::size_t k = 0; k < blends_.size(); ++k)
                if (((src[blends_[k].index] ^ src[blends_[k].index + 1]) & 0x0f) != 0)
                    live[k / 64] |= uint64_t{1} << (k % 64);
        }
        convert_line(lut, widened(frame, sy, indices_changed), picture_.w, out, false);
        for (std::size_t word = 0; word < live_words_; ++word)
            for (uint64_t bits = live[word]; bits != 0; bits &= bits - 1) {
                const Blend& blend = blends_[word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))];
                out[blend.x] = mix_pixel_256(lut[src[blend.index] & 0x0fu], lut[src[blend.index + 1] & 0x0fu], blend.weight);
            }
        return;
    }
    // A picture narrower than the frame: each window pixel sums what it covers.
    constexpr uint32_t Shift = ScaleAxis::WeightShift, Half = ScaleAxis::Half;
    convert_line(lut, src, frame.width, line_.data(), false);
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
    const auto width = static_cast<std::size_t>(picture_.w), row_bytes = width * 4;
    const auto row = [&](int y) { return dst + static_cast<std::ptrdiff_t>(y) * pitch; };
    // The line at hand and the one above, scaled across, in the cache: each of their rows is a
    // copy of one, and the row between them a mix of both.
    int held[2] = {-1, -1};
    const auto pixels = [&](int sy) {
        const auto slot = static_cast<std::size_t>(sy & 1);
        uint32_t* out = &rows_[slot * width];
        if (held[slot] != sy) {
            held[slot] = sy;
            line_across(frame, sy, !lines || (*lines)[static_cast<std::size_t>(sy)] == LineTracker::Indices, out);
        }
        return reinterpret_cast<const uint8_t*>(out);
    };
    for (int sy = 0; sy < frame.height; ++sy) {
        const auto line = static_cast<std::size_t>(sy);
        const bool changed = !lines || (*lines)[line] != 0;
        const int first = own_first_[line], last = own_last_[line];
        if (changed) {
            for (int y = first; y < last; ++y)
                copy_row(pixels(sy), row(y), row_bytes);
            std::fill(written_.begin() + first, written_.begin() + last, uint8_t{1});
        }
        // The row where the line above meets this one.
        if (sy == 0 || own_last_[line - 1] == first || (!changed && (*lines)[line - 1] == 0))
            continue;
        const int mixed = first - 1;
        mix_row(pixels(sy - 1), pixels(sy), weight_256(down_.pair_weight(mixed)), row(mixed), row_bytes);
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

const Scaler::Runs& Scaler::scale(const pc::Frame& frame, const PixelLayout& layout, Size picture, uint8_t* dst, int pitch,
                                  const std::vector<uint8_t>* lines)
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
        streamed_done();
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
        convert_line(lut, wide, picture.w, reinterpret_cast<uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * pitch), true);
    }
    streamed_done();
    return runs_;
}

}  // namespace host::window
