/*
 * Checks how bytes sent to DOS output become characters, colours and cursor positions. The calls
 * run on a TestPc, and the checks then read a snapshot of its screen, with rows and columns
 * counted from 0. The print helper builds a new machine per call, so bold or colour set by one
 * case cannot reach the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "pc/dos.h"
#include "tests/support/support.h"

namespace {

using testing_support::TestPc;

struct Glyph {
    uint8_t ch;
    uint8_t colour;
};

// Writes bytes through DOS standard output on the 640x480 screen; returns row 0's first cells.
std::vector<Glyph> print(const std::string& bytes, int cells = 4)
{
    TestPc t;
    t.run([&] {
        pc::bios::set_video_mode(0x12);
        pc::dos::write_stdout(bytes.data(), bytes.size());
    });
    const pc::Frame f = t.machine.snapshot();
    std::vector<Glyph> out;
    for (int c = 0; c < cells; ++c)
        out.push_back({f.cell(0, c).ch, f.cell(0, c).fg});
    return out;
}

TEST(AnsiConsole, SgrColours)
{
    struct Case {
        const char* name;
        std::string bytes;
        uint8_t colour;  // of the glyph 'x'
    };
    // Bold adds 8 to the colour index, so 1;34 gives 8 + 1 = 9. The huge number is 2^32 + 31:
    // wrapped to 32 bits it would read as 31 and give red (4) instead of 7.
    const Case cases[] = {
        {"default light grey", "x", 7},
        {"bold adds eight", "\x1b[1mx", 15},
        {"red", "\x1b[31mx", 4},
        {"bold red", "\x1b[1m\x1b[31mx", 12},
        {"yellow is brown", "\x1b[33mx", 6},
        {"blue", "\x1b[34mx", 1},
        {"magenta", "\x1b[35mx", 5},
        {"cyan", "\x1b[36mx", 3},
        {"black", "\x1b[30mx", 0},
        {"bold black is dark grey", "\x1b[1m\x1b[30mx", 8},
        {"bold survives a colour", "\x1b[1m\x1b[32m\x1b[35mx", 13},
        {"2 changes nothing", "\x1b[1m\x1b[32m\x1b[2mx", 10},
        {"0 resets colour and bold", "\x1b[1m\x1b[36m\x1b[0mx", 7},
        {"empty parameter is 0", "\x1b[1m\x1b[mx", 7},
        {"several parameters", "\x1b[1;34mx", 9},
        {"other sequences swallowed", "\x1b[2J\x1b[10;10Hx", 7},
        {"huge numbers do not wrap", "\x1b[4294967327mx", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cells = print(c.bytes, 2);
        EXPECT_EQ(cells[0].ch, 'x');
        EXPECT_EQ(cells[0].colour, c.colour);
        EXPECT_EQ(cells[1].ch, ' ') << "nothing of the sequence is drawn";
    }
}

TEST(AnsiConsole, EveryOtherByteIsAGlyph)
{
    const auto cells = print("%s%\xfe", 4);
    EXPECT_EQ(cells[0].ch, '%');
    EXPECT_EQ(cells[1].ch, 's');
    EXPECT_EQ(cells[2].ch, '%');
    EXPECT_EQ(cells[3].ch, 0xfe);
}

TEST(AnsiConsole, WrapsAfterColumn80AndScrollsAtTheBottom)
{
    TestPc t;
    t.run([&] {
        pc::bios::set_video_mode(0x12);
        std::string text = "top\r\n";
        // The text is on row 1 after "top"; 28 of these 29 breaks reach row 29 and the last
        // scrolls "top" away. The 80 letters fill row 29, and the wrap scrolls them up to row 28.
        for (int row = 1; row < 30; ++row)
            text += "\r\n";
        text += std::string(80, 'a') + "b";  // row 30 full, then one more
        pc::dos::write_stdout(text.data(), text.size());
    });
    const pc::Frame f = t.machine.snapshot();
    EXPECT_NE(f.cell(0, 0).ch, 't') << "the top row scrolled away";
    EXPECT_EQ(f.cell(28, 79).ch, 'a');
    EXPECT_EQ(f.cell(29, 0).ch, 'b');
    EXPECT_EQ(f.cursor.row, 29);
    EXPECT_EQ(f.cursor.col, 1);
}

TEST(AnsiConsole, DisplayStringStopsAtDollarAndIsRecorded)
{
    TestPc t;
    t.run([&] {
        pc::bios::set_video_mode(0x03);
        pc::dos::display_string("hi\r\n there$not this");
    });
    EXPECT_EQ(t.machine.display_output(), "hi\r\n there");
    const pc::Frame f = t.machine.snapshot();
    EXPECT_EQ(f.cell(0, 1).ch, 'i');
    // The second line begins with a blank, so the t is in column 1 and six characters leave the
    // cursor in column 6.
    EXPECT_EQ(f.cell(1, 1).ch, 't');
    EXPECT_EQ(f.cell(1, 1).fg, 7);
    EXPECT_EQ(f.cursor.row, 1);
    EXPECT_EQ(f.cursor.col, 6);
}

TEST(AnsiConsole, BareLineFeedKeepsTheColumn)
{
    TestPc t;
    t.run([&] {
        pc::bios::set_video_mode(0x03);
        pc::dos::display_string("ab\ncd$");
    });
    const pc::Frame f = t.machine.snapshot();
    // After "ab" the cursor is in column 2, and the line feed changes only the row; this is why
    // reader::print_ansi sends a CR too.
    EXPECT_EQ(f.cell(1, 2).ch, 'c');
}

}  // namespace
