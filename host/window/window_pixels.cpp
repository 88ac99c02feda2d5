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

// A weight (ScaleAxis's units) in the 128ths the window mixes by: the vector loops' multiply-add
// takes weights below 128, and a 128th is finer than a level of the 6-bit palette.
uint32_t weight_128(uint32_t weight)
{
    return (weight + (ScaleAxis::WeightOne >> 8)) >> (ScaleAxis::WeightShift - 7);
}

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

// n window pixels each mixed from two frame pixels by weights in 128ths (see mixed_block), two
// bytes at a time in the halves of each pixel, rounded as the vector loops round.
void mixed_plain(const Lut& lut, const uint8_t* pairs, const uint8_t* weights, int n, uint32_t* out)
{
    for (int x = 0; x < n; ++x) {
        const uint32_t p = lut[pairs[x] & 0x0f], q = lut[pairs[x] >> 4];
        const uint32_t wp = weights[2 * x], wq = weights[2 * x + 1];
        const uint32_t even = ((p & 0x00ff00ffu) * wp + (q & 0x00ff00ffu) * wq + 0x00400040u) >> 7;
        const uint32_t odd = (((p >> 8) & 0x00ff00ffu) * wp + ((q >> 8) & 0x00ff00ffu) * wq + 0x00400040u) << 1;
        out[x] = (even & 0x00ff00ffu) | (odd & 0xff00ff00u);
    }
}

// n bytes of rows a and b mixed, a by `weight_a` 128ths and b by the rest, rounded as the vector
// loops round.
void mix_bytes_128(const uint8_t* a, const uint8_t* b, uint32_t weight_a, std::size_t n, uint8_t* to)
{
    for (std::size_t i = 0; i < n; ++i)
        to[i] = static_cast<uint8_t>((a[i] * weight_a + b[i] * (128 - weight_a) + 64) >> 7);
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

// Bit k set where byte k of every colour is the same (the alpha byte, always): mixing that plane
// changes nothing.
int uniform_planes(const Lut& lut)
{
    int uniform = 0;
    for (int k = 0; k < 4; ++k) {
        const uint32_t byte = (lut[0] >> (8 * k)) & 0xff;
        if (std::all_of(lut.begin(), lut.end(), [&](uint32_t c) { return ((c >> (8 * k)) & 0xff) == byte; }))
            uniform |= 1 << k;
    }
    return uniform;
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

// Sixteen pixels from their bytes in four planes: the interleaves put the bytes of each pixel
// together.
template <Store How>
__attribute__((target("ssse3"))) inline void store_planes(__m128i b0, __m128i b1, __m128i b2, __m128i b3, uint32_t* out)
{
    const __m128i low01 = _mm_unpacklo_epi8(b0, b1), high01 = _mm_unpackhi_epi8(b0, b1);
    const __m128i low23 = _mm_unpacklo_epi8(b2, b3), high23 = _mm_unpackhi_epi8(b2, b3);
    auto* dst = reinterpret_cast<__m128i*>(out);
    store_block<How>(dst, _mm_unpacklo_epi16(low01, low23));
    store_block<How>(dst + 1, _mm_unpackhi_epi16(low01, low23));
    store_block<How>(dst + 2, _mm_unpacklo_epi16(high01, high23));
    store_block<How>(dst + 3, _mm_unpackhi_epi16(high01, high23));
}

// Sixteen indices to sixteen pixels: each of the four shuffles looks the indices up in one byte
// plane of the table.
template <Store How>
__attribute__((target("ssse3"))) inline void shuffle_block(const __m128i* planes, const uint8_t* src, uint32_t* out)
{
    const __m128i index = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), _mm_set1_epi8(0x0f));
    store_planes<How>(_mm_shuffle_epi8(planes[0], index), _mm_shuffle_epi8(planes[1], index),
                      _mm_shuffle_epi8(planes[2], index), _mm_shuffle_epi8(planes[3], index), out);
}

