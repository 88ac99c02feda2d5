// What a PC/AT keyboard with a US layout sends for a key of the window (through the table in
// host/key_map.h): the set-1 make code the controller puts on port 60h and the word the BIOS
// queues, chosen from the key's position (the SDL scancode) and the Shift, Ctrl, Alt and Caps
// Lock state, whatever keymap the host has.
#pragma once

#include <cstdint>
#include <optional>

#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>

#include "pc/keyboard.h"

namespace host::window {

// nullopt for keys a PC keyboard lacks, and for Pause without Ctrl (its E1 sequence makes the
// BIOS hold the machine, which is not modelled). A key whose combination the BIOS does not
// queue (Shift alone, Ctrl+1) still gives its make code, with bios_word 0.
std::optional<pc::Key> translate_key(SDL_Scancode scancode, uint16_t modifiers);

// Keys the window keeps for itself; the program sees neither their press nor their release.
enum class HostKey : uint8_t { None, ToggleFullscreen, Screenshot, Record };
HostKey host_key(SDL_Scancode scancode, uint16_t modifiers);

}  // namespace host::window
