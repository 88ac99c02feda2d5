/*
 * Turns an emulated PC frame into terminal cells, then into the escape sequences that make a
 * terminal show them. compose samples a few scan lines of each cell row and converts their
 * palettes through term_colour, which relies on nearest_xterm_256 when the terminal has 256
 * colours. render compares the result with shown_, its record of the terminal's cells, and sends
 * what differs through move_to and set_colours, which save bytes by tracking the cursor and the
 * current colours. These records advance as bytes are appended, so the output has to reach the
 * terminal whole and in order, or invalidate must come before the next render.
 */
#include "host/terminal/screen_writer.h"

#include <algorithm>
#include <array>

#include "pc/cp437.h"

namespace host::terminal {

namespace {

constexpr std::array<uint8_t, 6> CubeLevels = {0, 95, 135, 175, 215, 255};

int distance(int r1, int g1, int b1, int r2, int g2, int b2)
{
    return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

// Returns an index into CubeLevels, not a level. The strict comparison lets the lower level win a
// tie: 115 is 20 away from both 95 and 135 and gives index 1.
int nearest_level(uint8_t v)
{
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::abs(CubeLevels[static_cast<std::size_t>(i)] - v) < std::abs(CubeLevels[static_cast<std::size_t>(best)] - v))
            best = i;
    return best;
}

constexpr char32_t UpperHalf = U'\u2580';
constexpr char32_t LowerHalf = U'\u2584';
constexpr char32_t FullBlock = U'\u2588';

// These three codes have no pixels set in the PC character set, so just their background matters.
bool is_blank(uint8_t ch)
{
    return ch == 0x00 || ch == 0x20 || ch == 0xff;
}

// Digits come out lowest first and are then copied in reverse. The do loop runs at least once, so
// 0 is written as "0"; a 32-bit value needs at most 10 of the 12 places.
void append_number(std::string& out, unsigned v)
{
    char buf[12];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        out.push_back(buf[--n]);
}

// Writes SGR parameters without the introducer or the final m, so that set_colours can join two
// colours in one sequence.
void append_colour(std::string& out, bool foreground, TermColour c)
{
    out += foreground ? "38;" : "48;";
    if (c & IndexedFlag) {
        out += "5;";
        append_number(out, c & 0xff);
    } else {
        out += "2;";
        append_number(out, (c >> 16) & 0xff);
        out.push_back(';');
        append_number(out, (c >> 8) & 0xff);
        out.push_back(';');
        append_number(out, c & 0xff);
    }
}

}  // namespace

// Finds the best cube entry and the best grey separately and keeps the closer. For 100,100,100 the
// cube offers 95 in each channel, distance 75; the ramp offers 98, distance 12, so the answer is
// 232 + 9 = 241. A tie goes to the cube.
uint8_t nearest_xterm_256(uint8_t r, uint8_t g, uint8_t b)
{
    const int ri = nearest_level(r), gi = nearest_level(g), bi = nearest_level(b);
    const int cube = distance(r, g, b, CubeLevels[static_cast<std::size_t>(ri)], CubeLevels[static_cast<std::size_t>(gi)],
                              CubeLevels[static_cast<std::size_t>(bi)]);
    // The grey ramp 232-255: 8, 18, ..., 238.
    const int mean = (r + g + b) / 3;
    // Adding 5 before the division rounds to the nearest step, and the clamp keeps very dark and
    // very bright means on the ramp's 24 entries.
    const int step = std::clamp((mean - 8 + 5) / 10, 0, 23);
    const int grey = 8 + 10 * step;
    if (distance(r, g, b, grey, grey, grey) < cube)
        return static_cast<uint8_t>(232 + step);
    return static_cast<uint8_t>(16 + 36 * ri + 6 * gi + bi);
}

TermColour term_colour(pc::Rgb6 colour, ColourDepth depth)
{
    const uint8_t r = pc::to_8bit(colour.r & 63), g = pc::to_8bit(colour.g & 63), b = pc::to_8bit(colour.b & 63);
    if (depth == ColourDepth::TrueColour)
        return static_cast<TermColour>(r) << 16 | static_cast<TermColour>(g) << 8 | b;
    // The same few colours come up in every frame: remember each answer (0 means not yet).
    static std::array<uint8_t, 64 * 64 * 64> nearest{};
    // Six bits per channel make an 18-bit index, which exactly covers the table.
    uint8_t& known = nearest[static_cast<std::size_t>((colour.r & 63) << 12 | (colour.g & 63) << 6 | (colour.b & 63))];
    if (known == 0)
        known = nearest_xterm_256(r, g, b);  // never 0: the cube starts at 16
    return IndexedFlag | known;
}

TermScreen compose(const pc::Frame& frame, ColourDepth depth)
{
    TermScreen screen;
    screen.rows = frame.rows;
    screen.cols = frame.cols;
    screen.cells.resize(static_cast<std::size_t>(frame.rows * frame.cols));
    const int cell_height = frame.rows > 0 ? frame.height / frame.rows : 0;
    // The sixteen colours of one scan line as the terminal is told them.
    using Colours = std::array<TermColour, 16>;
    auto line = [&](int row, int y) {
        const auto at = static_cast<std::size_t>(row * cell_height + y * cell_height / 16);
        // A line without a palette of its own takes the palette of the whole frame.
        const pc::Palette16& palette = at < frame.line_palette.size() ? frame.line_palette[at] : frame.palette;
        Colours colours;
        for (std::size_t i = 0; i < 16; ++i)
            colours[i] = term_colour(palette[i], depth);
        return colours;
    };
    for (int row = 0; row < frame.rows; ++row) {
        // Converted once per row, since every cell in the row shares these three scan lines.
        const Colours top = line(row, 4);
        const Colours middle = line(row, 8);
        const Colours bottom = line(row, 12);
        for (int col = 0; col < frame.cols; ++col) {
            const pc::Cell& cell = frame.cell(row, col);
            const std::size_t fg = cell.fg & 15u, bg = cell.bg & 15u;
            TermCell out;
            if (is_blank(cell.ch)) {
                out = TermCell{UpperHalf, top[bg], bottom[bg]};
            } else if (cell.ch == 0xdb) {
                out = TermCell{FullBlock, middle[fg], middle[fg]};  // no gaps between lines
            } else if (cell.ch == 0xdf) {
                out = TermCell{UpperHalf, top[fg], bottom[bg]};
            } else if (cell.ch == 0xdc) {
                out = TermCell{LowerHalf, bottom[fg], top[bg]};
            } else {
                out = TermCell{pc::cp437_to_unicode(cell.ch), middle[fg], middle[bg]};
            }
            // Nothing of the glyph shows: a plain blank in the background colour.
            if (out.fg == out.bg && out.ch != FullBlock)
                out = TermCell{U' ', out.bg, out.bg};
            screen.cells[static_cast<std::size_t>(row * frame.cols + col)] = out;
        }
    }
    // The text cursor is drawn in its cell's foreground colour: where that is the background, it
    // cannot be seen (outro's first cell is made that way).
    if (frame.mode == 0x03 && frame.cursor.visible && frame.cursor.row >= 0 && frame.cursor.row < frame.rows
        && frame.cursor.col >= 0 && frame.cursor.col < frame.cols) {
        const pc::Cell& cell = frame.cell(frame.cursor.row, frame.cursor.col);
        const Colours colours = line(frame.cursor.row, 14);
        // Compared after conversion, so two palette colours that become the same terminal colour
        // also count as an invisible cursor.
        if (colours[cell.fg & 15u] != colours[cell.bg & 15u]) {
            screen.cursor_visible = true;
            screen.cursor_row = frame.cursor.row;
            screen.cursor_col = frame.cursor.col;
        }
    }
    return screen;
}

// Picks a short sequence for the move: CR or CR LF to reach column 0, a relative step to the
// right, else an absolute position. Columns 5 to 9 on one row give ESC [ 4 C. Absolute positions
// count from 1, and a column of 1 is left out.
void ScreenWriter::move_to(int row, int col, std::string& out)
{
    if (cursor_row_ == row && cursor_col_ == col)
        return;
    // The row is known even while the cursor waits to wrap at the right margin (column -1);
    // rows below it are on the screen, so a line feed never scrolls.
    if (col == 0 && cursor_row_ >= 0 && (row == cursor_row_ || row == cursor_row_ + 1)) {
        out += row == cursor_row_ ? "\r" : "\r\n";
    } else if (cursor_row_ == row && cursor_col_ >= 0 && col > cursor_col_) {
        out += "\x1b[";
        if (col - cursor_col_ > 1)
            append_number(out, static_cast<unsigned>(col - cursor_col_));
        out.push_back('C');
    } else {
        out += "\x1b[";
        append_number(out, static_cast<unsigned>(row + 1));
        if (col > 0) {
            out.push_back(';');
            append_number(out, static_cast<unsigned>(col + 1));
        }
        out.push_back('H');
    }
    cursor_row_ = row;
    cursor_col_ = col;
}

// With need_fg false the foreground is neither sent nor recorded, so fg_ still tells what the
// terminal really has. Both fields are 64 bits wide so that -1 can never equal a colour.
void ScreenWriter::set_colours(TermColour fg, TermColour bg, bool need_fg, std::string& out)
{
    const bool fg_change = need_fg && fg_ != static_cast<int64_t>(fg);
    const bool bg_change = bg_ != static_cast<int64_t>(bg);
    if (!fg_change && !bg_change)
        return;
    out += "\x1b[";
    if (fg_change) {
        append_colour(out, true, fg);
        fg_ = fg;
    }
    if (bg_change) {
        if (fg_change)
            out.push_back(';');
        append_colour(out, false, bg);
        bg_ = bg;
    }
    out.push_back('m');
}

void ScreenWriter::render(const TermScreen& screen, int term_rows, int term_cols, std::string& out)
{
    const std::size_t start = out.size();
    const bool full = !valid_ || rows_ != screen.rows || cols_ != screen.cols || term_rows_ != term_rows
                      || term_cols_ != term_cols;
    if (full) {
        // Resets the attributes, hides the cursor, drops any scroll region, homes and clears. The
        // fields set below describe the terminal after exactly these bytes, so the two must change
        // together.
        out += "\x1b[0m\x1b[?25l\x1b[r\x1b[H\x1b[2J";
        cursor_shown_ = false;
        cursor_row_ = 0;
        cursor_col_ = 0;
        fg_ = bg_ = -1;
        rows_ = screen.rows;
        cols_ = screen.cols;
        term_rows_ = term_rows;
        term_cols_ = term_cols;
        // Nothing can equal this, so every cell is drawn.
        shown_.assign(screen.cells.size(), TermCell{U'\0', IndexedFlag << 1, IndexedFlag << 1});
        valid_ = true;
    }
    // Marks the end of the clearing bytes: growth past this point means cells were drawn, and it
    // is where a cursor hide is inserted later.
    const std::size_t body = out.size();
    const int rows = std::min(screen.rows, term_rows);
    const int cols = std::min(screen.cols, term_cols);
    for (int row = 0; row < rows; ++row) {
        const auto base = static_cast<std::size_t>(row * screen.cols);
        for (int col = 0; col < cols;) {
            const TermCell& want = screen.cells[base + static_cast<std::size_t>(col)];
            if (shown_[base + static_cast<std::size_t>(col)] == want) {
                ++col;
                continue;
            }
            if (want.ch == U' ') {
                // A long run of blanks in one colour is cheaper erased than written (ECH fills
                // with the current background).
                int last_changed = col;
                // Unchanged blanks inside the run are erased along with the rest, but the run ends
                // at the last changed one. With blanks in columns 10 to 30 and changes at 10 and
                // 25, run is 16.
                for (int c = col + 1; c < cols; ++c) {
                    const TermCell& next = screen.cells[base + static_cast<std::size_t>(c)];
                    if (next.ch != U' ' || next.bg != want.bg)
                        break;
                    if (!(shown_[base + static_cast<std::size_t>(c)] == next))
                        last_changed = c;
                }
                const int run = last_changed - col + 1;
                if (run >= 12) {
                    move_to(row, col, out);
                    set_colours(want.fg, want.bg, false, out);
                    out += "\x1b[";
                    append_number(out, static_cast<unsigned>(run));
                    // ECH leaves the cursor where it is, so cursor_col_ stays at the start of the
                    // run.
                    out.push_back('X');
                    std::fill_n(shown_.begin() + static_cast<std::ptrdiff_t>(base) + col, run, want);
                    col += run;
                    continue;
                }
            }
            move_to(row, col, out);
            // A space shows no foreground, so a change of that alone costs no bytes.
            set_colours(want.fg, want.bg, want.ch != U' ', out);
            pc::append_utf8(out, want.ch);
            shown_[base + static_cast<std::size_t>(col)] = want;
            ++col;
            // At the right margin the cursor waits to wrap, on the same row.
            cursor_col_ = col < term_cols ? col : -1;
        }
    }

    // A cursor in the cropped part of the screen is treated as hidden.
    const bool want_cursor = screen.cursor_visible && screen.cursor_row < rows && screen.cursor_col < cols;
    const bool drew = out.size() != body || full;
    // Whether anything was drawn is known only now, so the hide is inserted ahead of the cell
    // output to keep the cursor from being seen jumping about.
    if (drew && cursor_shown_) {
        out.insert(body, "\x1b[?25l");
        cursor_shown_ = false;
    }
    // Drawing leaves the cursor behind the last cell written, so it has to be put back even if its
    // wanted position is the same.
    if (want_cursor && (drew || !cursor_shown_ || cursor_row_ != screen.cursor_row || cursor_col_ != screen.cursor_col)) {
        move_to(screen.cursor_row, screen.cursor_col, out);
        if (!cursor_shown_)
            out += "\x1b[?25h";
        cursor_shown_ = true;
    } else if (!want_cursor && cursor_shown_) {
        out += "\x1b[?25l";
        cursor_shown_ = false;
    }
    if (synchronized_ && out.size() != start) {
        // Inserted at start, not body, so that the clearing of a full redraw falls inside the
        // block too; whatever the caller already had in out stays before it.
        out.insert(start, "\x1b[?2026h");
        out += "\x1b[?2026l";
    }
}

}  // namespace host::terminal
