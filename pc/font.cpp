#include "pc/font.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

namespace pc {

namespace {

constexpr uint8_t Psf1Magic[2] = {0x36, 0x04};
constexpr uint8_t Psf2Magic[4] = {0x72, 0xb5, 0x4a, 0x86};

uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

std::variant<Font, FontError> load_psf_font(const std::string& path)
{
    // gzopen reads plain files as they are, so one path covers .psf and .psf.gz.
    std::unique_ptr<gzFile_s, decltype(&gzclose)> file(gzopen(path.c_str(), "rb"), &gzclose);
    if (!file)
        return FontError{path + ": cannot open font file"};

    std::vector<uint8_t> data;
    std::array<uint8_t, 16384> chunk{};
    for (;;) {
        const int n = gzread(file.get(), chunk.data(), static_cast<unsigned>(chunk.size()));
        if (n < 0)
            return FontError{path + ": cannot read font file"};
        if (n == 0)
            break;
        data.insert(data.end(), chunk.begin(), chunk.begin() + n);
        if (data.size() > (1u << 22))
            return FontError{path + ": too large to be a console font"};
    }

    const uint8_t* glyph_data = nullptr;
    uint32_t glyph_count = 0, height = 0, width = 0, bytes_per_glyph = 0;
    if (data.size() >= 4 && std::memcmp(data.data(), Psf1Magic, 2) == 0) {
        width = 8;
        height = data[3];
        bytes_per_glyph = height;
        glyph_count = (data[2] & 0x01) ? 512 : 256;
        glyph_data = data.data() + 4;
        if (data.size() < 4 + size_t{glyph_count} * bytes_per_glyph)
            return FontError{path + ": truncated PSF1 font"};
    } else if (data.size() >= 32 && std::memcmp(data.data(), Psf2Magic, 4) == 0) {
        const uint32_t header_size = le32(&data[8]);
        glyph_count = le32(&data[16]);
        bytes_per_glyph = le32(&data[20]);
        height = le32(&data[24]);
        width = le32(&data[28]);
        if (header_size > data.size() || bytes_per_glyph > 4096 || glyph_count > 65536
            || data.size() - header_size < uint64_t{glyph_count} * bytes_per_glyph)
            return FontError{path + ": truncated PSF2 font"};
        glyph_data = data.data() + header_size;
    } else {
        return FontError{path + ": not a PSF console font"};
    }

    if (width != Font::Width || height != Font::Height || bytes_per_glyph != Font::Height)
        return FontError{path + ": font is " + std::to_string(width) + "x" + std::to_string(height)
                         + ", an 8x16 font is needed"};
    if (glyph_count < 256)
        return FontError{path + ": font has fewer than 256 glyphs"};

    Font font;
    for (size_t c = 0; c < 256; ++c)
        std::memcpy(font.glyphs[c].data(), glyph_data + c * bytes_per_glyph, Font::Height);
    return font;
}

}  // namespace pc
