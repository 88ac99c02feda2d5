#include "host/key_map.h"

#include "pc/keys.h"

namespace host {

namespace {

struct CharKey {
    uint16_t usage;
    char plain;
};

constexpr CharKey Punctuation[] = {
    {usb::Minus, '-'},      {usb::Equal, '='},     {usb::BracketLeft, '['}, {usb::BracketRight, ']'},
    {usb::Backslash, '\\'}, {usb::Semicolon, ';'}, {usb::Quote, '\''},      {usb::Backquote, '`'},
    {usb::Comma, ','},      {usb::Period, '.'},    {usb::Slash, '/'},
};

struct NamedKey {
    uint16_t usage;
    pc::KeyId id;
};

constexpr NamedKey Named[] = {
    {usb::Escape, pc::KeyId::Esc},
    {usb::Enter, pc::KeyId::Enter},
    {usb::Space, pc::KeyId::Space},
    {usb::Tab, pc::KeyId::Tab},
    {usb::Backspace, pc::KeyId::Backspace},
    {usb::ArrowUp, pc::KeyId::Up},
    {usb::ArrowDown, pc::KeyId::Down},
    {usb::ArrowLeft, pc::KeyId::Left},
    {usb::ArrowRight, pc::KeyId::Right},
    {usb::Home, pc::KeyId::Home},
    {usb::End, pc::KeyId::End},
    {usb::PageUp, pc::KeyId::PgUp},
    {usb::PageDown, pc::KeyId::PgDn},
    {usb::Insert, pc::KeyId::Ins},
    {usb::Delete, pc::KeyId::Del},
    {usb::F1, pc::KeyId::F1},
    {usb::F2, pc::KeyId::F2},
    {usb::F3, pc::KeyId::F3},
    {usb::F4, pc::KeyId::F4},
    {usb::F5, pc::KeyId::F5},
    {usb::F6, pc::KeyId::F6},
    {usb::F7, pc::KeyId::F7},
    {usb::F8, pc::KeyId::F8},
    {usb::F9, pc::KeyId::F9},
    {usb::F10, pc::KeyId::F10},
    {usb::F11, pc::KeyId::F11},
    {usb::F12, pc::KeyId::F12},
    {usb::Pause, pc::KeyId::Break},
};

// Keys the BIOS keeps as shift state or hands to other services: make codes only.
struct PlainKey {
    uint16_t usage;
    uint8_t make;
    bool extended;
};

constexpr PlainKey Plain[] = {
    {usb::ShiftLeft, 0x2a, false},
    {usb::ShiftRight, 0x36, false},
    {usb::ControlLeft, 0x1d, false},
    {usb::ControlRight, 0x1d, true},
    {usb::AltLeft, 0x38, false},
    {usb::AltRight, 0x38, true},
    {usb::CapsLock, 0x3a, false},
    {usb::NumLock, 0x45, false},
    {usb::ScrollLock, 0x46, false},
    {usb::MetaLeft, 0x5b, true},
    {usb::MetaRight, 0x5c, true},
    {usb::ContextMenu, 0x5d, true},
    // Print Screen's fake-shift prefix (E0 2A) is left out: port 60h ends on E0 37 either way.
    {usb::PrintScreen, 0x37, true},
};

// The keypad: digits while Num Lock is on (Shift turns it round), the cursor keys they are
// labelled with otherwise, each with its own scan code and without the E0 of the grey keys.
struct PadKey {
    uint16_t usage;
    uint8_t make;
    char digit;
    std::optional<pc::KeyId> cursor;  // none on 5
};

constexpr PadKey Pad[] = {
    {usb::Pad0, 0x52, '0', pc::KeyId::Ins},       {usb::Pad1, 0x4f, '1', pc::KeyId::End},
    {usb::Pad2, 0x50, '2', pc::KeyId::Down},      {usb::Pad3, 0x51, '3', pc::KeyId::PgDn},
    {usb::Pad4, 0x4b, '4', pc::KeyId::Left},      {usb::Pad5, 0x4c, '5', std::nullopt},
    {usb::Pad6, 0x4d, '6', pc::KeyId::Right},     {usb::Pad7, 0x47, '7', pc::KeyId::Home},
    {usb::Pad8, 0x48, '8', pc::KeyId::Up},        {usb::Pad9, 0x49, '9', pc::KeyId::PgUp},
    {usb::PadDecimal, 0x53, '.', pc::KeyId::Del},
};

// The grey keypad operators give their character whatever Num Lock says.
struct PadOperator {
    uint16_t usage;
    uint8_t make;
    bool extended;
    char ch;
};

constexpr PadOperator PadOperators[] = {
    {usb::PadDivide, 0x35, true, '/'},
    {usb::PadMultiply, 0x37, false, '*'},
    {usb::PadSubtract, 0x4a, false, '-'},
    {usb::PadAdd, 0x4e, false, '+'},
};

uint16_t word(uint8_t scan, char ascii)
{
    return static_cast<uint16_t>(scan << 8 | static_cast<uint8_t>(ascii));
}

std::optional<char> typewriter_char(uint16_t sc)
{
    if (sc >= usb::A && sc <= usb::Z)
        return static_cast<char>('a' + (sc - usb::A));
    if (sc >= usb::Digit1 && sc <= usb::Digit0)
        return "1234567890"[sc - usb::Digit1];
    for (const CharKey& k : Punctuation)
        if (k.usage == sc)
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

std::optional<pc::Key> translate_usb_key(uint16_t sc, const KeyState& state)
{
    const pc::Modifiers mods{.shift = state.shift, .ctrl = state.ctrl, .alt = state.alt};

    if (const auto plain = typewriter_char(sc)) {
        // Caps Lock shifts the letters only, and Shift undoes it.
        const bool letter = *plain >= 'a' && *plain <= 'z';
        const bool caps = letter && state.caps_lock;
        if (auto key = pc::char_key(*plain, {.shift = mods.shift != caps, .ctrl = mods.ctrl, .alt = mods.alt}))
            return key;
        pc::Key key = *pc::char_key(*plain);
        key.bios_word = 0;
        return key;
    }
    for (const NamedKey& k : Named) {
        if (k.usage != sc)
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
        if (k.usage != sc)
            continue;
        pc::Key key{.make_code = k.make, .extended = k.extended};
        // The BIOS takes Ctrl with scan code 46h for the break key: Ctrl+Pause sends E0 46 so as to
        // look like Ctrl+Scroll Lock, which is the break key of the older keyboards.
        if (sc == usb::ScrollLock && mods.ctrl)
            key.ctrl_break = true;
        return key;
    }
    for (const PadKey& k : Pad)
        if (k.usage == sc)
            return pad_key(k, mods, state.num_lock);
    for (const PadOperator& k : PadOperators) {
        if (k.usage != sc)
            continue;
        pc::Key key{.make_code = k.make, .extended = k.extended};
        if (!mods.ctrl && !mods.alt)
            key.bios_word = word(k.make, k.ch);
        return key;
    }
    if (sc == usb::PadEnter) {
        // The same words as Enter through the original BIOS read, with the E0 of the grey keys.
        pc::Key key = pc::named_key(pc::KeyId::Enter, mods).value_or(pc::Key{});
        key.make_code = 0x1c;
        key.extended = true;
        return key;
    }
    return std::nullopt;
}

}  // namespace host
