// The emulated screen as terminal cells, and the bytes that bring a terminal up to date with it.
//
// A cell of the PC screen is 16 scan lines tall and each line can show other colours (a raster
// bar changes colour 0 under the beam); a terminal cell has one foreground and one background.
// Cells whose pixels are all background (blanks) are drawn as an upper half block so they show
// two scan lines, lines 4 and 12 of the cell; the half block characters take the colour of the
// half they leave to the background from that half's middle line; every other cell takes its
// colours from its middle line (8).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/colour.h"
#include "pc/frame.h"

namespace host::terminal {

enum class ColourDepth : uint8_t { TrueColour, Palette256 };

// A colour as the terminal is told it: 0xRRGGBB, or an xterm 256-colour index with IndexedFlag.
using TermColour = uint32_t;
inline constexpr TermColour IndexedFlag = 1u << 24;

TermColour term_colour(pc::Rgb6 colour, ColourDepth depth);
// The nearest colour of the xterm 256-colour cube or grey ramp (16-255; 0-15 are the user's).
uint8_t nearest_xterm_256(uint8_t r, uint8_t g, uint8_t b);

struct TermCell {
    char32_t ch = U' ';
    TermColour fg = 0;
    TermColour bg = 0;
    friend bool operator==(const TermCell&, const TermCell&) = default;
};

struct TermScreen {
    int rows = 0;
    int cols = 0;
    std::vector<TermCell> cells;  // rows * cols
    bool cursor_visible = false;
    int cursor_row = 0;
    int cursor_col = 0;
    const TermCell& at(int row, int col) const { return cells[static_cast<std::size_t>(row * cols + col)]; }
};

// What the frame shows, cell for cell. Invisible detail is dropped so that it does not count as
// a change: a blank's foreground, the glyph of a character drawn in its background colour.
TermScreen compose(const pc::Frame& frame, ColourDepth depth);

class ScreenWriter {
public:
    // Appends to `out` the bytes that turn what the terminal shows into `screen`, drawn from the
    // top left corner and cropped to a terminal of term_rows x term_cols. Cells that look the
    // same as before are skipped; nothing at all is appended when nothing changed.
    void render(const TermScreen& screen, int term_rows, int term_cols, std::string& out);
    // The terminal's contents are unknown (it was resized, or someone else drew on it): the next
    // render clears it and draws everything.
    void invalidate() { valid_ = false; }
    // Wrap each update in a synchronized-update block (terminals that lack it ignore the mode).
    void set_synchronized(bool on) { synchronized_ = on; }

private:
    void move_to(int row, int col, std::string& out);
    void set_colours(TermColour fg, TermColour bg, bool need_fg, std::string& out);

    bool valid_ = false;
    bool synchronized_ = true;
    int rows_ = 0, cols_ = 0, term_rows_ = 0, term_cols_ = 0;
    std::vector<TermCell> shown_;
    // The terminal's own state as our last output left it; -1 where unknown.
    int cursor_row_ = -1, cursor_col_ = -1;
    int64_t fg_ = -1, bg_ = -1;
    bool cursor_shown_ = false;
};

}  // namespace host::terminal
