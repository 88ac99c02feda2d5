// A colour as the VGA DAC holds it: three 6-bit intensities.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

struct Rgb6 {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Rgb6&, const Rgb6&) = default;
};

// 6-bit to 8-bit the way most capture tools do it: replicate the top bits into the bottom so
// 63 maps to 255 and 0 to 0.
constexpr uint8_t to_8bit(uint8_t v6)
{
    return static_cast<uint8_t>((v6 << 2) | (v6 >> 4));
}

using Palette16 = std::array<Rgb6, 16>;

}  // namespace pc
