#include "reader/console.h"

#include <algorithm>

#include "pc/dos.h"

namespace reader {

namespace {

constexpr int Columns = 80;
constexpr ColourValue ColourValueBits = 0x3f3f3f;

struct StartupState {
    uint8_t mode = 0x03;
    uint16_t cursor_shape = 0;
    int rows = 25;
};

bool started = false;
StartupState startup;
uint8_t current_mode = 0x03;
int screen_rows = 25;
int text_colour = 7;
ColourValue background = 0;
TextPosition position;
int pending_scan_code = -1;  // second code of an extended key, not yet read

void ensure_started()
{
    if (!started)
        start_console();
}

bool is_text_mode(uint8_t mode)
{
    return mode <= 0x03 || mode == 0x07;
}

uint8_t text_attribute()
{
    return static_cast<uint8_t>(text_colour);
}

// What the BIOS fills cleared and scrolled-in cells with: colour 0 behind everything.
uint8_t fill_attribute()
{
    return is_text_mode(current_mode) ? static_cast<uint8_t>(text_colour) : 0;
}

void move_bios_cursor()
{
    pc::bios::set_cursor_position(position.row - 1, position.column - 1);
}

void next_line()
{
    position.column = 1;
    if (position.row < screen_rows)
        ++position.row;
    else
        pc::bios::scroll_up(1, fill_attribute(), 0, 0, screen_rows - 1, Columns - 1);
}

void write_stdout(const char* bytes, std::size_t size)
{
    if (size > 0)
        pc::dos::write_stdout(bytes, size);
}

}  // namespace

void start_console()
{
    startup.mode = pc::bios::get_video_mode();
    startup.cursor_shape = pc::bios::get_cursor_shape();
    startup.rows = pc::bios::text_rows();
    current_mode = startup.mode;
    screen_rows = startup.rows;
    text_colour = 7;
    background = 0;
    const auto [row, col] = pc::bios::get_cursor_position();
    position = TextPosition{row + 1, col + 1};
    pending_scan_code = -1;
    started = true;
}

int set_video_mode(int mode)
{
    ensure_started();
    if (mode != StartupMode && (mode < 0 || mode > 0xff))
        return 0;
    const uint8_t bios_mode = mode == StartupMode ? startup.mode : static_cast<uint8_t>(mode);
    if (!pc::bios::set_video_mode(bios_mode))
        return 0;
    if (mode == StartupMode)
        pc::bios::set_cursor_shape(startup.cursor_shape);
    current_mode = bios_mode;
    screen_rows = pc::bios::text_rows();
    text_colour = 15;
    background = 0;
    position = TextPosition{1, 1};
    return screen_rows;
}

ColourValue remap_palette(int index, ColourValue colour)
{
    ensure_started();
    if (index < 0 || index > 15 || (colour & ~ColourValueBits) != 0)
        return -1;
    const uint8_t dac = pc::bios::get_palette_register(static_cast<uint8_t>(index));
    const pc::Rgb6 previous = pc::bios::get_dac_register(dac);
    // Writing the DAC while the beam draws tears the picture, so the change waits for the start
    // of the next vertical retrace and we return then: one palette step per frame, which is what
    // paces every fade (64 steps take ~1.07 s at 59.94 Hz, ~0.9 s in the 70 Hz text mode).
    while (pc::inp(pc::Port::InputStatus1) & pc::input_status::VerticalRetrace) {
    }
    while (!(pc::inp(pc::Port::InputStatus1) & pc::input_status::VerticalRetrace)) {
    }
    pc::outp(pc::Port::DacWriteIndex, dac);
    pc::outp(pc::Port::DacData, static_cast<uint8_t>(colour & 0x3f));
    pc::outp(pc::Port::DacData, static_cast<uint8_t>((colour >> 8) & 0x3f));
    pc::outp(pc::Port::DacData, static_cast<uint8_t>((colour >> 16) & 0x3f));
    return colour_value(PaletteColour{previous.r, previous.g, previous.b});
}

int set_text_colour(int index)
{
    ensure_started();
    const int previous = text_colour;
    text_colour = index >= 0 && index <= 15 ? index : 15;
    return previous;
}

int get_text_colour()
{
    ensure_started();
    return text_colour;
}

ColourValue set_background(ColourValue value)
{
    ensure_started();
    const ColourValue previous = background;
    if (value == background)
        return previous;
    if (remap_palette(0, value) < 0)
        return -1;
    background = value;
    return previous;
}

ColourValue get_background()
{
    ensure_started();
    return background;
}

void clear_screen(int /*area*/)
{
    // Our only text window is the whole screen, so every area clears all of it.
    ensure_started();
    pc::bios::scroll_up(0, fill_attribute(), 0, 0, screen_rows - 1, Columns - 1);
    position = TextPosition{1, 1};
    move_bios_cursor();
}

TextPosition set_text_position(int row, int column)
{
    ensure_started();
    const TextPosition previous = position;
    position = TextPosition{std::clamp(row, 1, screen_rows), std::clamp(column, 1, Columns)};
    move_bios_cursor();
    return previous;
}

TextPosition get_text_position()
{
    ensure_started();
    return position;
}

void write_text(const char* text)
{
    ensure_started();
    for (; *text != '\0'; ++text) {
        const auto ch = static_cast<uint8_t>(*text);
        if (ch == '\n') {
            next_line();
        } else if (ch == '\r') {
            position.column = 1;
        } else {
            move_bios_cursor();
            pc::bios::write_char(ch, text_attribute());
            if (++position.column > Columns)
                next_line();
        }
    }
    move_bios_cursor();
}

int set_text_cursor(int shape)
{
    ensure_started();
    if (!is_text_mode(current_mode))
        return -1;
    const int previous = pc::bios::get_cursor_shape();
    pc::bios::set_cursor_shape(static_cast<uint16_t>(shape));
    return previous;
}

int key_waiting()
{
    ensure_started();
    if (pending_scan_code >= 0)
        return KeyWaiting;
    return pc::bios::peek_key() ? KeyWaiting : 0;
}

int read_key()
{
    ensure_started();
    if (pending_scan_code >= 0) {
        const int code = pending_scan_code;
        pending_scan_code = -1;
        return code;
    }
    const uint16_t word = pc::bios::read_key();
    const int ascii = word & 0xff;
    if (ascii == 0)
        pending_scan_code = word >> 8;
    return ascii;
}

void print_ansi(const char* text)
{
    ensure_started();
    move_bios_cursor();
    // Standard output in text mode, as the C runtime gives it: each LF goes out as CR LF, so a
    // line feed starts the next row at its first column. Nothing else is touched.
    const char* run = text;
    const char* p = text;
    for (; *p != '\0'; ++p) {
        if (*p == '\n') {
            write_stdout(run, static_cast<std::size_t>(p - run));
            write_stdout("\r\n", 2);
            run = p + 1;
        }
    }
    write_stdout(run, static_cast<std::size_t>(p - run));
    const auto [row, col] = pc::bios::get_cursor_position();
    position = TextPosition{row + 1, col + 1};
}

}  // namespace reader
