// The character generator: 256 glyphs of 8x16 pixels, as the VGA's font plane holds them.
//
// Loaded from a PSF1 or PSF2 console font (optionally gzip-compressed). Only 8x16 fonts fit the
// hardware cell; others are refused. Unicode tables in the file are ignored: glyph n is code n.
#pragma once

#include <array>
#include <cstddef>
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

// Reads a PSF font from a file (plain or gzip). Errors name the file.
std::variant<Font, FontError> load_psf_font(const std::string& path);
// Parses a PSF font already in memory; `name` starts every error message.
std::variant<Font, FontError> parse_psf_font(const uint8_t* data, std::size_t size, const std::string& name);

}  // namespace pc
