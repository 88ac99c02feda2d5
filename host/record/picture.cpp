#include "host/record/picture.h"

#include <array>
#include <numeric>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace host::record {

std::pair<int, int> four_three_pixel_aspect(int width, int height)
{
    // A pixel is (4 / width) : (3 / height) of the picture, that is 4 * height : 3 * width.
    const int num = 4 * height;
    const int den = 3 * width;
    const int g = std::gcd(num, den);
    return {num / g, den / g};
}

namespace {

// One line's 16 colours as three tables of 16 bytes, one for each byte of a pixel in the order
// it is written (red first for RGB24, blue first for BGR24).
using LineColours = std::array<std::array<uint8_t, 16>, 3>;

LineColours line_colours(const pc::Palette16& palette, bool bgr)
{
    LineColours colours{};
    const std::size_t r_at = bgr ? 2 : 0, b_at = 2 - r_at;
    for (std::size_t i = 0; i < 16; ++i) {
        colours[r_at][i] = pc::to_8bit(palette[i].r);
        colours[1][i] = pc::to_8bit(palette[i].g);
        colours[b_at][i] = pc::to_8bit(palette[i].b);
    }
    return colours;
}

void line_packed_rgb(const uint8_t* pixels, int from, int width, const LineColours& colours, uint8_t* out)
{
    for (int x = from; x < width; ++x) {
        const std::size_t index = pixels[x] & 0x0fu;
        uint8_t* at = out + 3 * static_cast<std::ptrdiff_t>(x);
        at[0] = colours[0][index];
        at[1] = colours[1][index];
        at[2] = colours[2][index];
    }
}

#if defined(__x86_64__) || defined(__i386__)

// Byte j of 16 pixels' 48 output bytes is byte j % 3 of pixel j / 3. For each of the three
// 16-byte thirds of the output and each byte of a pixel: where in the 16 looked-up bytes each
// output byte comes from, or 0x80 (which the shuffle turns into a zero) where another byte of a
// pixel goes.
constexpr std::array<std::array<uint8_t, 16>, 9> InterleaveMasks = [] {
    std::array<std::array<uint8_t, 16>, 9> masks{};
    for (std::size_t third = 0; third < 3; ++third)
        for (std::size_t byte = 0; byte < 3; ++byte)
            for (std::size_t i = 0; i < 16; ++i) {
                const std::size_t j = 16 * third + i;
                masks[3 * third + byte][i] = j % 3 == byte ? static_cast<uint8_t>(j / 3) : uint8_t{0x80};
            }
    return masks;
}();

// Sixteen pixels at a time: each colour index looks up its three bytes with one shuffle of a
// 16-byte table each (the indices are four bits, the table's size), then nine shuffles put them
// in pixel order. Pixels left over at the end go one by one.
__attribute__((target("ssse3"))) void line_packed_rgb_ssse3(const uint8_t* pixels, int width,
                                                             const LineColours& colours, uint8_t* out)
{
    const auto load = [](const std::array<uint8_t, 16>& bytes) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
    };
    const __m128i low_nibble = _mm_set1_epi8(0x0f);
    const __m128i tables[3] = {load(colours[0]), load(colours[1]), load(colours[2])};
    __m128i masks[9];
    for (std::size_t i = 0; i < 9; ++i)
        masks[i] = load(InterleaveMasks[i]);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i indices = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x)), low_nibble);
        const __m128i bytes[3] = {_mm_shuffle_epi8(tables[0], indices), _mm_shuffle_epi8(tables[1], indices),
                                  _mm_shuffle_epi8(tables[2], indices)};
        auto* at = reinterpret_cast<__m128i*>(out + 3 * static_cast<std::ptrdiff_t>(x));
        for (std::size_t third = 0; third < 3; ++third) {
            const __m128i part = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(bytes[0], masks[3 * third]),
                                                           _mm_shuffle_epi8(bytes[1], masks[3 * third + 1])),
                                              _mm_shuffle_epi8(bytes[2], masks[3 * third + 2]));
            _mm_storeu_si128(at + third, part);
        }
    }
    line_packed_rgb(pixels, x, width, colours, out);
}

#endif

}  // namespace

void frame_packed_rgb(const pc::Frame& frame, bool bgr, uint8_t* out, std::ptrdiff_t stride)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
#endif
    for (int y = 0; y < frame.height; ++y, out += stride) {
        const LineColours colours = line_colours(frame.line_palette[static_cast<std::size_t>(y)], bgr);
        const uint8_t* pixels = &frame.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width)];
#if defined(__x86_64__) || defined(__i386__)
        if (ssse3) {
            line_packed_rgb_ssse3(pixels, frame.width, colours, out);
            continue;
        }
#endif
        line_packed_rgb(pixels, 0, frame.width, colours, out);
    }
}

}  // namespace host::record
