#include "host/window/window_keys.h"

#include "host/key_map.h"

namespace host::window {

// SDL scancodes are the USB HID usages the shared table is keyed by.
static_assert(SDL_SCANCODE_A == usb::A && SDL_SCANCODE_0 == usb::Digit0 && SDL_SCANCODE_ESCAPE == usb::Escape);
static_assert(SDL_SCANCODE_F12 == usb::F12 && SDL_SCANCODE_PAUSE == usb::Pause && SDL_SCANCODE_UP == usb::ArrowUp);
static_assert(SDL_SCANCODE_KP_0 == usb::Pad0 && SDL_SCANCODE_KP_ENTER == usb::PadEnter);
static_assert(SDL_SCANCODE_LCTRL == usb::ControlLeft && SDL_SCANCODE_RGUI == usb::MetaRight);

std::optional<pc::Key> translate_key(SDL_Scancode sc, uint16_t modifiers)
{
    return translate_usb_key(static_cast<uint16_t>(sc), KeyState{.shift = (modifiers & KMOD_SHIFT) != 0,
                                                                 .ctrl = (modifiers & KMOD_CTRL) != 0,
                                                                 .alt = (modifiers & KMOD_ALT) != 0,
                                                                 .caps_lock = (modifiers & KMOD_CAPS) != 0,
                                                                 .num_lock = (modifiers & KMOD_NUM) != 0});
}

HostKey host_key(SDL_Scancode sc, uint16_t modifiers)
{
    const bool alt = (modifiers & KMOD_ALT) != 0;
    const bool ctrl = (modifiers & KMOD_CTRL) != 0;
    if (sc == SDL_SCANCODE_F11 || (alt && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER)))
        return HostKey::ToggleFullscreen;
    // X servers and Linux consoles keep Ctrl+Alt+F5 for switching to the fifth console, and it
    // never reaches a window there: Ctrl+Shift+F5 records too.
    const bool shift = (modifiers & KMOD_SHIFT) != 0;
    if (ctrl && sc == SDL_SCANCODE_F5)
        return alt || shift ? HostKey::Record : HostKey::Screenshot;
    return HostKey::None;
}

}  // namespace host::window
