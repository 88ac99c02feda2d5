// INT 10h, the video BIOS, as the programs here use it: mode set and query for the two modes
// we have (03h, 80x25 colour text; 12h, 640x480 in sixteen colours), the cursor's shape and
// place on page 0, writing a character run at the cursor, teletype output, scrolling a window
// up, and reading and writing one attribute palette register or one DAC register at a time.
// The cursor rules here (wrap after the last column, scroll at the bottom row) are also the ones
// DOS console output follows (machine_dos.cpp).
//
// Not modelled: other modes, display pages, scrolling down, reading characters or pixels back,
// block palette and DAC transfers, font loading, and the BIOS's own border and blink controls.
#include "pc/machine.h"

namespace pc {

bool Machine::bios_set_mode(uint8_t mode)
{
    if (mode != TextMode && mode != GraphicsMode) {
        advance(BiosCallNs);
        return false;
    }
    // The CRTC is reprogrammed under the beam: finish the frame in progress as it stood.
    if (now_ns_ >= frame_origin_ns_)
        hand_over_frame();
    video_.set_mode(mode);
    dac_.load(standard_dac());
    palette_changed();
    ansi_.reset();
    display_output_.clear();
    mode_start_ns_ = now_ns_;
    frames_since_mode_ = 0;
    begin_frame();
    host_.mode_set(frame_number_, mode);
    advance(ModeSetNs);
    return true;
}

uint8_t Machine::bios_get_mode()
{
    advance(BiosCallNs);
    return video_.mode();
}

void Machine::bios_set_cursor_shape(uint16_t shape)
{
    sync_display();
    video_.set_cursor_shape(shape);
    advance(BiosCallNs);
}

uint16_t Machine::bios_get_cursor_shape()
{
    advance(BiosCallNs);
    return video_.cursor_shape();
}

void Machine::bios_set_cursor_position(int row, int col)
{
    sync_display();
    video_.set_cursor(row, col);
    advance(BiosCallNs);
}

std::pair<int, int> Machine::bios_get_cursor_position()
{
    advance(BiosCallNs);
    return {video_.cursor_row(), video_.cursor_col()};
}

void Machine::bios_write_char(uint8_t ch, uint8_t attribute, int count)
{
    sync_display();
    // Like the real service, the cursor does not move; in graphics mode the run stays on its row.
    for (int i = 0; i < count; ++i)
        video_.put_char(video_.cursor_row(), video_.cursor_col() + i, ch, attribute);
    advance(BiosCallNs);
}

void Machine::cursor_line_feed()
{
    const int last = video_.rows() - 1;
    if (video_.cursor_row() < last) {
        video_.set_cursor(video_.cursor_row() + 1, video_.cursor_col());
    } else {
        const uint8_t fill = video_.mode() == TextMode ? video_.attribute_at(last, video_.cursor_col()) : 0;
        video_.scroll_up(1, fill, 0, 0, last, Video::Cols - 1);
    }
}

void Machine::bios_teletype(uint8_t ch)
{
    sync_display();
    if (ch == '\r' || ch == '\n' || ch == '\b' || ch == 0x07) {
        control(ch);
    } else {
        // Text mode keeps the cell's attribute; graphics mode draws in light grey.
        const uint8_t attribute = video_.mode() == TextMode ? video_.attribute_at(video_.cursor_row(), video_.cursor_col())
                                                            : 0x07;
        put_glyph(ch, attribute);
    }
    advance(BiosCallNs);
}

void Machine::bios_scroll_up(int lines, uint8_t attribute, int top, int left, int bottom, int right)
{
    sync_display();
    video_.scroll_up(lines, attribute, top, left, bottom, right);
    advance(BiosCallNs);
}

void Machine::bios_set_palette_register(uint8_t index, uint8_t value)
{
    if (index < 16) {
        sync_display();
        video_.attribute_registers()[index] = static_cast<uint8_t>(value & 0x3f);
        palette_changed();
    }
    advance(BiosCallNs);
}

uint8_t Machine::bios_get_palette_register(uint8_t index)
{
    advance(BiosCallNs);
    return index < 16 ? video_.attribute_registers()[index] : 0;
}

void Machine::bios_set_dac_register(uint8_t index, Rgb6 colour)
{
    sync_display();
    const Rgb6 masked{static_cast<uint8_t>(colour.r & 0x3f), static_cast<uint8_t>(colour.g & 0x3f),
                      static_cast<uint8_t>(colour.b & 0x3f)};
    dac_.set(index, masked);
    palette_changed();
    host_.dac_committed(frame_number_, beam_line(), index, masked);
    advance(BiosCallNs);
}

Rgb6 Machine::bios_get_dac_register(uint8_t index)
{
    advance(BiosCallNs);
    return dac_.registers()[index];
}

uint8_t Machine::bios_text_rows()
{
    return static_cast<uint8_t>(video_.rows());
}

// ---- the cursor as teletype and DOS console output move it ----

void Machine::put_glyph(uint8_t ch, uint8_t colour_index)
{
    video_.put_char(video_.cursor_row(), video_.cursor_col(), ch, colour_index);
    if (video_.cursor_col() + 1 < Video::Cols) {
        video_.set_cursor(video_.cursor_row(), video_.cursor_col() + 1);
    } else {
        video_.set_cursor(video_.cursor_row(), 0);
        cursor_line_feed();
    }
}

void Machine::control(uint8_t ch)
{
    switch (ch) {
    case '\r': video_.set_cursor(video_.cursor_row(), 0); break;
    case '\n': cursor_line_feed(); break;
    case '\b':
        if (video_.cursor_col() > 0)
            video_.set_cursor(video_.cursor_row(), video_.cursor_col() - 1);
        break;
    default: break;
    }
}

}  // namespace pc
