// What a PC/AT keyboard with a US layout sends for a key named by its position: the set-1 make
// code the controller puts on port 60h (the break code follows at release) and the word the
// BIOS queues, from the key's USB HID usage and the host's Shift, Ctrl, Alt and lock state,
// whatever keymap the host has. SDL scancodes and the browser's KeyboardEvent.code both name
// keys by these usages, so the window and the web page share this one table.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/keyboard.h"

namespace host {

// USB HID usages (keyboard page) of the keys a PC keyboard has.
namespace usb {
inline constexpr uint16_t A = 0x04, Z = 0x1d, Digit1 = 0x1e, Digit0 = 0x27;
inline constexpr uint16_t Enter = 0x28, Escape = 0x29, Backspace = 0x2a, Tab = 0x2b, Space = 0x2c;
inline constexpr uint16_t Minus = 0x2d, Equal = 0x2e, BracketLeft = 0x2f, BracketRight = 0x30, Backslash = 0x31;
inline constexpr uint16_t Semicolon = 0x33, Quote = 0x34, Backquote = 0x35, Comma = 0x36, Period = 0x37, Slash = 0x38;
inline constexpr uint16_t CapsLock = 0x39, F1 = 0x3a, F2 = 0x3b, F3 = 0x3c, F4 = 0x3d, F5 = 0x3e, F6 = 0x3f;
inline constexpr uint16_t F7 = 0x40, F8 = 0x41, F9 = 0x42, F10 = 0x43, F11 = 0x44, F12 = 0x45;
inline constexpr uint16_t PrintScreen = 0x46, ScrollLock = 0x47, Pause = 0x48, Insert = 0x49, Home = 0x4a;
inline constexpr uint16_t PageUp = 0x4b, Delete = 0x4c, End = 0x4d, PageDown = 0x4e;
inline constexpr uint16_t ArrowRight = 0x4f, ArrowLeft = 0x50, ArrowDown = 0x51, ArrowUp = 0x52;
inline constexpr uint16_t NumLock = 0x53, PadDivide = 0x54, PadMultiply = 0x55, PadSubtract = 0x56, PadAdd = 0x57;
inline constexpr uint16_t PadEnter = 0x58, Pad1 = 0x59, Pad2 = 0x5a, Pad3 = 0x5b, Pad4 = 0x5c, Pad5 = 0x5d;
inline constexpr uint16_t Pad6 = 0x5e, Pad7 = 0x5f, Pad8 = 0x60, Pad9 = 0x61, Pad0 = 0x62, PadDecimal = 0x63;
inline constexpr uint16_t ContextMenu = 0x65;
inline constexpr uint16_t ControlLeft = 0xe0, ShiftLeft = 0xe1, AltLeft = 0xe2, MetaLeft = 0xe3;
inline constexpr uint16_t ControlRight = 0xe4, ShiftRight = 0xe5, AltRight = 0xe6, MetaRight = 0xe7;
}  // namespace usb

struct KeyState {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool caps_lock = false;
    bool num_lock = false;
};

// nullopt for keys a PC keyboard lacks, and for Pause without Ctrl (its E1 sequence makes the
// BIOS hold the machine, which is not modelled). A key whose combination the BIOS does not
// queue (Shift alone, Ctrl+1) still gives its make code, with bios_word 0.
std::optional<pc::Key> translate_usb_key(uint16_t usage, const KeyState& state);

}  // namespace host
