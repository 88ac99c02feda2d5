// The codes a PC/AT keyboard with a US layout gives for each key: the set-1 make code the
// controller delivers and the word the BIOS queues, in its plain, Shift, Ctrl and Alt forms.
// Hosts translate their own key events into these.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pc/keyboard.h"

namespace pc {

enum class KeyId : uint8_t {
    Esc,
    Enter,
    Space,
    Tab,
    Backspace,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PgUp,
    PgDn,
    Ins,
    Del,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Break,  // Pause/Break: with Ctrl, the break key
};

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};

// A named key; nullopt where the BIOS has no word for the combination and the key would be
// swallowed (the controller still sees it: use key_make_code).
std::optional<Key> named_key(KeyId id, Modifiers mods = {});
// A key of the typewriter block by the character on its cap (letters, digits, punctuation; the
// shifted characters give the Shift form). nullopt for characters with no key.
std::optional<Key> char_key(char ch, Modifiers mods = {});
// Script names: Enter, Esc, Up, F1 ... F12, a single printable character, and prefixed forms
// such as Alt+X, Ctrl+C, Shift+Tab, Ctrl+Break.
std::optional<Key> key_by_name(std::string_view name);

}  // namespace pc
