// The machine as DOS-era C code sees it: port I/O, the interrupt flag, far memory, and the BIOS
// and DOS services, as plain functions on the running machine (see Machine::run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "pc/colour.h"
#include "pc/machine.h"
#include "pc/ports.h"

namespace pc {

// Overloading on Port keeps named ports and raw numbers apart: an integer such as 0x60 does not
// convert to Port, so it picks the uint16_t form below.
inline uint8_t inp(Port port)
{
    return current_machine().in(port);
}
inline void outp(Port port, uint8_t value)
{
    current_machine().out(port, value);
}
inline uint8_t inp(uint16_t port)
{
    // The value is taken first and the clock then advances by PortAccessNs, so a frame may be
    // handed to the host before this returns. Ports the machine does not handle read as FFh.
    return current_machine().in(port);
}
inline void outp(uint16_t port, uint8_t value)
{
    // Costs PortAccessNs even where the port ignores the write. A DAC colour changes only when its
    // blue byte arrives, so the three writes of one colour belong together.
    current_machine().out(port, value);
}

// Keys pressed until enable_interrupts are lost to the BIOS queue, not held back for it.
inline void disable_interrupts()
{
    current_machine().cli();
}  // cli
inline void enable_interrupts()
{
    current_machine().sti();
}  // sti

inline void poke(uint16_t segment, uint16_t offset, uint8_t value)
{
    // Lines the beam has already begun are drawn before the byte changes, so it shows from the
    // next line on.
    current_machine().poke(segment, offset, value);
}
inline uint8_t peek(uint16_t segment, uint16_t offset)
{
    // Takes no virtual time: a loop waiting on a byte here needs a port access to let frames pass.
    return current_machine().peek(segment, offset);
}
// movedata from near memory to a far address.
inline void copy_to_far(uint16_t segment, uint16_t offset, const void* data, std::size_t size)
{
    // A block that starts outside the text buffer is dropped whole.
    current_machine().copy_to(segment, offset, data, size);
}

namespace bios {

inline bool set_video_mode(uint8_t mode)
{
    return current_machine().bios_set_mode(mode);
}
inline uint8_t get_video_mode()
{
    return current_machine().bios_get_mode();
}
inline void set_cursor_shape(uint16_t shape)
{
    current_machine().bios_set_cursor_shape(shape);
}
inline uint16_t get_cursor_shape()
{
    return current_machine().bios_get_cursor_shape();
}
inline void set_cursor_position(int row, int col)
{
    current_machine().bios_set_cursor_position(row, col);
}
inline std::pair<int, int> get_cursor_position()
{
    return current_machine().bios_get_cursor_position();
}
inline void write_char(uint8_t ch, uint8_t attribute, int count = 1)
{
    current_machine().bios_write_char(ch, attribute, count);
}
inline void teletype(uint8_t ch)
{
    current_machine().bios_teletype(ch);
}
inline void scroll_up(int lines, uint8_t attribute, int top, int left, int bottom, int right)
{
    current_machine().bios_scroll_up(lines, attribute, top, left, bottom, right);
}
inline void set_palette_register(uint8_t index, uint8_t value)
{
    current_machine().bios_set_palette_register(index, value);
}
inline uint8_t get_palette_register(uint8_t index)
{
    return current_machine().bios_get_palette_register(index);
}
inline void set_dac_register(uint8_t index, Rgb6 colour)
{
    current_machine().bios_set_dac_register(index, colour);
}
inline Rgb6 get_dac_register(uint8_t index)
{
    return current_machine().bios_get_dac_register(index);
}
inline uint8_t text_rows()
{
    return current_machine().bios_text_rows();
}

inline uint16_t read_key()
{
    // Enter arrives as 1C0Dh and Up as 4800h: where the low byte is 0, the high byte tells the
    // key.
    return current_machine().bios_read_key();
}
inline std::optional<uint16_t> peek_key()
{
    return current_machine().bios_peek_key();
}

}  // namespace bios

namespace dos {

inline void write_stdout(const void* bytes, std::size_t size)
{
    current_machine().dos_write(static_cast<const uint8_t*>(bytes), size);
}
inline void display_string(const char* text)
{
    current_machine().dos_display_string(text);
}
[[noreturn]] inline void terminate(uint8_t code)
{
    // Leaves by an exception that Machine::run catches, so a catch-all in the program must rethrow
    // it.
    current_machine().dos_terminate(code);
}

}  // namespace dos

}  // namespace pc
