// The closing screen's constant data: the bar colours, the bounce curve, the farewell message
// and the logo image.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "outro/colour_pass.h"
#include "outro/outro.h"

namespace {

using outro::PaletteColour;

TEST(OutroTables, BarColoursRiseToYellowAndFallToDarkRed)
{
    struct Range {
        std::size_t first, last;
        int (*red)(int);
        int (*green)(int);
    };
    const Range ranges[] = {
        {0, 15, [](int i) { return 4 * i; }, [](int) { return 0; }},
        {16, 30, [](int) { return 63; }, [](int i) { return 4 * (i - 15); }},
        {31, 31, [](int) { return 63; }, [](int) { return 63; }},
        {32, 47, [](int) { return 63; }, [](int i) { return 4 * (47 - i); }},
        {48, 62, [](int i) { return 4 * (63 - i); }, [](int) { return 0; }},
    };
    ASSERT_EQ(outro::bar_colours.size(), 63u);
    for (const Range& r : ranges)
        for (std::size_t i = r.first; i <= r.last; ++i) {
            const int n = static_cast<int>(i);
            EXPECT_EQ(outro::bar_colours[i], (PaletteColour{static_cast<uint8_t>(r.red(n)), static_cast<uint8_t>(r.green(n)), 0}))
                << "entry " << i;
        }
    const std::pair<std::size_t, PaletteColour> landmarks[] = {
        {0, {0, 0, 0}}, {15, {60, 0, 0}}, {16, {63, 4, 0}}, {31, {63, 63, 0}}, {47, {63, 0, 0}}, {62, {4, 0, 0}},
    };
    for (const auto& [i, colour] : landmarks)
        EXPECT_EQ(outro::bar_colours[i], colour) << "entry " << i;
}

TEST(OutroTables, BounceTableIsTheHandMadeCurve)
{
    const uint8_t listed[64] = {
        174, 173, 171, 168, 165, 161, 156, 151, 145, 139, 132, 125, 118, 110, 102, 95,
        87,  79,  71,  64,  57,  50,  44,  38,  35,  28,  24,  21,  18,  16,  15,  15,
        15,  16,  18,  21,  24,  28,  33,  38,  44,  50,  57,  64,  71,  79,  87,  95,
        102, 110, 118, 125, 132, 139, 145, 151, 156, 161, 165, 168, 171, 173, 174, 175,
    };
    ASSERT_EQ(outro::bounce_table.size(), 64u);
    EXPECT_TRUE(std::equal(outro::bounce_table.begin(), outro::bounce_table.end(), listed));
    EXPECT_EQ(outro::bounce_table[24], 35) << "not the 33 of its mirror";
    EXPECT_EQ(outro::bounce_table[38], 33);

    EXPECT_EQ(outro::bar_line_count, 62);
    EXPECT_EQ(outro::BarLineOffset, 57);
    // With the initial bar_start of 15 the bar's first line N runs 72..232: rows 4 to 18.
    const auto [low, high] = std::minmax_element(outro::bounce_table.begin(), outro::bounce_table.end());
    EXPECT_EQ(*low + outro::BarLineOffset, 72);
    EXPECT_EQ(*high + outro::BarLineOffset, 232);
}

TEST(OutroTables, FarewellMessageBytes)
{
    const auto spaces = [](int n) { return std::string(static_cast<std::size_t>(n), ' '); };
    const std::string expected = " \r\n"
                                 "\n"
                                 "\n"
                                 + spaces(35) + "DUSiK\r\n" + spaces(32) + "PRODUCTIONS\r\n" + spaces(36) + "`94\r\n"
                                 + spaces(33) + "Jz[DUSiK]\r\n" + spaces(32) + "Ascii: Plyx\r\n" + "\n" + spaces(30)
                                 + "Kr:  Thanks for\r\n" + spaces(30) + "All the help !!\r\n" + "$";
    const std::string message(outro::farewell_message.begin(), outro::farewell_message.end());
    EXPECT_EQ(message.size(), 318u);
    EXPECT_EQ(message, expected);
    EXPECT_EQ(message.find('$'), 317u) << "display-string stops at the first $";
    EXPECT_TRUE(std::all_of(message.begin(), message.end(), [](char c) { return c == '\r' || c == '\n' || (c >= 32 && c < 127); }));
}

TEST(OutroTables, LogoImageCellsAndRows)
{
    ASSERT_EQ(outro::logo_image_size, 4000u);
    const auto ch = [](int row, int col) { return outro::logo_image[2 * (80 * row + col)]; };
    const auto attr = [](int row, int col) { return outro::logo_image[2 * (80 * row + col) + 1]; };
    // The cursor sits in cell 0 after the mode set: black on black hides it.
    EXPECT_EQ(ch(0, 0), 0x20);
    EXPECT_EQ(attr(0, 0), 0x00);

    const std::set<unsigned> allowed = {0x20, 0xb0, 0xb1, 0xb2, 0xdb, 0xdc, 0xdd, 0xde, 0xdf, 0xfe};
    int small_squares = 0;
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            if (row + col > 0) {
                EXPECT_EQ(attr(row, col), 0x0f) << row << "," << col;
            }
            EXPECT_TRUE(allowed.count(ch(row, col))) << row << "," << col;
            small_squares += ch(row, col) == 0xfe;
        }
    EXPECT_EQ(small_squares, 1);

    struct RowUse {
        int first_row, last_row, first_col, last_col;  // first_col -1: blank
    };
    const RowUse rows[] = {
        {0, 0, -1, -1}, {1, 5, 59, 64}, {6, 6, 0, 79}, {7, 11, 1, 78}, {12, 12, 2, 77}, {13, 13, 2, 72},
        {14, 14, 2, 78}, {15, 16, 1, 78}, {17, 17, 0, 79}, {18, 18, 13, 18}, {19, 24, -1, -1},
    };
    for (const RowUse& use : rows) {
        int first = 80, last = -1;
        for (int row = use.first_row; row <= use.last_row; ++row)
            for (int col = 0; col < 80; ++col)
                if (ch(row, col) != 0x20) {
                    first = std::min(first, col);
                    last = std::max(last, col);
                }
        EXPECT_EQ(use.first_col < 0 ? -1 : first, use.first_col) << "rows " << use.first_row << "-" << use.last_row;
        EXPECT_EQ(last, use.last_col) << "rows " << use.first_row << "-" << use.last_row;
    }
    // The top rule is open under the ornament, with two lower half blocks in the gap.
    for (int col : {57, 58, 60, 62})
        EXPECT_EQ(ch(6, col), 0x20) << col;
    EXPECT_EQ(ch(6, 59), 0xdc);
    EXPECT_EQ(ch(6, 61), 0xdc);
}

}  // namespace
