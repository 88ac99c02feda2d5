// The viewer's console layer, run on a fresh machine per test.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pc/dac.h"
#include "pc/dos.h"
#include "pc/keys.h"
#include "reader/console.h"
#include "tests/support/support.h"

namespace {

using namespace reader;
using testing_support::TestPc;

// An unknown name records a failure but does not stop the test: EXPECT lets the function go on,
// and value_or then hands back a default Key instead of throwing.
pc::Key key(const char* name)
{
    const auto k = pc::key_by_name(name);
    EXPECT_TRUE(k.has_value()) << name;
    return k.value_or(pc::Key{});
}

// The release follows the press at once, so no key is still held when the next one goes down.
// Several calls in a row queue keys in the order typed.
void press(pc::Machine& m, const char* name)
{
    m.key_press(key(name));
    m.key_release(key(name));
}

// Runs code on the console of a fresh machine, in 640x480 unless told otherwise.
struct ConsolePc : TestPc {
    // The mode set happens inside the run, after start_console and before the body, so f starts
    // with the state the mode set leaves. With graphics false the machine stays in its start-up
    // text mode. The result is passed on for tests that check how the program ended.
    pc::RunResult console(const std::function<void()>& f, bool graphics = true)
    {
        return run([&] {
            start_console();
            if (graphics)
                set_video_mode(Graphics640x480);
            f();
        });
    }
    // Console positions count from 1 and Frame::cell from 0, so the subtraction lets tests use the
    // same numbers as set_text_position. This reads the last snapshot, not the live machine: call
    // look() first.
    const pc::Cell& cell(int row, int column) { return frame.cell(row - 1, column - 1); }
    void look() { frame = machine.snapshot(); }
    pc::Frame frame;
};

// Red takes the lowest byte and blue the highest of the three: {63, 0, 42} becomes 0x3f + (0x00 <<
// 8) + (0x2a << 16) = 0x2a003f. Swapped components would pass with greys, so the first two checks
// use unequal ones.
TEST(ReaderConsole, ColourValuesPackRedGreenBlue)
{
    EXPECT_EQ(colour_value(PaletteColour{1, 2, 3}), 0x030201);
    EXPECT_EQ(colour_value(PaletteColour{63, 0, 42}), 0x2a003f);
    EXPECT_EQ(grey_level(1), 0x010101);
    EXPECT_EQ(grey_level(63), 0x3f3f3f);
}

// One run carries the whole sequence because the steps build on each other: the refused modes need
// a mode already set, and the restore needs a cursor shape and a colour that were changed before
// it.
TEST(ReaderConsole, VideoModeSetAndRestore)
{
    ConsolePc pc;
    pc.run([&] {
        // This has to come before start_console, which notes the shape to bring back later. The
        // value differs from the usual 0x0d0e, so restoring a fixed default would fail the test.
        pc::bios::set_cursor_shape(0x0b0c);
        start_console();
        // The return value is the number of text rows: 480 lines in cells 16 high give 30. A
        // refused mode returns 0 instead.
        EXPECT_EQ(set_video_mode(Graphics640x480), 30);
        EXPECT_EQ(pc::bios::get_video_mode(), 0x12);
        EXPECT_EQ(get_text_colour(), 15);
        EXPECT_EQ(get_background(), 0);
        EXPECT_EQ(get_text_position(), (TextPosition{1, 1}));
        EXPECT_EQ(pc.machine.dac().registers(), pc::standard_dac());
        for (const int bad : {0x55, 300, -2}) {
            SCOPED_TRACE(bad);
            EXPECT_EQ(set_video_mode(bad), 0);
            EXPECT_EQ(pc::bios::get_video_mode(), 0x12) << "a refused mode leaves the screen as it was";
        }
        // Entry 7 is darkened first, otherwise the last check could not tell reloaded colours from
        // untouched ones.
        remap_palette(7, grey_level(1));
        EXPECT_EQ(set_video_mode(StartupMode), 25);
        EXPECT_EQ(pc::bios::get_video_mode(), 0x03);
        EXPECT_EQ(pc::bios::get_cursor_shape(), 0x0b0c) << "the shape found at start";
        EXPECT_EQ(pc.machine.dac().registers()[7], (pc::Rgb6{42, 42, 42})) << "standard colours again";
    });
}

// A colour index is not a DAC entry: the attribute palette register for the index names the entry.
// Index 7 leads to entry 7, but index 6 leads to 0x14 and index 8 to 0x38, so the table covers
// both kinds.
TEST(ReaderConsole, RemapPaletteGoesThroughTheAttributeRegisterToTheDac)
{
    struct Case {
        int index;
        uint8_t dac;
        ColourValue standard;
    };
    const Case cases[] = {
        {0, 0x00, 0x000000}, {6, 0x14, 0x00152a},  {7, 0x07, 0x2a2a2a},
        {8, 0x38, 0x151515}, {12, 0x3c, 0x15153f}, {15, 0x3f, 0x3f3f3f},
    };
    // Each case gets a fresh machine, so the previous colour is the standard one and the list of
    // DAC writes holds only this case's steps.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ConsolePc pc;
        pc.console([&] {
            EXPECT_EQ(remap_palette(c.index, colour_value({1, 2, 3})), c.standard) << "returns the previous colour";
            EXPECT_EQ(pc.machine.dac().registers()[c.dac], (pc::Rgb6{1, 2, 3}));
            // The second call must return what the first one stored, packed as 0x030201, which
            // shows that the previous colour is not taken from a table of standard colours.
            EXPECT_EQ(remap_palette(c.index, grey_level(9)), 0x030201);
        });
        // One write for each of the two calls; the mode set made earlier by console() adds none to
        // this list.
        ASSERT_EQ(pc.host.dac_writes.size(), 2u);
        EXPECT_EQ(pc.host.dac_writes[0].index, c.dac);
    }
    ConsolePc pc;
    pc.console([&] {
        // Register 3 is pointed at entry 0x2a beforehand. A fixed index-to-entry table would write
        // some other entry and leave 0x2a as it was.
        pc::bios::set_palette_register(3, 0x2a);
        remap_palette(3, grey_level(5));
        EXPECT_EQ(pc.machine.dac().registers()[0x2a], (pc::Rgb6{5, 5, 5})) << "the register is read, not assumed";
    });
}

