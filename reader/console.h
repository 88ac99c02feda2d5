// The viewer's console: video mode, palette, text output and keyboard, as a DOS console library
// gives them to a C program. Plain procedures over a few static variables; every one of them
// talks to the machine through the BIOS, DOS and port functions of pc/dos.h.
//
// Colours pass as colour values: a PaletteColour packed into 32 bits, red in bits 0-5, green in
// bits 8-13, blue in bits 16-21, every other bit 0. Text positions are (row, column), both from 1.
#pragma once

#include <cstdint>

namespace reader {

// Three 6-bit intensities, 0 to 63 each.
struct PaletteColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const PaletteColour&, const PaletteColour&) = default;
};

using ColourValue = int32_t;

constexpr ColourValue colour_value(PaletteColour c)
{
    return static_cast<ColourValue>(c.red) | static_cast<ColourValue>(c.green) << 8 | static_cast<ColourValue>(c.blue) << 16;
}

// Grey level n: n in each of the three low bytes.
constexpr ColourValue grey_level(int n)
{
    return colour_value(PaletteColour{static_cast<uint8_t>(n), static_cast<uint8_t>(n), static_cast<uint8_t>(n)});
}

struct TextPosition {
    int row = 1;
    int column = 1;
    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

inline constexpr int StartupMode = -1;      // set_video_mode: back to the mode found at start
inline constexpr int Graphics640x480 = 18;  // set_video_mode: 640x480, 16 colours, 30x80 text
inline constexpr int WholeScreen = 0;       // clear_screen
inline constexpr int HiddenCursorShape = 0x2000;
inline constexpr int KeyWaiting = 255;  // key_waiting

// Records the video mode, cursor shape and text rows found at start and resets the console's
// own state. Every operation calls it on first use; the program calls it first thing.
void start_console();

// Returns the text rows of the new mode, 0 if the mode could not be set.
int set_video_mode(int mode);
// Gives a colour index a colour; returns its previous colour value, or -1 (and changes nothing)
// for an index above 15 or a colour value that is not one.
ColourValue remap_palette(int index, ColourValue colour);
// Above 15 means 15. Returns the previous text colour.
int set_text_colour(int index);
int get_text_colour();
// Sets colour index 0, unless the value is already the background value. Returns the previous
// background value (-1 for a colour value that is not one).
ColourValue set_background(ColourValue value);
ColourValue get_background();
void clear_screen(int area);
// Clamps into the text grid; returns the previous position.
TextPosition set_text_position(int row, int column);
TextPosition get_text_position();
// Up to the NUL: LF to column 1 of the next row, CR to column 1, any other byte a glyph in the
// text colour over colour 0; wraps after column 80 and scrolls up from the last row.
void write_text(const char* text);
// Returns the previous shape; in graphics modes does nothing and returns -1.
int set_text_cursor(int shape);
// KeyWaiting if a key waits, else 0; consumes nothing.
int key_waiting();
// Waits for a key, no echo; an extended key gives 0, then its scan code on the next call.
int read_key();
// Writes the text unchanged to standard output from the text position; the console device
// interprets its SGR sequences. The text position follows the output.
void print_ansi(const char* text);

}  // namespace reader