// Sixteen window pixels each mixed from two frame pixels, `pairs` their indices (the first's in
// the low four bits, the second's in the high) and `weights` the first's and the second's weight
// in 128ths, interleaved: each plane's bytes of both looked up, paired, and summed by their
// weights in one multiply-add, rounded in one more.
template <Store How>
__attribute__((target("ssse3"))) inline void mixed_block(const __m128i* planes, int uniform, const uint8_t* pairs,
                                                         const uint8_t* weights, uint32_t* out)
{
    const __m128i low4 = _mm_set1_epi8(0x0f), round = _mm_set1_epi16(256);
    const __m128i both = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs));
    const __m128i a = _mm_and_si128(both, low4), b = _mm_and_si128(_mm_srli_epi16(both, 4), low4);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xffff) {  // one index each side of every column
        store_planes<How>(_mm_shuffle_epi8(planes[0], a), _mm_shuffle_epi8(planes[1], a), _mm_shuffle_epi8(planes[2], a),
                          _mm_shuffle_epi8(planes[3], a), out);
        return;
    }
    const __m128i w_low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
    const __m128i w_high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 16));
    __m128i mixed[4];
    for (int k = 0; k < 4; ++k) {
        if (uniform & (1 << k)) {
            mixed[k] = planes[k];
            continue;
        }
        const __m128i pa = _mm_shuffle_epi8(planes[k], a), pb = _mm_shuffle_epi8(planes[k], b);
        const __m128i low = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(pa, pb), w_low), round);
        const __m128i high = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(pa, pb), w_high), round);
        mixed[k] = _mm_packus_epi16(low, high);
    }
    store_planes<How>(mixed[0], mixed[1], mixed[2], mixed[3], out);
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

template <Store How>
__attribute__((target("ssse3"))) void mix_shuffled(const Lut& lut, const uint8_t* pairs, const uint8_t* weights,
                                                   int n, uint32_t* out)
{
    if (n < 16) {
        mixed_plain(lut, pairs, weights, n, out);
        return;
    }
    __m128i planes[4];
    planes_of(lut, planes);
    const int uniform = uniform_planes(lut);
    // The first pixels up to the aligned ones as one block more, overlapping them.
    int x = static_cast<int>(((16 - (reinterpret_cast<uintptr_t>(out) & 15)) & 15) / 4);
    if (x != 0)
        mixed_block<Store::Unaligned>(planes, uniform, pairs, weights, out);
    for (; x + 16 <= n; x += 16)
        mixed_block<How>(planes, uniform, pairs + x, weights + 2 * x, out + x);
    if (x < n) {  // the last sixteen again, overlapping what is done
        const int last = n - 16;
        mixed_block<Store::Unaligned>(planes, uniform, pairs + last, weights + 2 * last, out + last);
    }
}

// The same, 32 indices a block where the processor has AVX2: the planes in both halves, each
// half doing sixteen pixels as above, then the halves' quarters put in order.
template <Store How>
__attribute__((target("avx2"))) inline void store_wide_planes(__m256i b0, __m256i b1, __m256i b2, __m256i b3,
                                                              uint32_t* out)
{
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
__attribute__((target("avx2"))) inline void wide_block(const __m256i* planes, const uint8_t* src, uint32_t* out)
{
    const __m256i index = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)),
                                           _mm256_set1_epi8(0x0f));
    store_wide_planes<How>(_mm256_shuffle_epi8(planes[0], index), _mm256_shuffle_epi8(planes[1], index),
                           _mm256_shuffle_epi8(planes[2], index), _mm256_shuffle_epi8(planes[3], index), out);
}