// No mode is set here, so the text mode's own registers are used. The last check shows that
// changing a colour does not switch the mode.
TEST(ReaderConsole, RemapPaletteWorksInTheStartUpTextMode)
{
    ConsolePc pc;
    pc.console([&] { EXPECT_EQ(remap_palette(7, grey_level(1)), 0x2a2a2a); }, false);
    EXPECT_EQ(pc.machine.dac().registers()[7], (pc::Rgb6{1, 1, 1}));
    EXPECT_EQ(pc.machine.video().mode(), 0x03);
}

// A component may be 0 to 63, so 0x40 (64) is tried in red, green and blue in turn, followed by a
// bit above the three bytes and a negative value. Refusal gives -1, which no packed colour can
// equal, and must leave both the write list and the DAC unchanged.
TEST(ReaderConsole, RemapPaletteRefusesWhatIsNoColourIndexOrValue)
{
    struct Case {
        int index;
        ColourValue colour;
    };
    const Case cases[] = {{16, 0}, {-1, 0}, {1, 0x000040}, {1, 0x004000}, {1, 0x400000}, {1, 0x01000000}, {1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.colour);
        ConsolePc pc;
        pc.console([&] { EXPECT_EQ(remap_palette(c.index, c.colour), -1); });
        EXPECT_TRUE(pc.host.dac_writes.empty());
        EXPECT_EQ(pc.machine.dac().registers(), pc::standard_dac());
    }
}

// Each call waits for a retrace, so 64 calls take 64 frames: about 1068 ms at 59.94 Hz and 913 ms
// at 70.087 Hz. Fades rely on this for their speed, as they have no other delay. The tolerance is
// one frame because the first call may start anywhere within a frame.
TEST(ReaderConsole, EachPaletteChangeLandsAtTheNextVerticalRetrace)
{
    struct Case {
        bool graphics;
        uint32_t retrace_line;
        double frame_ms;
    };
    for (const Case& c : {Case{true, pc::GraphicsModeTiming.vretrace_start_line, 1000 / 59.94},
                          Case{false, pc::TextModeTiming.vretrace_start_line, 1000 / 70.087}}) {
        SCOPED_TRACE(c.graphics);
        ConsolePc pc;
        int64_t start = 0, end = 0;
        pc.console(
            [&] {
                // The clock is read inside the body, so the time taken by the console start and
                // the mode set is not counted.
                start = pc.machine.now_ns();
                for (int level = 0; level < 64; ++level)
                    remap_palette(1, grey_level(level));
                end = pc.machine.now_ns();
            },
            c.graphics);
        ASSERT_EQ(pc.host.dac_writes.size(), 64u);
        for (std::size_t i = 0; i < 64; ++i) {
            EXPECT_EQ(pc.host.dac_writes[i].line, c.retrace_line) << i;
            if (i > 0) {
                EXPECT_EQ(pc.host.dac_writes[i].frame, pc.host.dac_writes[i - 1].frame + 1) << "one step per frame";
            }
        }
        EXPECT_NEAR(static_cast<double>(end - start) / 1e6, 64 * c.frame_ms, c.frame_ms);
    }
}

