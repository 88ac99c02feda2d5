// The character generator: 256 glyphs of 8x16 pixels, as the VGA's font plane holds them.
//
// Loaded from a PSF1 or PSF2 console font (optionally gzip-compressed). Only 8x16 fonts fit the
// hardware cell; others are refused. Unicode tables in the file are ignored: glyph n is code n.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace pc {

struct Font {
    static constexpr int Width = 8;
    static constexpr int Height = 16;
    // glyphs[c][y]: bit 7 is the leftmost pixel.
    std::array<std::array<uint8_t, Height>, 256> glyphs{};
};

struct FontError {
    std::string message;
};

std::variant<Font, FontError> load_psf_font(const std::string& path);

}  // namespace pc