// mixed_block's 32 at a time.
template <Store How>
__attribute__((target("avx2"))) inline void wide_mixed_block(const __m256i* planes, int uniform, const uint8_t* pairs,
                                                             const uint8_t* weights, uint32_t* out)
{
    const __m256i low4 = _mm256_set1_epi8(0x0f), round = _mm256_set1_epi16(256);
    const __m256i both = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs));
    const __m256i a = _mm256_and_si256(both, low4), b = _mm256_and_si256(_mm256_srli_epi16(both, 4), low4);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)) == -1) {  // one index each side of every column
        store_wide_planes<How>(_mm256_shuffle_epi8(planes[0], a), _mm256_shuffle_epi8(planes[1], a),
                               _mm256_shuffle_epi8(planes[2], a), _mm256_shuffle_epi8(planes[3], a), out);
        return;
    }
    // The weights of columns 0-7 and 16-23 meet their pixels in the low unpack, 8-15 and 24-31 in
    // the high one.
    const auto half = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + at)); };
    const __m256i w_low = _mm256_inserti128_si256(_mm256_castsi128_si256(half(0)), half(32), 1);
    const __m256i w_high = _mm256_inserti128_si256(_mm256_castsi128_si256(half(16)), half(48), 1);
    __m256i mixed[4];
    for (int k = 0; k < 4; ++k) {
        if (uniform & (1 << k)) {
            mixed[k] = planes[k];
            continue;
        }
        const __m256i pa = _mm256_shuffle_epi8(planes[k], a), pb = _mm256_shuffle_epi8(planes[k], b);
        const __m256i low = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(pa, pb), w_low), round);
        const __m256i high = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(pa, pb), w_high), round);
        mixed[k] = _mm256_packus_epi16(low, high);
    }
    store_wide_planes<How>(mixed[0], mixed[1], mixed[2], mixed[3], out);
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

template <Store How>
__attribute__((target("avx2"))) void mix_wide(const Lut& lut, const uint8_t* pairs, const uint8_t* weights, int n,
                                              uint32_t* out)
{
    __m128i narrow[4];
    planes_of(lut, narrow);
    const __m256i planes[4] = {_mm256_broadcastsi128_si256(narrow[0]), _mm256_broadcastsi128_si256(narrow[1]),
                               _mm256_broadcastsi128_si256(narrow[2]), _mm256_broadcastsi128_si256(narrow[3])};
    const int uniform = uniform_planes(lut);
    // The first pixels up to the aligned ones as one block more, overlapping them.
    int x = static_cast<int>(((32 - (reinterpret_cast<uintptr_t>(out) & 31)) & 31) / 4);
    if (x != 0)
        wide_mixed_block<Store::Unaligned>(planes, uniform, pairs, weights, out);
    for (; x + 32 <= n; x += 32)
        wide_mixed_block<How>(planes, uniform, pairs + x, weights + 2 * x, out + x);
    if (x < n) {  // the last 32 again, overlapping what is done
        const int last = n - 32;
        wide_mixed_block<Store::Unaligned>(planes, uniform, pairs + last, weights + 2 * last, out + last);
    }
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
        // Four stores a step: the loop's own count and jump cost as much as a store.
        for (; i + 128 <= n; i += 128)
            for (std::size_t k = 0; k < 128; k += 32)
                _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i + k),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + k)));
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

// Rows a and b mixed, a by `weight_a` 128ths (1 to 127) and b by the rest, stored around the
// cache, as the columns are: each byte of a beside b's in 16-bit lanes, one multiply-add by the
// pair of weights, one rounding multiply, 32 bytes a step.
__attribute__((target("avx2"))) void stream_mix(const uint8_t* a, const uint8_t* b, uint32_t weight_a, uint8_t* to,
                                                std::size_t n)
{
    const auto head = std::min(n, (32 - (reinterpret_cast<uintptr_t>(to) & 31)) & 31);
    mix_bytes_128(a, b, weight_a, head, to);
    const __m256i weights = _mm256_set1_epi16(static_cast<short>(weight_a | (128 - weight_a) << 8));
    const __m256i round = _mm256_set1_epi16(256);
    std::size_t i = head;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i low = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(x, y), weights), round);
        const __m256i high = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(x, y), weights), round);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i), _mm256_packus_epi16(low, high));
    }
    mix_bytes_128(a + i, b + i, weight_a, n - i, to + i);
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

