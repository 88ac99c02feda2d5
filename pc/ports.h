// I/O port numbers the machine decodes. Everything else reads as FFh (an open ISA bus) and
// ignores writes.
#pragma once

#include <cstdint>

namespace pc {

enum class Port : uint16_t {
    KbdData = 0x60,
    DacReadIndex = 0x3c7,
    DacWriteIndex = 0x3c8,
    DacData = 0x3c9,
    InputStatus1 = 0x3da,
};

namespace input_status {
// Input status register 1 bits.
inline constexpr uint8_t DisplayDisabled = 0x01;  // horizontal blank of a displayed line, or vertical blank
inline constexpr uint8_t VerticalRetrace = 0x08;
}  // namespace input_status

}  // namespace pc
