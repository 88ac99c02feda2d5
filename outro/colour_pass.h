// The colour work of one frame of the closing screen: a bar of background colours raced down
// the screen one scan line at a time, bouncing from frame to frame, and a brightness pulse of
// every other colour.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace outro {

// A DAC colour: three 6-bit intensities, stored red, green, blue.
struct PaletteColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const PaletteColour&, const PaletteColour&) = default;
};
static_assert(sizeof(PaletteColour) == 3);

namespace detail {

// Black rising through red to yellow at entry 31, and back down through red to a very dark
// red: red and green climb and fall in steps of 4, blue stays off.
constexpr PaletteColour bar_colour(std::size_t i)
{
    const auto level = [](std::size_t v) { return static_cast<uint8_t>(v); };
    if (i <= 15)
        return {level(4 * i), 0, 0};
    if (i <= 30)
        return {63, level(4 * (i - 15)), 0};
    if (i == 31)
        return {63, 63, 0};
    if (i <= 47)
        return {63, level(4 * (47 - i)), 0};
    return {level(4 * (63 - i)), 0, 0};
}

constexpr std::array<PaletteColour, 63> make_bar_colours()
{
    std::array<PaletteColour, 63> colours{};
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = bar_colour(i);
    return colours;
}

}  // namespace detail

// Colour 0 of the bar's scan lines, top to bottom; the last entry stays up below the bar.
inline constexpr std::array<PaletteColour, 63> bar_colours = detail::make_bar_colours();

// Where the bar starts, frame after frame: one period of a bounce between 174 and 15. The curve
// is hand-made and a little lopsided (entry 24 is 35, its mirror 38 is 33); keep it that way.
inline constexpr std::array<uint8_t, 64> bounce_table = {
    174, 173, 171, 168, 165, 161, 156, 151, 145, 139, 132, 125, 118, 110, 102, 95,  87,  79,  71,  64,  57, 50,
    44,  38,  35,  28,  24,  21,  18,  16,  15,  15,  15,  16,  18,  21,  24,  28,  33,  38,  44,  50,  57, 64,
    71,  79,  87,  95,  102, 110, 118, 125, 132, 139, 145, 151, 156, 161, 165, 168, 171, 173, 174, 175,
};

// Runs of the per-line loop. One fewer than there are bar colours: the last one is written
// after the loop, and stays for the rest of the frame.
inline constexpr uint16_t bar_line_count = 62;
static_assert(bar_line_count + 1 == bar_colours.size());

// Horizontal blanks counted from the top of the frame before the bar, on top of bar_start.
inline constexpr uint16_t BarLineOffset = 57;

// One frame: waits for the vertical retrace, draws the bar at this frame's position, moves the
// bounce on, and writes the next pulse level to DAC entries 1-255. Runs with interrupts off, in
// the colour text mode; keeps its position and pulse in static storage for the whole run.
void colour_pass();

}  // namespace outro
