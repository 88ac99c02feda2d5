// The web page's keys: each KeyboardEvent.code gives the codes the window gives for the same
// physical key (SDL numbers keys on its own, so this checks the page's names against it), and
// codes of keys a PC lacks give nothing.
#include <gtest/gtest.h>

#include <string>

#include "host/web/web_keys.h"
#include "host/window/window_keys.h"

namespace {

struct SameKey {
    const char* code;
    SDL_Scancode scancode;
};

// Letters and digits are left out because the test builds their names. Two names may share a
// scancode: MetaLeft and OSLeft both stand for the left GUI key.
const SameKey NamedKeys[] = {
    {"Enter", SDL_SCANCODE_RETURN},
    {"Escape", SDL_SCANCODE_ESCAPE},
    {"Backspace", SDL_SCANCODE_BACKSPACE},
    {"Tab", SDL_SCANCODE_TAB},
    {"Space", SDL_SCANCODE_SPACE},
    {"Minus", SDL_SCANCODE_MINUS},
    {"Equal", SDL_SCANCODE_EQUALS},
    {"BracketLeft", SDL_SCANCODE_LEFTBRACKET},
    {"BracketRight", SDL_SCANCODE_RIGHTBRACKET},
    {"Backslash", SDL_SCANCODE_BACKSLASH},
    {"Semicolon", SDL_SCANCODE_SEMICOLON},
    {"Quote", SDL_SCANCODE_APOSTROPHE},
    {"Backquote", SDL_SCANCODE_GRAVE},
    {"Comma", SDL_SCANCODE_COMMA},
    {"Period", SDL_SCANCODE_PERIOD},
    {"Slash", SDL_SCANCODE_SLASH},
    {"CapsLock", SDL_SCANCODE_CAPSLOCK},
    {"F1", SDL_SCANCODE_F1},
    {"F5", SDL_SCANCODE_F5},
    {"F10", SDL_SCANCODE_F10},
    {"F11", SDL_SCANCODE_F11},
    {"F12", SDL_SCANCODE_F12},
    {"PrintScreen", SDL_SCANCODE_PRINTSCREEN},
    {"ScrollLock", SDL_SCANCODE_SCROLLLOCK},
    {"Pause", SDL_SCANCODE_PAUSE},
    {"Insert", SDL_SCANCODE_INSERT},
    {"Home", SDL_SCANCODE_HOME},
    {"PageUp", SDL_SCANCODE_PAGEUP},
    {"Delete", SDL_SCANCODE_DELETE},
    {"End", SDL_SCANCODE_END},
    {"PageDown", SDL_SCANCODE_PAGEDOWN},
    {"ArrowRight", SDL_SCANCODE_RIGHT},
    {"ArrowLeft", SDL_SCANCODE_LEFT},
    {"ArrowDown", SDL_SCANCODE_DOWN},
    {"ArrowUp", SDL_SCANCODE_UP},
    {"NumLock", SDL_SCANCODE_NUMLOCKCLEAR},
    {"NumpadDivide", SDL_SCANCODE_KP_DIVIDE},
    {"NumpadMultiply", SDL_SCANCODE_KP_MULTIPLY},
    {"NumpadSubtract", SDL_SCANCODE_KP_MINUS},
    {"NumpadAdd", SDL_SCANCODE_KP_PLUS},
    {"NumpadEnter", SDL_SCANCODE_KP_ENTER},
    {"Numpad1", SDL_SCANCODE_KP_1},
    {"Numpad5", SDL_SCANCODE_KP_5},
    {"Numpad8", SDL_SCANCODE_KP_8},
    {"Numpad9", SDL_SCANCODE_KP_9},
    {"Numpad0", SDL_SCANCODE_KP_0},
    {"NumpadDecimal", SDL_SCANCODE_KP_PERIOD},
    {"ContextMenu", SDL_SCANCODE_APPLICATION},
    {"ControlLeft", SDL_SCANCODE_LCTRL},
    {"ShiftLeft", SDL_SCANCODE_LSHIFT},
    {"AltLeft", SDL_SCANCODE_LALT},
    {"MetaLeft", SDL_SCANCODE_LGUI},
    {"ControlRight", SDL_SCANCODE_RCTRL},
    {"ShiftRight", SDL_SCANCODE_RSHIFT},
    {"AltRight", SDL_SCANCODE_RALT},
    {"MetaRight", SDL_SCANCODE_RGUI},
    {"OSLeft", SDL_SCANCODE_LGUI},
};

// Modifier and lock states in both spellings.
struct State {
    host::KeyState web;
    uint16_t sdl;
};

// Each row must say the same thing in both spellings, or the two translations are compared on
// different input. The last sets both locks at once: Caps Lock changes letters and Num Lock the
// keypad, so one row covers both.
const State States[] = {
    {{}, KMOD_NONE},
    {{.shift = true}, KMOD_LSHIFT},
    {{.ctrl = true}, KMOD_LCTRL},
    {{.alt = true}, KMOD_LALT},
    {{.caps_lock = true, .num_lock = true}, KMOD_CAPS | KMOD_NUM},
};

// Translates the key both ways under each state and demands the same answer, be it a key or
// nothing.
void expect_same(const std::string& code, SDL_Scancode scancode)
{
    for (const State& s : States) {
        SCOPED_TRACE(code + " with SDL modifiers " + std::to_string(s.sdl));
        const auto web = host::web::translate_code(code, s.web);
        const auto window = host::window::translate_key(scancode, s.sdl);
        // Stops at the first disagreement, since the lines below may dereference the two results
        // only when both hold a key.
        ASSERT_EQ(web.has_value(), window.has_value());
        // Nothing on both sides is agreement too: Pause without Ctrl gives no key.
        if (!web)
            continue;
        EXPECT_EQ(web->bios_word, window->bios_word);
        EXPECT_EQ(web->make_code, window->make_code);
        EXPECT_EQ(web->extended, window->extended);
        EXPECT_EQ(web->ctrl_break, window->ctrl_break);
    }
}

TEST(WebKeys, EveryCodeGivesWhatTheWindowGivesForThatKey)
{
    // SDL numbers the letters in alphabetical order, so 'C' is SDL_SCANCODE_A + 2.
    for (char c = 'A'; c <= 'Z'; ++c)
        expect_same(std::string("Key") + c, static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'A')));
    for (char d = '1'; d <= '9'; ++d)
        expect_same(std::string("Digit") + d, static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (d - '1')));
    // SDL puts 0 after 9, not before 1, so this digit needs its own line: one below SDL_SCANCODE_1
    // is Z.
    expect_same("Digit0", SDL_SCANCODE_0);
    for (const SameKey& k : NamedKeys)
        expect_same(k.code, k.scancode);
}

TEST(WebKeys, CodesOfKeysAPcLacksGiveNothing)
{
    // The last three begin like real names but go on wrongly, so matching the prefix is not
    // enough: KeyAA has a letter too many, Key1 a digit in place of a letter, and Digit no digit
    // at all.
    for (const char* code : {"", "Unidentified", "Fn", "F13", "IntlBackslash", "AudioVolumeUp", "KeyAA", "Key1", "Digit"}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(host::web::translate_code(code, {}));
    }
}

}  // namespace
