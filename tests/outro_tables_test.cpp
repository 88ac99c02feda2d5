// The logo image's structure: which glyphs, attributes and rows it may use, whatever its
// drawing. The bar colours, the bounce curve, the farewell message and the drawing itself are
// pinned by the golden screens (golden_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "outro/outro.h"

namespace {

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
        {0, 0, -1, -1},  {1, 5, 59, 64},  {6, 6, 0, 79},   {7, 11, 1, 78},   {12, 12, 2, 77},  {13, 13, 2, 72},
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