// The console keeps the background as a value of its own, apart from the colour that index 0 has
// in the DAC. The steps drive the two apart and check which one each call compares, returns and
// changes.
TEST(ReaderConsole, SetBackgroundLeavesTheCurrentValueAlone)
{
    ConsolePc pc;
    pc.console([&] {
        // This changes index 0 without the background value knowing. That value is still 0, so
        // set_background(0) sees no change and writes nothing: the single write counted below is
        // this one.
        remap_palette(0, grey_level(1));
        EXPECT_EQ(set_background(0), 0);
        EXPECT_EQ(pc.machine.dac().registers()[0], (pc::Rgb6{1, 1, 1})) << "index 0 as remap_palette left it";
        EXPECT_EQ(pc.host.dac_writes.size(), 1u);

        // A new value is written to index 0, and the return is the old background value 0, not the
        // grey 1 that index 0 was showing.
        EXPECT_EQ(set_background(grey_level(20)), 0);
        EXPECT_EQ(pc.machine.dac().registers()[0], (pc::Rgb6{20, 20, 20}));
        remap_palette(0, grey_level(5));
        EXPECT_EQ(get_background(), grey_level(20)) << "the value, not index 0's colour";
        // Red is 64 here, one above the range. The refusal must leave the stored value at grey 20,
        // which the next successful call then returns.
        EXPECT_EQ(set_background(0x40), -1);
        EXPECT_EQ(get_background(), grey_level(20));
        // Now 0 differs from the stored grey 20, so it is written and replaces the grey 5 that
        // remap_palette left in index 0.
        EXPECT_EQ(set_background(0), grey_level(20));
        EXPECT_EQ(pc.machine.dac().registers()[0], (pc::Rgb6{0, 0, 0}));
    });
}

TEST(ReaderConsole, TextColourAbove15Means15)
{
    ConsolePc pc;
    pc.console([&] {
        struct Case {
            int set;
            int previous;
            int now;
        };
        // The cases form a chain: each previous value is what the case before left, starting from
        // 15 after the mode set. The case after 16 expects 15 back, so the limited value is
        // stored, not the one passed in.
        for (const Case& c : {Case{9, 15, 9}, Case{0, 9, 0}, Case{16, 0, 15}, Case{200, 15, 15}, Case{4, 15, 4}}) {
            SCOPED_TRACE(c.set);
            EXPECT_EQ(set_text_colour(c.set), c.previous);
            EXPECT_EQ(get_text_colour(), c.now);
        }
    });
}

TEST(ReaderConsole, TextPositionClampsIntoTheGrid)
{
    ConsolePc pc;
    pc.console([&] {
        struct Case {
            TextPosition set, now;
        };
        // Holds the position as limited, not as asked for: after {31, 81} the next call must
        // return {30, 80}. Row and column are limited separately, so {-5, 40} becomes {1, 40} and
        // keeps its column.
        TextPosition previous{1, 1};
        for (const Case& c : {Case{{13, 31}, {13, 31}}, Case{{0, 0}, {1, 1}}, Case{{31, 81}, {30, 80}},
                              Case{{-5, 40}, {1, 40}}, Case{{30, 1}, {30, 1}}}) {
            EXPECT_EQ(set_text_position(c.set.row, c.set.column), previous);
            EXPECT_EQ(get_text_position(), c.now);
            previous = c.now;
        }
    });
}

