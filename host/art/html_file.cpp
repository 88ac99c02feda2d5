/*
 * Builds the whole page in one string: a head whose style sheet has a text class and a background
 * class for each of the 16 palette entries, then one pre element filled cell by cell. Neighbouring
 * cells that look alike share a span, and the classes a span names are the ones written in the
 * head. Each character goes through append_escaped, so screen text cannot be read as markup.
 */
#include "host/art/html_file.h"

#include <cstdio>

#include "host/art/sauce.h"
#include "pc/cp437.h"

namespace host::art {

namespace {

// The mask keeps a component in the DAC's range of 0 to 63 before it is widened. "#rrggbb" is
// seven characters, which with the terminator fills the buffer.
std::string css_colour(pc::Rgb6 c)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", pc::to_8bit(c.r & 63), pc::to_8bit(c.g & 63), pc::to_8bit(c.b & 63));
    return text;
}

void append_escaped(std::string& out, uint8_t ch)
{
    switch (ch) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    default: pc::append_utf8(out, pc::cp437_to_unicode(ch));
    }
}

// Byte 0xFF, code page 437's no-break space, is not counted here, so it keeps its own foreground.
bool shows_no_glyph(uint8_t ch)
{
    return ch == 0x00 || ch == 0x20;
}

}  // namespace

std::string html_file(const pc::Frame& frame)
{
    const std::string title = std::string(ReleaseCredits.title) + " '" + std::string(ReleaseCredits.year.substr(2));
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                      "<meta name=\"author\" content=\""
                      + std::string(ReleaseCredits.author) + " of " + std::string(ReleaseCredits.group) + "\">\n<title>"
                      + title
                      + "</title>\n<style>\n"
                        "body { margin: 0; padding: 1em; background: "
                      + css_colour(frame.palette[0])
                      + "; }\n"
                        "pre { margin: 0; font: 16px/1 monospace; color: "
                      + css_colour(frame.palette[7]) + "; }\n";
    for (std::size_t i = 0; i < 16; ++i) {
        const std::string colour = css_colour(frame.palette[i]);
        out += ".f" + std::to_string(i) + " { color: " + colour + "; } .b" + std::to_string(i) + " { background: " + colour
               + "; }\n";
    }
    out += "</style>\n</head>\n<body>\n<pre>";
    for (int row = 0; row < frame.rows; ++row) {
        if (row > 0)
            out.push_back('\n');
        // -1 means that no span is open yet in this row.
        int fg = -1, bg = -1;
        for (int col = 0; col < frame.cols; ++col) {
            const pc::Cell& cell = frame.cell(row, col);
            // A blank shows only its background, so it joins the run before it whatever its
            // foreground.
            const int want_fg = shows_no_glyph(cell.ch) && fg >= 0 ? fg : cell.fg & 15;
            const int want_bg = cell.bg & 15;
            // With A in 7 on 0, a blank in 4 on 0 and B in 7 on 0, one span "f7 b0" covers all
            // three. A blank on background 1 would open "f7 b1".
            if (want_fg != fg || want_bg != bg) {
                if (fg >= 0)
                    out += "</span>";
                out += "<span class=\"f" + std::to_string(want_fg) + " b" + std::to_string(want_bg) + "\">";
                fg = want_fg;
                bg = want_bg;
            }
            append_escaped(out, cell.ch);
        }
        if (fg >= 0)
            out += "</span>";
    }
    out += "</pre>\n</body>\n</html>\n";
    return out;
}

}  // namespace host::art
