/*
 * Checks what reaches the terminal by replaying it. A frame, drawn by an emulated PC or built by
 * hand, is composed into a grid of terminal cells; the writer turns the grid into escape
 * sequences, and a small model terminal carries them out so that its cells can be compared with
 * the grid. Writer and model both remember earlier updates, so a test that renders twice must feed
 * every output to the same model in order and clear the string in between. Other tests look at the
 * composed cells or at the bytes directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal/screen_writer.h"
#include "pc/dos.h"
#include "tests/support/support.h"

namespace {

using host::terminal::ColourDepth;
using host::terminal::compose;
using host::terminal::IndexedFlag;
using host::terminal::ScreenWriter;
using host::terminal::TermCell;
using host::terminal::TermColour;
using host::terminal::TermScreen;
using testing_support::RecordingHost;
using testing_support::vga_font;

constexpr TermColour Default = 0xffffffff;

// Just enough of a terminal to replay what the writer sends: cursor moves, SGR colours, erase,
// UTF-8 text with a deferred wrap at the right margin. It notes anything it was not built for.
struct ModelTerminal {
    int rows, cols;
    std::vector<TermCell> cells;
    int row = 0, col = 0;
    // Set after a glyph lands in the last column; the cursor stays there until the next glyph.
    // This is what lets the bottom right cell be written without a scroll.
    bool wrap_pending = false;
    TermColour fg = Default, bg = Default;
    bool cursor_shown = true;
    bool scrolled = false;
    int glyphs = 0;  // characters written
    // Whatever the parser does not model lands here, and expect_shows fails if there is any, so a
    // new sequence in the writer needs support in this parser first.
    std::vector<std::string> unknown;

    ModelTerminal(int r, int c)
        : rows(r),
          cols(c),
          cells(static_cast<std::size_t>(r * c), TermCell{U' ', Default, Default})
    {
    }
    TermCell& at(int r, int c) { return cells[static_cast<std::size_t>(r * cols + c)]; }

    // Takes the wrap owed by the previous glyph before writing. In 30x80, a glyph at row 29,
    // column 79 leaves scrolled false; one more without a cursor move would set it.
    void put(char32_t ch)
    {
        ++glyphs;
        if (wrap_pending) {
            col = 0;
            wrap_pending = false;
            if (++row == rows) {
                row = rows - 1;
                scrolled = true;
            }
        }
        at(row, col) = TermCell{ch, fg, bg};
        if (col == cols - 1)
            wrap_pending = true;
        else
            ++col;
    }

    void sgr(const std::vector<long>& p)
    {
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (p[i] == 0) {
                fg = bg = Default;
            } else if ((p[i] == 38 || p[i] == 48) && i + 1 < p.size()) {
                TermColour c = Default;
                if (p[i + 1] == 2 && i + 4 < p.size()) {
                    // For 38;2;255;85;85 this gives 0xff5555. i then stops on the last parameter,
                    // and the assignment below looks back four places, or two for the indexed
                    // form, to tell foreground 38 from background 48.
                    c = static_cast<TermColour>(p[i + 2] << 16 | p[i + 3] << 8 | p[i + 4]);
                    i += 4;
                } else if (p[i + 1] == 5 && i + 2 < p.size()) {
                    c = IndexedFlag | static_cast<TermColour>(p[i + 2]);
                    i += 2;
                }
                (p[i - (c & IndexedFlag ? 2 : 4)] == 38 ? fg : bg) = c;
            } else {
                unknown.push_back("SGR " + std::to_string(p[i]));
            }
        }
    }

    // Parser state lives only in this call, so a sequence or UTF-8 character must arrive whole in
    // one string; cursor, colours and cells do carry over to the next call.
    void feed(const std::string& bytes)
    {
        for (std::size_t i = 0; i < bytes.size();) {
            const auto b = static_cast<uint8_t>(bytes[i]);
            if (b == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t j = i + 2;
                const bool priv = j < bytes.size() && bytes[j] == '?';
                if (priv)
                    ++j;
                std::vector<long> p;
                // -1 means that no digit was seen. 3;8 yields {3, 8}, and a sequence with no
                // parameters yields {-1}, which the r and m branches below test for.
                long v = -1;
                for (; j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';'); ++j) {
                    if (bytes[j] == ';') {
                        p.push_back(v < 0 ? 0 : v);
                        v = -1;
                    } else {
                        v = (v < 0 ? 0 : v) * 10 + (bytes[j] - '0');
                    }
                }
                p.push_back(v);
                const char f = bytes[j];
                // Missing, empty and zero parameters all take the default, so a bare H goes to row
                // 1, column 1, which is cell (0, 0) here.
                auto arg = [&](std::size_t k, long d) { return k < p.size() && p[k] > 0 ? p[k] : d; };
                if (priv && (f == 'h' || f == 'l')) {
                    // Mode 25 shows or hides the cursor. Mode 2026 only brackets an update and
                    // changes no cell, so it is accepted without effect.
                    if (p[0] == 25)
                        cursor_shown = f == 'h';
                    else if (p[0] != 2026)
                        unknown.push_back("mode " + std::to_string(p[0]));
                } else if (f == 'H') {
                    row = static_cast<int>(arg(0, 1)) - 1;
                    col = static_cast<int>(arg(1, 1)) - 1;
                    wrap_pending = false;
                } else if (f == 'C') {
                    col = std::min(cols - 1, col + static_cast<int>(arg(0, 1)));
                    wrap_pending = false;
                } else if (f == 'X') {
                    // Erasing neither moves the cursor nor counts as a glyph, and stops at the
                    // right margin. The blanks take the current colours, so the background has to
                    // be set first.
                    for (int k = 0; k < arg(0, 1) && col + k < cols; ++k)
                        at(row, col + k) = TermCell{U' ', fg, bg};
                } else if (f == 'J' && p[0] == 2) {
                    for (TermCell& c : cells)
                        c = TermCell{U' ', fg, bg};
                } else if (f == 'r' && p.size() == 1 && p[0] < 0) {
                    row = col = 0;  // margins back to the whole screen
                    wrap_pending = false;
                } else if (f == 'm') {
                    if (p.size() == 1 && p[0] < 0)
                        p[0] = 0;
                    sgr(p);
                } else {
                    unknown.push_back(std::string("CSI ") + f);
                }
                i = j + 1;
                continue;
            }
            if (b == '\r' || b == '\n') {
                wrap_pending = false;
                if (b == '\r')
                    col = 0;
                else if (++row == rows)
                    row = rows - 1, scrolled = true;
                ++i;
                continue;
            }
            // UTF-8
            char32_t cp = b;
            // The lead byte tells how many bytes follow and how many of its own bits count. For e2
            // 96 88, extra is 2 and the mask 0x0f: 2, then 0x96, then 0x2588, the full block.
            int extra = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : 0;
            if (extra)
                cp = b & (0x3f >> extra);
            for (int k = 1; k <= extra; ++k)
                cp = cp << 6 | (static_cast<uint8_t>(bytes[i + static_cast<std::size_t>(k)]) & 0x3f);
            i += static_cast<std::size_t>(extra) + 1;
            if (cp < 0x20)
                unknown.push_back("control " + std::to_string(cp));
            else
                put(cp);
        }
    }

    // The cell as it looks: a blank's foreground does not show.
    static TermCell look(TermCell c) { return c.ch == U' ' ? TermCell{U' ', 0, c.bg} : c; }
};

// rows and cols are the terminal's size, which may be smaller than the screen's. The ASSERT stops
// at the first wrong cell but leaves only this helper; the calling test goes on.
void expect_shows(ModelTerminal& term, const TermScreen& screen, int rows, int cols)
{
    EXPECT_TRUE(term.unknown.empty()) << testing::PrintToString(term.unknown);
    EXPECT_FALSE(term.scrolled);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            ASSERT_EQ(ModelTerminal::look(term.at(r, c)), ModelTerminal::look(screen.at(r, c)))
                << "row " << r << " col " << c;
}

// A machine in a mode, with some screen content, and its frame as the host receives it.
struct Pc {
    RecordingHost host;
    pc::Machine machine{vga_font(), host};
    // Draws through f inside the machine, then waits for a frame so that host has the result when
    // it is read. A later run carries on from the screen the former left.
    template <typename F>
    pc::Frame run(F&& f)
    {
        machine.run([&] {
            f();
            pc::current_machine().wait_for_next_frame();
            return 0;
        });
        return host.last_frame;
    }
};

// Sets the cursor for each byte itself. The bytes are the PC's own character codes, not UTF-8:
// 0xdb is the full block.
void put_text(int row, int col, const std::string& text, uint8_t attribute)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        pc::bios::set_cursor_position(row, col + static_cast<int>(i));
        pc::bios::write_char(static_cast<uint8_t>(text[i]), attribute);
    }
}

TEST(TerminalScreen, ReplayingTheOutputShowsTheFrameCellForCell)
{
    Pc pc;
    const pc::Frame frame = pc.run([] {
        pc::bios::set_video_mode(0x12);
        put_text(0, 0, "Top left", 0x0f);
        put_text(14, 30, "\xdb\xdc\xdf\xb0\xb1\xb2 \xfe", 0x0c);
        // Eight characters from column 72 end in column 79 of the last row, the cell where a wrong
        // wrap would scroll the screen.
        put_text(29, 72, "corner!!", 0x0e);
    });
    ASSERT_EQ(frame.rows, 30);
    const TermScreen screen = compose(frame, ColourDepth::TrueColour);
    EXPECT_EQ(screen.at(14, 30).ch, U'\u2588');
    EXPECT_EQ(screen.at(14, 36).ch, U' ');
    EXPECT_EQ(screen.at(14, 37).ch, U'\u25a0');
    EXPECT_EQ(screen.at(0, 0).fg, 0xffffffu);

    ScreenWriter writer;
    std::string out;
    writer.render(screen, 30, 80, out);
    ModelTerminal term(30, 80);
    term.feed(out);
    expect_shows(term, screen, 30, 80);
    EXPECT_FALSE(term.cursor_shown) << "640x480 shows no text cursor";

    out.clear();
    // The writer compares with what it sent before, so not even the synchronized-update brackets
    // may appear.
    writer.render(screen, 30, 80, out);
    EXPECT_EQ(out, "") << "an unchanged frame costs nothing";
}

TEST(TerminalScreen, APaletteChangeRewritesOnlyTheCellsWhoseColourChanged)
{
    Pc pc;
    ScreenWriter writer;
    std::string out;
    ModelTerminal term(25, 80);
    pc::Frame frame = pc.run([] {
        for (int row = 0; row < 25; ++row)
            put_text(row, 0, std::string(40, 'a'), 0x0f);  // colour 15 on 0
        put_text(3, 50, "yellow", 0x0e);
    });
    writer.render(compose(frame, ColourDepth::TrueColour), 25, 80, out);
    term.feed(out);

    frame = pc.run([] { pc::bios::set_dac_register(63, {30, 30, 30}); });  // what colour 15 shows
    const TermScreen faded = compose(frame, ColourDepth::TrueColour);
    out.clear();
    term.glyphs = 0;
    writer.render(faded, 25, 80, out);
    term.feed(out);
    expect_shows(term, faded, 25, 80);
    EXPECT_EQ(term.glyphs, 25 * 40) << "the yellow word and the blanks are left alone";
    // Six-bit 30 of 63 becomes 121 of 255, which is 0x79.
    EXPECT_EQ(term.at(0, 0).fg, 0x797979u);
    // One colour change for the whole fade step, not one per cell.
    std::size_t sgrs = 0;
    for (std::size_t at = out.find("38;2;"); at != std::string::npos; at = out.find("38;2;", at + 1))
        ++sgrs;
    EXPECT_EQ(sgrs, 1u);
}

TEST(TerminalScreen, BlanksShowTwoScanLinesOfARasterBar)
{
    pc::Frame frame;
    frame.mode = 3;
    frame.rows = 25;
    frame.cols = 80;
    frame.height = 400;
    frame.cells.assign(25 * 80, pc::Cell{0x20, 15, 0});
    frame.cells[5 * 80 + 1] = pc::Cell{0xdf, 15, 0};  // upper half block: its lower half is background
    frame.cells[5 * 80 + 2] = pc::Cell{0xdc, 15, 0};  // lower half block: its upper half is
    frame.cells[5 * 80 + 3] = pc::Cell{'A', 15, 0};
    frame.line_palette.resize(400);
    for (int y = 0; y < 400; ++y) {
        frame.line_palette[static_cast<std::size_t>(y)][0] = pc::Rgb6{static_cast<uint8_t>(y / 8), 0, 0};
        frame.line_palette[static_cast<std::size_t>(y)][15] = pc::Rgb6{63, 63, 63};
    }
    frame.palette = frame.line_palette.back();
    const auto red = [](int line) {
        return host::terminal::term_colour({static_cast<uint8_t>(line / 8), 0, 0}, ColourDepth::TrueColour);
    };

    const TermScreen screen = compose(frame, ColourDepth::TrueColour);
    const TermCell blank = screen.at(5, 0);
    EXPECT_EQ(blank, (TermCell{U'\u2580', red(84), red(92)})) << "lines 4 and 12 of row 5";
    EXPECT_EQ(screen.at(5, 1), (TermCell{U'\u2580', 0xffffff, red(92)}));
    EXPECT_EQ(screen.at(5, 2), (TermCell{U'\u2584', 0xffffff, red(84)}));
    EXPECT_EQ(screen.at(5, 3), (TermCell{U'A', 0xffffff, red(88)})) << "a glyph takes its middle line";
    // Where the two lines show one colour it is a plain blank.
    frame.line_palette.assign(400, frame.palette);
    EXPECT_EQ(compose(frame, ColourDepth::TrueColour).at(5, 0), (TermCell{U' ', red(399), red(399)}));
}

TEST(TerminalScreen, WhatIsDrawnInItsOwnBackgroundIsABlankAndShowsNoCursor)
{
    Pc pc;
    const pc::Frame frame = pc.run([] {
        put_text(0, 0, "\xdb", 0x00);  // outro's first cell: colour 0 on colour 0, the cursor on it
        put_text(0, 1, "x", 0x11);
        pc::bios::set_cursor_position(0, 0);
    });
    const TermScreen screen = compose(frame, ColourDepth::TrueColour);
    EXPECT_EQ(screen.at(0, 1).ch, U' ');
    EXPECT_FALSE(screen.cursor_visible);
    const pc::Frame visible = pc.run([] { pc::bios::set_cursor_position(2, 7); });
    const TermScreen with_cursor = compose(visible, ColourDepth::TrueColour);
    ASSERT_TRUE(with_cursor.cursor_visible);
    ScreenWriter writer;
    std::string out;
    writer.render(with_cursor, 25, 80, out);
    // Row 2, column 7 is sent one-based as 3;8, and the move has to come right before the cursor
    // is shown.
    EXPECT_NE(out.find("\x1b[3;8H\x1b[?25h"), std::string::npos) << testing::PrintToString(out);
}

TEST(TerminalScreen, TwoHundredFiftySixColoursAndCropping)
{
    Pc pc;
    const pc::Frame frame = pc.run([] {
        pc::bios::set_video_mode(0x12);
        // Attributes run from 1 to 15, never 0, so no letter vanishes into the background and each
        // of the 20 x 60 visible cells must be written as a glyph.
        for (int row = 0; row < 30; ++row)
            put_text(row, 0, std::string(80, static_cast<char>('A' + row % 26)), static_cast<uint8_t>(1 + row % 15));
    });
    const TermScreen screen = compose(frame, ColourDepth::Palette256);
    ScreenWriter writer;
    std::string out;
    writer.render(screen, 20, 60, out);
    EXPECT_EQ(out.find("38;2;"), std::string::npos);
    EXPECT_NE(out.find("38;5;"), std::string::npos);
    ModelTerminal term(20, 60);
    term.feed(out);
    expect_shows(term, screen, 20, 60);
    EXPECT_EQ(term.glyphs, 20 * 60);

    EXPECT_EQ(host::terminal::nearest_xterm_256(0, 0, 0), 16);
    EXPECT_EQ(host::terminal::nearest_xterm_256(255, 255, 255), 231);
    // Entry 248 is grey 168, off by 2; the nearest cube grey is 175, off by 5.
    EXPECT_EQ(host::terminal::nearest_xterm_256(170, 170, 170), 248);  // the grey ramp is nearer
    EXPECT_EQ(host::terminal::nearest_xterm_256(255, 85, 85), 203);
}

TEST(TerminalScreen, EachUpdateIsOneSynchronizedBlock)
{
    Pc pc;
    const TermScreen screen = compose(pc.run([] { put_text(1, 1, "hi", 0x07); }), ColourDepth::TrueColour);
    ScreenWriter writer;
    std::string out;
    writer.render(screen, 25, 80, out);
    EXPECT_EQ(out.rfind("\x1b[?2026h", 0), 0u);
    EXPECT_TRUE(out.ends_with("\x1b[?2026l"));

    // A new writer, since the first would send nothing for a screen it has already shown.
    ScreenWriter plain;
    plain.set_synchronized(false);
    out.clear();
    plain.render(screen, 25, 80, out);
    EXPECT_EQ(out.find("2026"), std::string::npos);
}

}  // namespace
