// The keyboard as a program sees it: the BIOS type-ahead queue behind INT 16h and the keyboard
// controller's data port 60h.
//
// Modelled: a 15-key queue that drops keys beyond that (the BIOS beeps; we stay silent), keys as
// 16-bit BIOS words (scan code high, ASCII low; ASCII 0 for extended keys), the last byte the
// controller delivered on port 60h (set-1 make codes, break codes with bit 7 set, E0 prefixes),
// Ctrl+Break's empty word and break flag. While maskable interrupts are off, the keyboard
// interrupt does not run: the controller still latches bytes for port 60h, but the queue and the
// break flag see nothing. Not modelled: shift-state flags, typematic repeat (hosts send repeats
// as presses), the controller's command port and its output buffer full flag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace pc {

struct Key {
    // What INT 16h function 00h returns; 0 for keys the BIOS does not queue (modifiers alone).
    uint16_t bios_word = 0;
    // Set-1 make code; the break code is make_code | 80h.
    uint8_t make_code = 0;
    // The controller sends E0h before the make and break codes (grey cursor keys and friends).
    bool extended = false;
    // Ctrl+Break: queues word 0000h and raises the BIOS break flag.
    bool ctrl_break = false;
};

inline constexpr uint16_t CtrlCWord = 0x2e03;

class Keyboard {
public:
    static constexpr std::size_t QueueCapacity = 15;

    void press(const Key& key, bool interrupts_enabled);
    void release(const Key& key, bool interrupts_enabled);

    std::optional<uint16_t> peek() const;
    std::optional<uint16_t> pop();
    std::size_t queued() const { return count_; }

    bool break_flag() const { return break_flag_; }
    void clear_break_flag() { break_flag_ = false; }

    uint8_t data_port() const { return data_port_; }

private:
    void enqueue(uint16_t word);

    std::array<uint16_t, QueueCapacity> queue_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool break_flag_ = false;
    uint8_t data_port_ = 0;
};

}  // namespace pc