// convert_line for window pixels mixed from two frame pixels each (mixed_plain), into a row held
// in the cache.
void mix_line(const Lut& lut, const uint8_t* pairs, const uint8_t* weights, int n, uint32_t* out)
{
#if defined(__x86_64__)
    if (n >= 40 && have_avx2()) {
        mix_wide<Store::Aligned>(lut, pairs, weights, n, out);
        return;
    }
    if (have_ssse3()) {
        mix_shuffled<Store::Aligned>(lut, pairs, weights, n, out);
        return;
    }
#endif
    mixed_plain(lut, pairs, weights, n, out);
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

// Rows a and b mixed, a by `weight` (ScaleAxis's units) and b by the rest, in 128ths as the
// columns are mixed; a weight that rounds to all of one row copies it.
void mix_row(const uint8_t* a, const uint8_t* b, uint32_t weight, uint8_t* to, std::size_t n)
{
    const uint32_t weight_a = weight_128(weight);
    if (weight_a == 0 || weight_a == 128) {
        copy_row(weight_a ? a : b, to, n);
        return;
    }
#if defined(__x86_64__)
    if (have_avx2()) {
        stream_mix(a, b, weight_a, to, n);
        return;
    }
#endif
    mix_bytes_128(a, b, weight_a, n, to);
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
    columns_.resize(static_cast<std::size_t>(picture.w));
    // Whole multiples both ways give every window pixel one frame pixel: the sharp picture is
    // the nearest one, which costs less.
    nearest_ = rule_ == ScaleRule::Nearest || (picture.w % frame.width == 0 && picture.h % frame.height == 0);
    mixed_columns_ = false;
    kept_.clear();
    kept_.shrink_to_fit();
    if (nearest_) {
        for (int x = 0; x < picture.w; ++x)
            columns_[static_cast<std::size_t>(x)] = source_of(x, frame.width, picture.w);
        wide_.assign(lines * static_cast<std::size_t>(picture.w), 0);
        return;
    }
    across_.build(frame.width, picture.w, rule_);
    down_.build(frame.height, picture.h, rule_);
    line_.assign(static_cast<std::size_t>(frame.width), 0);
    // An enlargement: each window column takes one frame pixel or two neighbours, weighed in
    // 128ths (weight_128). A column that rounds to one pixel takes it alone.
    seconds_.assign(across_.pairs() ? static_cast<std::size_t>(picture.w) : 0, 0);
    column_weights_.assign(2 * seconds_.size(), 64);
    for (int x = 0; x < picture.w && across_.pairs(); ++x) {
        const auto at = static_cast<std::size_t>(x);
        const int first = across_.pair_index(x);
        const uint32_t weight = weight_128(across_.pair_weight(x));
        columns_[at] = weight == 0 ? first + 1 : first;
        seconds_[at] = columns_[at];
        if (weight != 0 && weight != 128) {
            seconds_[at] = first + 1;
            column_weights_[2 * at] = static_cast<uint8_t>(weight);
            column_weights_[2 * at + 1] = static_cast<uint8_t>(128 - weight);
            mixed_columns_ = true;
        }
    }
    wide_.assign(lines * static_cast<std::size_t>(picture.w), 0);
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
    if (picture_.w == frame.width && !mixed_columns_)  // one window column per frame pixel
        return src;
    const auto width = static_cast<std::size_t>(picture_.w);
    uint8_t* wide = &wide_[y * width];
    if (!fresh_[y] || indices_changed) {
        if (mixed_columns_) {
            for (std::size_t x = 0; x < width; ++x)
                wide[x] = static_cast<uint8_t>((src[columns_[x]] & 0x0f) | src[seconds_[x]] << 4);
        } else {
            for (std::size_t x = 0; x < width; ++x)
                wide[x] = src[columns_[x]];
        }
        fresh_[y] = 1;
    }
    return wide;
}

void Scaler::line_across(const pc::Frame& frame, int sy, bool indices_changed, uint32_t* out)
{
    Lut lut{};
    line_colours(frame, sy, lut);
    if (across_.pairs()) {
        const uint8_t* wide = widened(frame, sy, indices_changed);
        if (mixed_columns_)
            mix_line(lut, wide, column_weights_.data(), picture_.w, out);
        else
            convert_line(lut, wide, picture_.w, out, false);
        return;
    }
    const uint8_t* src = &frame.pixels[static_cast<std::size_t>(sy) * static_cast<std::size_t>(frame.width)];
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
        mix_row(pixels(sy - 1), pixels(sy), down_.pair_weight(mixed), row(mixed), row_bytes);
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
