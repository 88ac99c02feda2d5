#include "host/window/window_keys.h"

#include "pc/keys.h"

namespace host::window {

namespace {

struct CharKey {
    SDL_Scancode scancode;
    char plain;
};

constexpr CharKey Punctuation[] = {
    {SDL_SCANCODE_MINUS, '-'},      {SDL_SCANCODE_EQUALS, '='},      {SDL_SCANCODE_LEFTBRACKET, '['},
    {SDL_SCANCODE_RIGHTBRACKET, ']'}, {SDL_SCANCODE_BACKSLASH, '\\'}, {SDL_SCANCODE_SEMICOLON, ';'},
    {SDL_SCANCODE_APOSTROPHE, '\''}, {SDL_SCANCODE_GRAVE, '`'},      {SDL_SCANCODE_COMMA, ','},
    {SDL_SCANCODE_PERIOD, '.'},     {SDL_SCANCODE_SLASH, '/'},
};

struct NamedKey {
    SDL_Scancode scancode;
    pc::KeyId id;
};

constexpr NamedKey Named[] = {
    {SDL_SCANCODE_ESCAPE, pc::KeyId::Esc},     {SDL_SCANCODE_RETURN, pc::KeyId::Enter},
    {SDL_SCANCODE_SPACE, pc::KeyId::Space},    {SDL_SCANCODE_TAB, pc::KeyId::Tab},
    {SDL_SCANCODE_BACKSPACE, pc::KeyId::Backspace},
    {SDL_SCANCODE_UP, pc::KeyId::Up},          {SDL_SCANCODE_DOWN, pc::KeyId::Down},
    {SDL_SCANCODE_LEFT, pc::KeyId::Left},      {SDL_SCANCODE_RIGHT, pc::KeyId::Right},
    {SDL_SCANCODE_HOME, pc::KeyId::Home},      {SDL_SCANCODE_END, pc::KeyId::End},
    {SDL_SCANCODE_PAGEUP, pc::KeyId::PgUp},    {SDL_SCANCODE_PAGEDOWN, pc::KeyId::PgDn},
    {SDL_SCANCODE_INSERT, pc::KeyId::Ins},     {SDL_SCANCODE_DELETE, pc::KeyId::Del},
    {SDL_SCANCODE_F1, pc::KeyId::F1},          {SDL_SCANCODE_F2, pc::KeyId::F2},
    {SDL_SCANCODE_F3, pc::KeyId::F3},          {SDL_SCANCODE_F4, pc::KeyId::F4},
    {SDL_SCANCODE_F5, pc::KeyId::F5},          {SDL_SCANCODE_F6, pc::KeyId::F6},
    {SDL_SCANCODE_F7, pc::KeyId::F7},          {SDL_SCANCODE_F8, pc::KeyId::F8},
    {SDL_SCANCODE_F9, pc::KeyId::F9},          {SDL_SCANCODE_F10, pc::KeyId::F10},
    {SDL_SCANCODE_F11, pc::KeyId::F11},        {SDL_SCANCODE_F12, pc::KeyId::F12},
    {SDL_SCANCODE_PAUSE, pc::KeyId::Break},
};

// Keys the BIOS keeps as shift state or hands to other services: make codes only.
struct PlainKey {
    SDL_Scancode scancode;
    uint8_t make;
    bool extended;
};

constexpr PlainKey Plain[] = {
    {SDL_SCANCODE_LSHIFT, 0x2a, false},   {SDL_SCANCODE_RSHIFT, 0x36, false},
    {SDL_SCANCODE_LCTRL, 0x1d, false},    {SDL_SCANCODE_RCTRL, 0x1d, true},
    {SDL_SCANCODE_LALT, 0x38, false},     {SDL_SCANCODE_RALT, 0x38, true},
    {SDL_SCANCODE_CAPSLOCK, 0x3a, false}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, false},
    {SDL_SCANCODE_SCROLLLOCK, 0x46, false},
    {SDL_SCANCODE_LGUI, 0x5b, true},      {SDL_SCANCODE_RGUI, 0x5c, true},
    {SDL_SCANCODE_APPLICATION, 0x5d, true},
    // Print Screen's fake-shift prefix (E0 2A) is left out: port 60h ends on E0 37 either way.
    {SDL_SCANCODE_PRINTSCREEN, 0x37, true},
};

// The keypad: digits while Num Lock is on (Shift turns it round), the cursor keys they are
// labelled with otherwise, each with its own scan code and without the E0 of the grey keys.
struct PadKey {
    SDL_Scancode scancode;
    uint8_t make;
    char digit;
    std::optional<pc::KeyId> cursor;  // none on 5
};

constexpr PadKey Pad[] = {
    {SDL_SCANCODE_KP_0, 0x52, '0', pc::KeyId::Ins},   {SDL_SCANCODE_KP_1, 0x4f, '1', pc::KeyId::End},
    {SDL_SCANCODE_KP_2, 0x50, '2', pc::KeyId::Down},  {SDL_SCANCODE_KP_3, 0x51, '3', pc::KeyId::PgDn},
    {SDL_SCANCODE_KP_4, 0x4b, '4', pc::KeyId::Left},  {SDL_SCANCODE_KP_5, 0x4c, '5', std::nullopt},
    {SDL_SCANCODE_KP_6, 0x4d, '6', pc::KeyId::Right}, {SDL_SCANCODE_KP_7, 0x47, '7', pc::KeyId::Home},
    {SDL_SCANCODE_KP_8, 0x48, '8', pc::KeyId::Up},    {SDL_SCANCODE_KP_9, 0x49, '9', pc::KeyId::PgUp},
    {SDL_SCANCODE_KP_PERIOD, 0x53, '.', pc::KeyId::Del},
};

// The grey keypad operators give their character whatever Num Lock says.
struct PadOperator {
    SDL_Scancode scancode;
    uint8_t make;
    bool extended;
    char ch;
};

constexpr PadOperator PadOperators[] = {
    {SDL_SCANCODE_KP_DIVIDE, 0x35, true, '/'},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, false, '*'},
    {SDL_SCANCODE_KP_MINUS, 0x4a, false, '-'},
    {SDL_SCANCODE_KP_PLUS, 0x4e, false, '+'},
};

