/*
 * Maps the browser's key names to USB usages, and those to PC keys. Letters and digits are worked
 * out from the name itself and the rest are looked up in a table; a name that fits neither gives
 * nullopt, which callers must check. The functions keep no state, so modifiers and locks have to
 * come in with each call.
 */
#include "host/web/web_keys.h"

#include <algorithm>

namespace host::web {

namespace {

// Several names may share one usage, as OSLeft and MetaLeft do, so the table cannot be read
// backwards to one name.
struct CodeName {
    std::string_view code;
    uint16_t usage;
};

// Everything but the letters and digits, whose names follow a pattern.
constexpr CodeName Codes[] = {
    {"Enter", usb::Enter},
    {"Escape", usb::Escape},
    {"Backspace", usb::Backspace},
    {"Tab", usb::Tab},
    {"Space", usb::Space},
    {"Minus", usb::Minus},
    {"Equal", usb::Equal},
    {"BracketLeft", usb::BracketLeft},
    {"BracketRight", usb::BracketRight},
    {"Backslash", usb::Backslash},
    {"Semicolon", usb::Semicolon},
    {"Quote", usb::Quote},
    {"Backquote", usb::Backquote},
    {"Comma", usb::Comma},
    {"Period", usb::Period},
    {"Slash", usb::Slash},
    {"CapsLock", usb::CapsLock},
    {"F1", usb::F1},
    {"F2", usb::F2},
    {"F3", usb::F3},
    {"F4", usb::F4},
    {"F5", usb::F5},
    {"F6", usb::F6},
    {"F7", usb::F7},
    {"F8", usb::F8},
    {"F9", usb::F9},
    {"F10", usb::F10},
    {"F11", usb::F11},
    {"F12", usb::F12},
    {"PrintScreen", usb::PrintScreen},
    {"ScrollLock", usb::ScrollLock},
    {"Pause", usb::Pause},
    {"Insert", usb::Insert},
    {"Home", usb::Home},
    {"PageUp", usb::PageUp},
    {"Delete", usb::Delete},
    {"End", usb::End},
    {"PageDown", usb::PageDown},
    {"ArrowRight", usb::ArrowRight},
    {"ArrowLeft", usb::ArrowLeft},
    {"ArrowDown", usb::ArrowDown},
    {"ArrowUp", usb::ArrowUp},
    {"NumLock", usb::NumLock},
    {"NumpadDivide", usb::PadDivide},
    {"NumpadMultiply", usb::PadMultiply},
    {"NumpadSubtract", usb::PadSubtract},
    {"NumpadAdd", usb::PadAdd},
    {"NumpadEnter", usb::PadEnter},
    {"Numpad1", usb::Pad1},
    {"Numpad2", usb::Pad2},
    {"Numpad3", usb::Pad3},
    {"Numpad4", usb::Pad4},
    {"Numpad5", usb::Pad5},
    {"Numpad6", usb::Pad6},
    {"Numpad7", usb::Pad7},
    {"Numpad8", usb::Pad8},
    {"Numpad9", usb::Pad9},
    {"Numpad0", usb::Pad0},
    {"NumpadDecimal", usb::PadDecimal},
    {"ContextMenu", usb::ContextMenu},
    {"ControlLeft", usb::ControlLeft},
    {"ShiftLeft", usb::ShiftLeft},
    {"AltLeft", usb::AltLeft},
    {"MetaLeft", usb::MetaLeft},
    {"ControlRight", usb::ControlRight},
    {"ShiftRight", usb::ShiftRight},
    {"AltRight", usb::AltRight},
    {"MetaRight", usb::MetaRight},
    // Older names some browsers still send for the Windows keys.
    {"OSLeft", usb::MetaLeft},
    {"OSRight", usb::MetaRight},
};

}  // namespace

std::optional<uint16_t> usb_usage(std::string_view code)
{
    // The length is tested first, which makes code[3] valid to read. Letters have consecutive
    // usages: "KeyQ" gives usb::A + 16.
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        return static_cast<uint16_t>(usb::A + (code[3] - 'A'));
    // USB places 0 after 9, so it is picked out by hand: "Digit7" gives usb::Digit1 + 6, but the
    // same sum for "Digit0" would land one below usb::Digit1.
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
        return code[5] == '0' ? usb::Digit0 : static_cast<uint16_t>(usb::Digit1 + (code[5] - '1'));
    // The whole name must match, case included. "Numpad1" and the like come here too, since
    // neither pattern above fits them.
    const auto it = std::find_if(std::begin(Codes), std::end(Codes), [code](const CodeName& c) { return c.code == code; });
    if (it == std::end(Codes))
        return std::nullopt;
    return it->usage;
}

// Does in one call what WebBackend::take_page_keys does in two steps; that one needs the usage by
// itself, to release a key whatever the modifiers are.
std::optional<pc::Key> translate_code(std::string_view code, const KeyState& state)
{
    const auto usage = usb_usage(code);
    if (!usage)
        return std::nullopt;
    return translate_usb_key(*usage, state);
}

}  // namespace host::web