// write_text and print_ansi place glyphs, wrap and scroll alike.
TEST(ReaderConsole, LineFeedsWrapAndScrollForBothWriters)
{
    // One glyph expected at a position counted from 1. Cells not listed are not checked, so a case
    // names those that tell a right result from a wrong one.
    struct Placed {
        int row, column;
        char ch;
    };
    struct Case {
        const char* name;
        TextPosition start;
        std::string text;
        std::vector<Placed> glyphs;
        TextPosition end;
    };
    // In the last-row wrap, X fills (30,80), the scroll lifts it to row 29, and Y lands at (30,1),
    // leaving the position at (30,2). CR moves without erasing, so y stays in column 5 while z
    // goes to column 1. In the format case all ten bytes take a column each, ending at column 11.
    const Case cases[] = {
        {"LF goes to column 1 of the next row",
         {3, 10},
         "ab\ncd",
         {{3, 10, 'a'}, {3, 11, 'b'}, {4, 1, 'c'}, {4, 2, 'd'}},
         {4, 3}},
        {"CR goes to column 1", {5, 4}, "xy\rz", {{5, 1, 'z'}, {5, 5, 'y'}}, {5, 2}},
        {"wraps after column 80", {7, 79}, "PQR", {{7, 79, 'P'}, {7, 80, 'Q'}, {8, 1, 'R'}}, {8, 2}},
        {"LF on row 30 scrolls",
         {30, 1},
         "END\nNEW",
         {{29, 1, 'E'}, {29, 3, 'D'}, {30, 1, 'N'}, {30, 3, 'W'}, {30, 4, ' '}},
         {30, 4}},
        {"wrap on row 30 scrolls", {30, 80}, "XY", {{29, 80, 'X'}, {30, 1, 'Y'}, {30, 2, ' '}}, {30, 2}},
        {"no byte is a format",
         {2, 1},
         "100%d%s%%n",
         {{2, 4, '%'}, {2, 5, 'd'}, {2, 8, '%'}, {2, 9, '%'}, {2, 10, 'n'}},
         {2, 11}},
    };
    using Writer = void (*)(const char*);
    // Both functions have the same signature, so one table serves for both, each case on a fresh
    // machine.
    const std::pair<const char*, Writer> writers[] = {{"write_text", &write_text}, {"print_ansi", &print_ansi}};
    for (const auto& [writer_name, writer] : writers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(writer_name) + ": " + c.name);
            ConsolePc pc;
            // A structured binding by name: clang 14 takes none into a lambda.
            const Writer write_with = writer;
            pc.console([&] {
                // TOP in row 1 is a marker: it is still there at the end unless the screen
                // scrolled.
                set_text_position(1, 1);
                write_text("TOP");
                set_text_position(c.start.row, c.start.column);
                write_with(c.text.c_str());
                EXPECT_EQ(get_text_position(), c.end);
            });
            pc.look();
            for (const Placed& g : c.glyphs)
                EXPECT_EQ(pc.cell(g.row, g.column).ch, static_cast<uint8_t>(g.ch)) << g.row << "," << g.column;
            // This works because every case that starts on row 30 scrolls and no other does. A
            // case that reaches the bottom from a higher row would need its own flag.
            const bool scrolled = c.start.row == 30;
            EXPECT_EQ(pc.cell(1, 1).ch, scrolled ? ' ' : 'T') << "row 1 scrolled away only after row 30";
        }
    }
}

TEST(ReaderConsole, WriteTextDrawsInTheTextColourOverIndexZero)
{
    ConsolePc pc;
    pc.console([&] {
        set_text_colour(11);
        set_text_position(2, 1);
        // The second byte is above 7Fh and negative where char is signed. It must still reach the
        // screen as glyph 0xfe.
        write_text("A\xfe");
        // A line feed on the last row scrolls the text from row 2 to row 1 and brings in an empty
        // row at the bottom, so both can be checked in one frame.
        set_text_position(30, 1);
        write_text("\n");
    });
    pc.look();  // scrolled up by one row
    EXPECT_EQ(pc.cell(1, 1), (pc::Cell{'A', 11, 0}));
    EXPECT_EQ(pc.cell(1, 2), (pc::Cell{0xfe, 11, 0}));
    // Counts the pixels of the A in the 8x16 cell at the top left. More than 10 shows that a glyph
    // was really drawn, without fixing its shape.
    int lit = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            const uint8_t p = pc.frame.pixels[static_cast<std::size_t>(y * 640 + x)];
            EXPECT_TRUE(p == 0 || p == 11);
            lit += p == 11;
        }
        for (int x = 0; x < 640; ++x)
            EXPECT_EQ(pc.frame.pixels[static_cast<std::size_t>((29 * 16 + y) * 640 + x)], 0) << "scrolled-in row is index 0";
    }
    EXPECT_GT(lit, 10);
}