uint16_t word(uint8_t scan, char ascii)
{
    return static_cast<uint16_t>(scan << 8 | static_cast<uint8_t>(ascii));
}

std::optional<char> typewriter_char(SDL_Scancode sc)
{
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
        return static_cast<char>('a' + (sc - SDL_SCANCODE_A));
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0)
        return "1234567890"[sc - SDL_SCANCODE_1];
    for (const CharKey& k : Punctuation)
        if (k.scancode == sc)
            return k.plain;
    return std::nullopt;
}

pc::Key pad_key(const PadKey& k, const pc::Modifiers& mods, bool num_lock)
{
    pc::Key key{.make_code = k.make};
    if (mods.alt)
        return key;  // Alt and keypad digits type a character code; not modelled
    if (mods.ctrl || num_lock == mods.shift) {
        if (k.cursor)
            if (const auto cursor = pc::named_key(*k.cursor, {.ctrl = mods.ctrl}))
                key.bios_word = cursor->bios_word;
        return key;
    }
    key.bios_word = word(k.make, k.digit);
    return key;
}

}  // namespace

std::optional<pc::Key> translate_key(SDL_Scancode sc, uint16_t modifiers)
{
    const pc::Modifiers mods{.shift = (modifiers & KMOD_SHIFT) != 0,
                             .ctrl = (modifiers & KMOD_CTRL) != 0,
                             .alt = (modifiers & KMOD_ALT) != 0};

    if (const auto plain = typewriter_char(sc)) {
        // Caps Lock shifts the letters only, and Shift undoes it.
        const bool letter = *plain >= 'a' && *plain <= 'z';
        const bool caps = letter && (modifiers & KMOD_CAPS) != 0;
        if (auto key = pc::char_key(*plain, {.shift = mods.shift != caps, .ctrl = mods.ctrl, .alt = mods.alt}))
            return key;
        pc::Key key = *pc::char_key(*plain);
        key.bios_word = 0;
        return key;
    }
    for (const NamedKey& k : Named) {
        if (k.scancode != sc)
            continue;
        if (auto key = pc::named_key(k.id, mods))
            return key;
        if (k.id == pc::KeyId::Break)
            return std::nullopt;
        pc::Key key = *pc::named_key(k.id);
        key.bios_word = 0;
        return key;
    }
    for (const PlainKey& k : Plain) {
        if (k.scancode != sc)
            continue;
        pc::Key key{.make_code = k.make, .extended = k.extended};
        // The BIOS takes Ctrl with scan code 46h for the break key: Ctrl+Pause sends E0 46 so as to
        // look like Ctrl+Scroll Lock, which is the break key of the older keyboards.
        if (sc == SDL_SCANCODE_SCROLLLOCK && mods.ctrl)
            key.ctrl_break = true;
        return key;
    }
    for (const PadKey& k : Pad)
        if (k.scancode == sc)
            return pad_key(k, mods, (modifiers & KMOD_NUM) != 0);
    for (const PadOperator& k : PadOperators) {
        if (k.scancode != sc)
            continue;
        pc::Key key{.make_code = k.make, .extended = k.extended};
        if (!mods.ctrl && !mods.alt)
            key.bios_word = word(k.make, k.ch);
        return key;
    }
    if (sc == SDL_SCANCODE_KP_ENTER) {
        // The same words as Enter through the original BIOS read, with the E0 of the grey keys.
        pc::Key key = pc::named_key(pc::KeyId::Enter, mods).value_or(pc::Key{});
        key.make_code = 0x1c;
        key.extended = true;
        return key;
    }
    return std::nullopt;
}

HostKey host_key(SDL_Scancode sc, uint16_t modifiers)
{
    const bool alt = (modifiers & KMOD_ALT) != 0;
    const bool ctrl = (modifiers & KMOD_CTRL) != 0;
    if (sc == SDL_SCANCODE_F11 || (alt && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER)))
        return HostKey::ToggleFullscreen;
    if (ctrl && sc == SDL_SCANCODE_F5)
        return HostKey::Screenshot;
    return HostKey::None;
}

}  // namespace host::window
