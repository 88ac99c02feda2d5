/*
 * Writes the header, palette, font and cells in the order an XBin reader expects, then the SAUCE
 * record. The header's flags announce the palette and font blocks, so flags and blocks must change
 * together.
 */
#include "host/art/xbin_file.h"

#include "host/art/sauce.h"

namespace host::art {

namespace {

constexpr uint8_t HasPalette = 1u << 0, HasFont = 1u << 1, NonBlink = 1u << 3;

void put_le16(std::string& out, int v)
{
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}

}  // namespace

std::string xbin_file(const pc::Frame& frame, const pc::Font& font)
{
    std::string out = "XBIN\x1a";
    put_le16(out, frame.cols);
    put_le16(out, frame.rows);
    out.push_back(static_cast<char>(pc::Font::Height));
    out.push_back(static_cast<char>(HasPalette | HasFont | NonBlink));
    // Components stay 6-bit, as XBin stores them, three bytes to a colour.
    for (const pc::Rgb6& c : frame.palette)
        for (const uint8_t v : {c.r, c.g, c.b})
            out.push_back(static_cast<char>(v & 63));
    for (const auto& glyph : font.glyphs)
        out.append(reinterpret_cast<const char*>(glyph.data()), glyph.size());
    for (const pc::Cell& cell : frame.cells) {
        out.push_back(static_cast<char>(cell.ch));
        // Background in the high four bits: 14 on 1 becomes 0x1E.
        out.push_back(static_cast<char>((cell.bg & 15) << 4 | (cell.fg & 15)));
    }
    append_sauce(out, screen_sauce(frame, sauce::XBin, 0));
    return out;
}

}  // namespace host::art
