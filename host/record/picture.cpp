#include "host/record/picture.h"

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

void frame_packed_rgb(const pc::Frame& frame, bool bgr, uint8_t* out, std::ptrdiff_t stride)
{
    const int r_at = bgr ? 2 : 0, b_at = 2 - r_at;
    for (int y = 0; y < frame.height; ++y, out += stride) {
        // Each colour as four bytes, so that a pixel is one store: the fourth byte lands where
        // the next pixel goes and is overwritten by it; the last pixel is stored as three.
        uint32_t colours[16];
        for (std::size_t i = 0; i < 16; ++i) {
            const pc::Rgb6 c = frame.line_palette[static_cast<std::size_t>(y)][i];
            uint8_t bytes[4] = {};
            bytes[r_at] = pc::to_8bit(c.r);
            bytes[1] = pc::to_8bit(c.g);
            bytes[b_at] = pc::to_8bit(c.b);
            std::memcpy(&colours[i], bytes, 4);
        }
        const uint8_t* pixels = &frame.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width)];
        uint8_t* at = out;
        for (int x = 0; x + 1 < frame.width; ++x, at += 3)
            std::memcpy(at, &colours[pixels[x] & 0x0fu], 4);
        if (frame.width > 0)
            std::memcpy(at, &colours[pixels[frame.width - 1] & 0x0fu], 3);
    }
}

}  // namespace host::record