// ANSI and PC colours number red and blue the other way round: 31 gives colour 4 and 34 gives 1.
// Bold adds 8 and stays on across a colour change, so e, set to black while bold, is 8. Code 2
// does not take bold away, as d shows; code 0 does, and returns to colour 7.
TEST(ReaderConsole, PrintAnsiColoursAndFollowsTheTextPosition)
{
    ConsolePc pc;
    pc.console([&] {
        // The escape sequences take up no columns: twelve glyphs from column 5 end at column 16,
        // so W belongs in column 17.
        set_text_position(2, 5);
        print_ansi(
            "a\x1b[31mb\x1b[1mc\x1b[2md\x1b[30me\x1b[0mf\x1b[33mg\x1b[34mh\x1b[35mi\x1b[36mj\x1b[37mk\x1b[32ml\x1b[0m");
        write_text("W");
    });
    pc.look();
    const std::string glyphs = "abcdefghijkl";
    const uint8_t colours[] = {7, 4, 12, 12, 8, 7, 6, 1, 5, 3, 7, 2};
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        EXPECT_EQ(pc.cell(2, 5 + static_cast<int>(i)), (pc::Cell{static_cast<uint8_t>(glyphs[i]), colours[i], 0}))
            << glyphs[i];
    EXPECT_EQ(pc.cell(2, 17).ch, 'W') << "write_text goes on where print_ansi ended";
}

// In a graphics mode the call is refused with -1 and the shape stays as it was. In text mode it
// returns the shape it replaces, which lets a caller hide the cursor and put it back.
TEST(ReaderConsole, TextCursorOnlyInTextModes)
{
    ConsolePc pc;
    pc.console([&] {
        EXPECT_EQ(set_text_cursor(HiddenCursorShape), -1);
        EXPECT_EQ(pc::bios::get_cursor_shape(), 0x0d0e);
    });
    ConsolePc text;
    text.console(
        [&] {
            EXPECT_EQ(set_text_cursor(HiddenCursorShape), 0x0d0e);
            // The snapshot is taken inside the run because the next call makes the cursor visible
            // again.
            text.look();
            EXPECT_FALSE(text.frame.cursor.visible);
            EXPECT_EQ(set_text_cursor(0x0d0e), HiddenCursorShape);
        },
        false);
}

// An extended key takes two reads, 0 and then the scan code, and between them key_waiting still
// reports a key. A caller that stops after the 0 leaves the second code for the next reader.
TEST(ReaderConsole, ExtendedKeysGiveZeroThenTheirScanCode)
{
    ConsolePc pc;
    pc.console([&] {
        EXPECT_EQ(key_waiting(), 0);
        press(pc.machine, "Up");
        EXPECT_EQ(key_waiting(), KeyWaiting);
        EXPECT_EQ(key_waiting(), KeyWaiting) << "consumes nothing";
        EXPECT_EQ(read_key(), 0);
        EXPECT_EQ(key_waiting(), KeyWaiting) << "the second code is waiting";
        EXPECT_EQ(read_key(), 72);
        EXPECT_EQ(key_waiting(), 0);
        for (const char* name : {"a", "Down", "Enter", "F1", "Esc", "Space"})
            press(pc.machine, name);
        std::vector<int> codes;
        // Six keys give eight codes, since Down and F1 count twice. The loop must read exactly
        // that many: a ninth read would find no key typed.
        for (int i = 0; i < 8; ++i)
            codes.push_back(read_key());
        EXPECT_EQ(codes, (std::vector<int>{'a', 0, 80, 13, 0, 59, 27, 32}));
    });
}

// Both break keys are tried with both calls, as polling must end the program just as waiting does.
TEST(ReaderConsole, BreakKeysEndTheProgramAtAKeyWait)
{
    for (const char* name : {"Ctrl+C", "Ctrl+Break"}) {
        for (const bool polling : {true, false}) {
            SCOPED_TRACE(testing::Message() << name << (polling ? " key_waiting" : " read_key"));
            ConsolePc pc;
            // Stays false only if the call never returns to the body, which shows that the run
            // ends inside key_waiting or read_key.
            bool went_on = false;
            const pc::RunResult result = pc.console([&] {
                press(pc.machine, name);
                if (polling)
                    key_waiting();
                else
                    read_key();
                went_on = true;
            });
            EXPECT_EQ(result.end, pc::RunResult::End::Break);
            EXPECT_EQ(result.status, 130);
            EXPECT_FALSE(went_on);
            EXPECT_EQ(pc.machine.video().mode(), 0x12) << "no closing step";
        }
    }
}

}  // namespace
