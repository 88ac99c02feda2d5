// The browser's keys as a PC keyboard sends them. KeyboardEvent.code names the physical key by
// its place on a US keyboard whatever layout the visitor uses, which is what a PC's scan codes
// stand for too; it goes through the same table as the window's keys (host/key_map.h).
// Does not decide which keys the page keeps for itself: that is the page's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/key_map.h"
#include "pc/keyboard.h"

namespace host::web {

// The USB HID usage of a KeyboardEvent.code value; nullopt for keys a PC keyboard lacks.
std::optional<uint16_t> usb_usage(std::string_view code);
// The codes of the key with this KeyboardEvent.code, under the event's modifier and lock state.
std::optional<pc::Key> translate_code(std::string_view code, const KeyState& state);

}  // namespace host::web
