// One displayed frame, as a host receives it at the vertical retrace that ends it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/colour.h"

namespace pc {

struct Cell {
    uint8_t ch = 0x20;
    uint8_t fg = 7;  // colour index 0-15
    uint8_t bg = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
};

struct CursorState {
    int row = 0;
    int col = 0;
    bool visible = false;  // enabled by its shape; blinking is in the pixels only
};

struct Frame {
    uint64_t number = 0;   // counted from 1 at program start
    uint8_t mode = 3;      // BIOS mode number: 3 or 0x12
    int64_t start_ns = 0;  // virtual time at which the beam began its line 0
    int width = 720;
    int height = 400;
    int rows = 25;
    int cols = 80;
    // Colour index 0-15 of every pixel, row after row.
    std::vector<uint8_t> pixels;
    // What indices 0-15 showed on each displayed line: the DAC as it stood when that line's
    // active display began, seen through the attribute palette.
    std::vector<Palette16> line_palette;
    // What each line's pixels were drawn from: two lines with one stamp look the same, in any two
    // frames a machine hands over (and never match across machines). Empty in a snapshot.
    std::vector<uint64_t> line_stamps;
    std::vector<Cell> cells;  // rows * cols, as the screen held them at the end of the frame
    CursorState cursor{};
    std::array<Rgb6, 256> dac{};  // at the end of the frame
    Palette16 palette{};          // what indices 0-15 show at the end of the frame

    Rgb6 rgb_at(int x, int y) const
    {
        return line_palette[static_cast<size_t>(y)][pixels[static_cast<size_t>(y * width + x)]];
    }
    const Cell& cell(int row, int col) const { return cells[static_cast<size_t>(row * cols + col)]; }
};

}  // namespace pc
