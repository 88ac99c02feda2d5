/*
 * Checks the emulated VGA from both ends: what a program reads and writes through ports, BIOS
 * calls and video memory, and what picture comes out. Program code runs inside TestPc::run, where
 * polling input status 1 moves machine time on, and the polling helpers find a retrace or a given
 * blank by its edge. Pictures come from the host, which is handed a frame as each retrace starts,
 * or from a snapshot taken at any moment. A test that changes a frame midway must therefore wait
 * for the next retrace before it looks at last_frame.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "pc/dos.h"
#include "tests/support/support.h"

namespace {

using pc::Port;
using testing_support::TestPc;

constexpr uint8_t Retrace = pc::input_status::VerticalRetrace;
constexpr uint8_t Blank = pc::input_status::DisplayDisabled;

// Waits for the bit to rise, not just to be set: called during a retrace, it first sits that one
// out and returns at the start of the next. Both loops end only because port reads move the
// machine's clock on.
void wait_retrace_start()
{
    while (pc::inp(Port::InputStatus1) & Retrace) {
    }
    while (!(pc::inp(Port::InputStatus1) & Retrace)) {
    }
}

// Polls to the start of the n-th horizontal blank from here.
void wait_blanks(int n)
{
    for (int i = 0; i < n; ++i) {
        while (pc::inp(Port::InputStatus1) & Blank) {
        }
        while (!(pc::inp(Port::InputStatus1) & Blank)) {
        }
    }
}

// What a program sees polling input status 1 from one retrace to the next.
struct FrameCount {
    int blanks_begun = 0;
    int64_t frame_ns = 0;
    int64_t retrace_ns = 0;
};

// Compares each poll with the one before, so the times are exact to about one poll. It returns at
// the start of a retrace, so a second call passes over a whole frame before it counts.
FrameCount count_one_frame(pc::Machine& m)
{
    wait_retrace_start();
    const int64_t start = m.now_ns();
    FrameCount count;
    // The wait ended inside a retrace, which lies in the vertical blank, so both start true;
    // otherwise the first poll would count a blank that had begun earlier.
    bool in_retrace = true, in_blank = true;
    for (;;) {
        const uint8_t s = pc::inp(Port::InputStatus1);
        if (in_retrace && !(s & Retrace))
            count.retrace_ns = m.now_ns() - start;
        if (!in_retrace && (s & Retrace))
            break;
        if (!in_blank && (s & Blank))
            ++count.blanks_begun;
        in_retrace = s & Retrace;
        in_blank = s & Blank;
    }
    count.frame_ns = m.now_ns() - start;
    return count;
}

TEST(VgaTiming, BlanksAndRetraceOverAWholeFrame)
{
    struct Case {
        uint8_t mode;
        int displayed_lines;
        double frame_hz;
        double retrace_lines;
        double line_us;
    };
    // A line lasts its dots over the dot clock in MHz: 900 / 28.322 is 31.78 us, so a retrace of
    // two lines is expected to last 63.6 us.
    for (const Case& c : {Case{0x03, 400, 70.087, 2, 900 / 28.322}, Case{0x12, 480, 59.94, 2, 800 / 25.175}}) {
        SCOPED_TRACE(c.mode);
        TestPc t;
        t.run([&] {
            pc::bios::set_video_mode(c.mode);
            count_one_frame(t.machine);
            const FrameCount f = count_one_frame(t.machine);
            // Every displayed line has one horizontal blank; the last leads into the vertical blank.
            EXPECT_EQ(f.blanks_begun, c.displayed_lines);
            EXPECT_NEAR(1e9 / static_cast<double>(f.frame_ns), c.frame_hz, 0.02);
            EXPECT_NEAR(static_cast<double>(f.retrace_ns) / 1000.0, c.retrace_lines * c.line_us, 1.5);
        });
    }
}

TEST(VgaTiming, HandsEachFrameOverAtTheStartOfItsRetrace)
{
    TestPc t;
    std::vector<uint32_t> lines_at_hand_over;
    t.host.on_frame = [&](pc::Machine& m, const pc::Frame&) { lines_at_hand_over.push_back(m.beam().line); };
    t.run([&] {
        for (int i = 0; i < 5; ++i)
            wait_retrace_start();
    });
    // Each wait returns just after a retrace began, so five waits see five hand-overs and no
    // sixth; frames are numbered from 1.
    ASSERT_EQ(t.host.frame_count, 5u);
    EXPECT_EQ(t.host.last_frame.number, 5u);
    for (uint32_t line : lines_at_hand_over)
        EXPECT_EQ(line, 412u);
}

// Polls at uneven gaps for three frames and holds every read against the status worked out
// from the beam's position at that moment.
TEST(VgaTiming, StatusReadsMatchTheBeamAtEveryMoment)
{
    for (const uint8_t mode : {pc::TextMode, pc::GraphicsMode}) {
        SCOPED_TRACE(static_cast<int>(mode));
        TestPc t;
        int reads = 0, mismatches = 0;
        t.run([&] {
            pc::bios::set_video_mode(mode);
            const pc::ModeTiming& timing = t.machine.video().timing();
            const uint64_t end = t.machine.frame_number() + 3;
            while (t.machine.frame_number() < end) {
                const pc::BeamPosition at = t.machine.beam();
                // The beam is sampled before the read, so the read has to answer for the moment it
                // starts at, not for the time it takes.
                const uint8_t expected = pc::input_status_at(timing, at);
                const uint8_t got = pc::inp(Port::InputStatus1);
                if (got != expected && mismatches++ == 0)
                    ADD_FAILURE() << "line " << at.line << " dot " << at.dot << ": read " << int{got} << ", expected "
                                  << int{expected};
                // Other port accesses in between move the next read off the 1 us grid of polls.
                for (int gap = reads++ % 7; gap > 0; --gap)
                    pc::outp(uint16_t{0x80}, 0);
            }
        });
        EXPECT_EQ(mismatches, 0);
        // The gaps run from 0 to 6, so seven reads come with 21 other accesses, and this bound
        // still means over five reads a line.
        EXPECT_GT(reads, 9'000);  // a few thousand a frame
    }
}

TEST(VgaRendering, ADacWriteInABlankShowsFromTheNextLineOn)
{
    TestPc t;
    t.run([&] {
        wait_retrace_start();
        // Count 100 horizontal blanks: we are then in the blank after line 99.
        wait_blanks(100);
        pc::outp(Port::DacWriteIndex, 0);
        pc::outp(Port::DacData, 63);
        pc::outp(Port::DacData, 0);
        pc::outp(Port::DacData, 0);
        wait_retrace_start();
    });
    const pc::Frame& f = t.host.last_frame;
    for (int line = 0; line < f.height; ++line) {
        const pc::Rgb6 expected = line < 100 ? pc::Rgb6{0, 0, 0} : pc::Rgb6{63, 0, 0};
        ASSERT_EQ(f.line_palette[static_cast<size_t>(line)][0], expected) << "line " << line;
    }
    EXPECT_EQ(f.rgb_at(0, 99), (pc::Rgb6{0, 0, 0}));
    EXPECT_EQ(f.rgb_at(0, 100), (pc::Rgb6{63, 0, 0}));
    ASSERT_FALSE(t.host.dac_writes.empty());
    EXPECT_EQ(t.host.dac_writes.back().line, 99u);
}

TEST(VgaRendering, BiosPaletteChangesShowFromTheNextLineOn)
{
    TestPc t;
    t.run([&] {
        wait_retrace_start();
        wait_blanks(50);
        pc::bios::set_dac_register(0, {0, 0, 63});  // in the blank after line 49
        wait_blanks(50);
        pc::bios::set_palette_register(0, 0x3f);  // after line 99: colour 0 shows DAC 63
        wait_retrace_start();
    });
    const pc::Frame& f = t.host.last_frame;
    for (const auto& [line, colour] :
         {std::pair{49, pc::Rgb6{0, 0, 0}}, std::pair{50, pc::Rgb6{0, 0, 63}}, std::pair{99, pc::Rgb6{0, 0, 63}},
          std::pair{100, pc::Rgb6{63, 63, 63}}, std::pair{399, pc::Rgb6{63, 63, 63}}})
        EXPECT_EQ(f.line_palette[static_cast<size_t>(line)][0], colour) << "line " << line;
}

TEST(VgaModes, ModeSetLoadsTheStandardColours)
{
    const pc::Palette16 standard = {{{0, 0, 0},
                                     {0, 0, 42},
                                     {0, 42, 0},
                                     {0, 42, 42},
                                     {42, 0, 0},
                                     {42, 0, 42},
                                     {42, 21, 0},
                                     {42, 42, 42},
                                     {21, 21, 21},
                                     {21, 21, 63},
                                     {21, 63, 21},
                                     {21, 63, 63},
                                     {63, 21, 21},
                                     {63, 21, 63},
                                     {63, 63, 21},
                                     {63, 63, 63}}};
    for (uint8_t mode : {uint8_t{0x03}, uint8_t{0x12}}) {
        SCOPED_TRACE(mode);
        TestPc t;
        t.run([&] {
            // Spoils both steps of colour 6 first: its palette register, and DAC 20 (14h), which
            // that register points to by default. Without this the check could pass in mode 03h,
            // the mode already set, even if nothing were loaded.
            pc::bios::set_dac_register(20, {1, 2, 3});
            pc::bios::set_palette_register(6, 0);
            ASSERT_TRUE(pc::bios::set_video_mode(mode));
            EXPECT_EQ(pc::bios::get_palette_register(6), 0x14);
            EXPECT_EQ(t.machine.video().resolve_palette(t.machine.dac().registers()), standard);
            for (int i = 64; i < 256; ++i)
                EXPECT_EQ(t.machine.dac().registers()[static_cast<size_t>(i)], (pc::Rgb6{}));
            EXPECT_EQ(pc::bios::get_cursor_position(), (std::pair{0, 0}));
        });
    }
}

TEST(VgaModes, UnknownModeIsRefusedAndChangesNothing)
{
    TestPc t;
    t.run([&] {
        EXPECT_FALSE(pc::bios::set_video_mode(0x13));
        EXPECT_EQ(pc::bios::get_video_mode(), 0x03);
    });
    // The machine comes up in mode 03h without a mode set on the host's list, so an empty list
    // means that the refused call reported nothing either.
    EXPECT_TRUE(t.host.mode_sets.empty());
}

TEST(VgaModes, ReportedTextRows)
{
    TestPc t;
    t.run([&] {
        EXPECT_EQ(pc::bios::text_rows(), 25);
        EXPECT_EQ(pc::peek(0x40, 0x84), 24);
        pc::bios::set_video_mode(0x12);
        EXPECT_EQ(pc::bios::text_rows(), 30);
    });
}

// Pixel columns 0-8 of one glyph row of cell (0, 0).
std::vector<uint8_t> cell_row(const pc::Frame& f, int line)
{
    // The line counts from the top of the frame, so lower rows work too: 2 * 16 + 5 = 37 is glyph
    // row 5 of text row 2.
    const auto* p = &f.pixels[static_cast<size_t>(line * f.width)];
    return {p, p + 9};
}

// The VGA repeats the eighth column in the ninth for codes C0h to DFh only; B0h and E0h lie on
// either side. DFh is in the block, but as the upper half block it is dark at glyph row 8, so its
// ninth column is dark as well.
TEST(VgaText, NinthColumnRepeatsOnlyTheLineDrawingBlock)
{
    struct Case {
        uint8_t ch;
        bool ninth_lit;
    };
    // Glyph row 8 goes through the middle of the box-drawing bars.
    for (const Case& c : {Case{0xc4, true}, Case{0xdb, true}, Case{0xdf, false}, Case{0xb0, false}, Case{0xe0, false}}) {
        SCOPED_TRACE(static_cast<int>(c.ch));
        TestPc t;
        t.run([&] {
            pc::bios::set_cursor_shape(pc::CursorHidden);
            const uint8_t cell[2] = {c.ch, 0x1e};
            pc::copy_to_far(0xb800, 0, cell, 2);
        });
        const pc::Frame f = t.machine.snapshot();
        const auto row = cell_row(f, 8);
        const bool eighth_lit = row[7] == 0x0e;
        EXPECT_EQ(row[8] == 0x0e, c.ninth_lit && eighth_lit);
        if (!c.ninth_lit) {
            EXPECT_EQ(row[8], 0x01);
        }
    }
}

TEST(VgaText, CursorIsDrawnInTheCellsForegroundAndBlinks)
{
    TestPc t;
    pc::Frame on, off;
    t.host.on_frame = [&](pc::Machine&, const pc::Frame& f) {
        if (f.number == 3)
            on = f;
        if (f.number == 17)
            off = f;
    };
    t.run([&] {
        pc::bios::set_video_mode(0x03);
        // A space has no lit pixels, so colour 12 in this cell can only be the cursor.
        const uint8_t cell[2] = {' ', 0x3c};  // light red on cyan
        pc::copy_to_far(0xb800, 0, cell, 2);
        // Runs past frame 17, so that both sampled frames, one from each phase of the cursor's
        // blink, have been handed over.
        while (t.machine.frame_number() < 18)
            pc::inp(Port::InputStatus1);
    });
    for (int line : {13, 14})
        EXPECT_EQ(cell_row(on, line), std::vector<uint8_t>(9, 0x0c)) << line;
    EXPECT_EQ(cell_row(on, 12), std::vector<uint8_t>(9, 0x03));
    EXPECT_EQ(cell_row(off, 13), std::vector<uint8_t>(9, 0x03));

    TestPc hidden;
    hidden.run([&] { pc::bios::set_cursor_shape(pc::CursorHidden); });
    const pc::Frame f = hidden.machine.snapshot();
    EXPECT_FALSE(f.cursor.visible);
    EXPECT_EQ(cell_row(f, 1 * 16 + 13), std::vector<uint8_t>(9, 0x00));
}

// Blinking characters show their foreground in frames 1-32, their background in 33-64, and so
// on; a row that gains one later blinks from then on, and rows without one never change.
TEST(VgaText, BlinkingCellsAlternateEvery32Frames)
{
    TestPc t;
    std::map<uint64_t, pc::Frame> frames;
    t.host.on_frame = [&](pc::Machine&, const pc::Frame& f) {
        if (f.number == 20 || f.number == 40 || f.number == 70)
            frames[f.number] = f;
    };
    t.run([&] {
        pc::bios::set_video_mode(0x03);
        pc::bios::set_cursor_shape(pc::CursorHidden);
        const uint8_t blinking[2] = {0xdb, 0x9c};  // full block, blinking light red on blue
        const uint8_t steady[2] = {0xdb, 0x1c};
        pc::copy_to_far(0xb800, 0, blinking, 2);
        pc::copy_to_far(0xb800, 2 * 80 * 2, steady, 2);
        while (t.machine.frame_number() < 25)
            pc::inp(Port::InputStatus1);
        // Row 4 gets its character between the samples at 20 and 40: black in the first, then in
        // step with row 0, dark at 40 and lit at 70.
        pc::copy_to_far(0xb800, 4 * 80 * 2, blinking, 2);
        while (t.machine.frame_number() < 71)
            pc::inp(Port::InputStatus1);
    });
    // A missing frame must stop the test here: operator[] below would add an empty one, and
    // cell_row would read past its pixels.
    ASSERT_EQ(frames.size(), 3u);
    const std::vector<uint8_t> lit(9, 0x0c), unlit(9, 0x01);
    for (const auto& [number, on] : {std::pair{20u, true}, std::pair{40u, false}, std::pair{70u, true}}) {
        SCOPED_TRACE(number);
        const pc::Frame& f = frames[number];
        EXPECT_EQ(cell_row(f, 5), on ? lit : unlit);
        EXPECT_EQ(cell_row(f, 2 * 16 + 5), lit);
        EXPECT_EQ(cell_row(f, 4 * 16 + 5), number == 20 ? std::vector<uint8_t>(9, 0x00) : on ? lit : unlit);
    }
}

TEST(VgaText, StartUpScreenShowsThePrompt)
{
    testing_support::RecordingHost host;
    pc::MachineConfig config;
    config.startup_prompt = "C:\\>reader";
    pc::Machine m(testing_support::vga_font(), host, config);
    const pc::Frame f = m.snapshot();
    std::string row0;
    for (int c = 0; c < 10; ++c) {
        row0.push_back(static_cast<char>(f.cell(0, c).ch));
        EXPECT_EQ(f.cell(0, c).fg, 7);
    }
    EXPECT_EQ(row0, "C:\\>reader");
    EXPECT_EQ(f.cursor.row, 1);
    EXPECT_EQ(f.cursor.col, 0);
}

TEST(VgaGraphics, CharactersKeepTheirCellsAndScroll)
{
    TestPc t;
    t.run([&] {
        pc::bios::set_video_mode(0x12);
        pc::bios::set_cursor_position(29, 79);
        // This is the last cell of the screen. 'A' turns up exactly one row higher after a one-row
        // scroll, so writing here must not scroll by itself.
        pc::bios::write_char('A', 0x0d);
        pc::bios::set_cursor_position(1, 0);
        pc::bios::write_char(0xdb, 0x0f);
        pc::bios::scroll_up(1, 0, 0, 0, 29, 79);
    });
    const pc::Frame f = t.machine.snapshot();
    EXPECT_EQ(f.cell(28, 79), (pc::Cell{'A', 13, 0}));
    EXPECT_EQ(f.cell(29, 79), (pc::Cell{' ', 0, 0}));
    EXPECT_EQ(f.cell(0, 0), (pc::Cell{0xdb, 15, 0}));
    // The full block fills its cell's pixels, now on text row 0.
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(f.pixels[static_cast<size_t>(y * 640 + 3)], 15);
    EXPECT_EQ(f.pixels[static_cast<size_t>(16 * 640 + 3)], 0);
}

}  // namespace
