/*
 * Turns a PSF1 or PSF2 image in memory into the fixed 256-glyph, 8x16 Font, or into an error that
 * names the font. Each format's branch only fills in the same few sizes and a glyph pointer, after
 * checking them against the data. The shared tail then enforces the cell size and copies the
 * glyphs, so it relies on those checks for its bounds.
 */
#include "pc/font.h"

#include <cstring>

namespace pc {

namespace {

constexpr uint8_t Psf1Magic[2] = {0x36, 0x04};
constexpr uint8_t Psf2Magic[4] = {0x72, 0xb5, 0x4a, 0x86};

uint32_t le32(const uint8_t* p)
{
    // Built byte by byte, so neither alignment nor the host's byte order matters: 00 01 00 00
    // gives 256. Widening before the shift keeps the top byte out of a signed int's sign bit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

std::variant<Font, FontError> parse_psf_font(const uint8_t* data, std::size_t size, const std::string& name)
{
    const uint8_t* glyph_data = nullptr;
    uint32_t glyph_count = 0, height = 0, width = 0, bytes_per_glyph = 0;
    // The size test comes first, so empty data is never read.
    if (size >= 4 && std::memcmp(data, Psf1Magic, 2) == 0) {
        width = 8;
        height = data[3];
        bytes_per_glyph = height;
        glyph_count = (data[2] & 0x01) ? 512 : 256;
        glyph_data = data + 4;
        // With 256 glyphs of 16 bytes, at least 4 + 4096 = 4100 bytes are needed.
        if (size < 4 + size_t{glyph_count} * bytes_per_glyph)
            return FontError{name + ": truncated PSF1 font"};
    } else if (size >= 32 && std::memcmp(data, Psf2Magic, 4) == 0) {
        const uint32_t header_size = le32(&data[8]);
        glyph_count = le32(&data[16]);
        bytes_per_glyph = le32(&data[20]);
        height = le32(&data[24]);
        width = le32(&data[28]);
        // A header that contradicts itself is refused by its field, before its sizes are trusted.
        const uint64_t row_bytes = (uint64_t{width} + 7) / 8;
        if (header_size < 32)
            return FontError{name + ": bad PSF2 header: header size is " + std::to_string(header_size)
                             + ", at least 32 expected"};
        // Computed in 64 bits so that huge header values cannot wrap: 8x16 gives 1 * 16 = 16.
        if (bytes_per_glyph != row_bytes * height)
            return FontError{name + ": bad PSF2 header: bytes per glyph is " + std::to_string(bytes_per_glyph) + ", but "
                             + std::to_string(width) + "x" + std::to_string(height) + " glyphs take "
                             + std::to_string(row_bytes * height)};
        // The first test keeps the subtraction from wrapping below zero.
        if (header_size > size || size - header_size < uint64_t{glyph_count} * bytes_per_glyph)
            return FontError{name + ": truncated PSF2 font"};
        glyph_data = data + header_size;
    } else {
        // A PSF2 file shorter than its 32-byte header also ends here.
        return FontError{name + ": not a PSF console font"};
    }

    if (width != Font::Width || height != Font::Height || bytes_per_glyph != Font::Height)
        return FontError{name + ": font is " + std::to_string(width) + "x" + std::to_string(height)
                         + ", an 8x16 font is needed"};
    // The copy below reads exactly 256 glyphs; those past 255 in a larger font are dropped.
    if (glyph_count < 256)
        return FontError{name + ": font has fewer than 256 glyphs"};

    Font font;
    for (size_t c = 0; c < 256; ++c)
        std::memcpy(font.glyphs[c].data(), glyph_data + c * bytes_per_glyph, Font::Height);
    return font;
}

}  // namespace pc
