#include "host/terminal/key_decoder.h"

#include <termkey.h>

#include <cctype>
#include <optional>

#include "pc/keys.h"

namespace host::terminal {

namespace {

// The kitty keyboard protocol reports keys without a character as code points of its own, in
// the private use area; Pause is the only one a DOS program cares about (Ctrl+Pause is Break).
constexpr long KittyPause = 57362;

constexpr unsigned long csi_command(char initial, char final)
{
    return static_cast<unsigned long>(static_cast<unsigned char>(initial)) << 8 | static_cast<unsigned char>(final);
}

std::optional<pc::Key> function_key(int number, pc::Modifiers mods)
{
    // Beyond F12, terminfo numbers the modified function keys the xterm way: F13-F24 are
    // Shift+F1-F12, then Ctrl, Ctrl+Shift, Alt, Alt+Shift.
    if (number < 1 || number > 72)
        return std::nullopt;
    const int group = (number - 1) / 12;
    const int base = (number - 1) % 12;
    mods.shift = mods.shift || group == 1 || group == 3 || group == 5;
    mods.ctrl = mods.ctrl || group == 2 || group == 3;
    mods.alt = mods.alt || group == 4 || group == 5;
    return pc::named_key(static_cast<pc::KeyId>(static_cast<int>(pc::KeyId::F1) + base), mods);
}

std::optional<pc::Key> keysym_key(TermKeySym sym, pc::Modifiers mods)
{
    using pc::KeyId;
    switch (sym) {
    case TERMKEY_SYM_BACKSPACE:
    case TERMKEY_SYM_DEL: return pc::named_key(KeyId::Backspace, mods);
    case TERMKEY_SYM_TAB: return pc::named_key(KeyId::Tab, mods);
    case TERMKEY_SYM_ENTER:
    case TERMKEY_SYM_KPENTER: return pc::named_key(KeyId::Enter, mods);
    case TERMKEY_SYM_ESCAPE: return pc::named_key(KeyId::Esc, mods);
    case TERMKEY_SYM_SPACE: return pc::named_key(KeyId::Space, mods);
    case TERMKEY_SYM_UP: return pc::named_key(KeyId::Up, mods);
    case TERMKEY_SYM_DOWN: return pc::named_key(KeyId::Down, mods);
    case TERMKEY_SYM_LEFT: return pc::named_key(KeyId::Left, mods);
    case TERMKEY_SYM_RIGHT: return pc::named_key(KeyId::Right, mods);
    // VT220 terminfo entries call the keys above the cursor block Find and Select; on a PC
    // keyboard those caps read Home and End.
    case TERMKEY_SYM_HOME:
    case TERMKEY_SYM_FIND: return pc::named_key(KeyId::Home, mods);
    case TERMKEY_SYM_END:
    case TERMKEY_SYM_SELECT: return pc::named_key(KeyId::End, mods);
    case TERMKEY_SYM_PAGEUP: return pc::named_key(KeyId::PgUp, mods);
    case TERMKEY_SYM_PAGEDOWN: return pc::named_key(KeyId::PgDn, mods);
    case TERMKEY_SYM_INSERT: return pc::named_key(KeyId::Ins, mods);
    case TERMKEY_SYM_DELETE: return pc::named_key(KeyId::Del, mods);
    default: return std::nullopt;
    }
}

std::optional<pc::Key> character_key(long codepoint, pc::Modifiers mods)
{
    if (codepoint == KittyPause)
        return pc::named_key(pc::KeyId::Break, mods);
    // Terminals have no Break key. Ctrl+\ is the terminal's own "quit" key, the nearest thing it
    // has, so it stands in for Ctrl+Break.
    if (codepoint == '\\' && mods.ctrl && !mods.alt)
        return pc::named_key(pc::KeyId::Break, {.ctrl = true});
    if (codepoint == ' ')
        return pc::named_key(pc::KeyId::Space, mods);
    if (codepoint <= ' ' || codepoint >= 0x7f)
        return std::nullopt;  // no key of the US layout types it
    char ch = static_cast<char>(codepoint);
    // The BIOS gives Ctrl and Alt forms of a key whatever the Shift state: Alt+Shift+X is Alt+X.
    if ((mods.ctrl || mods.alt) && std::isupper(static_cast<unsigned char>(ch)))
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return pc::char_key(ch, mods);
}

}  // namespace

KeyDecoder::KeyDecoder(const std::string& term)
{
    const int flags = TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_CONVERTKP | TERMKEY_FLAG_CTRLC;
    tk_ = termkey_new_abstract(term.empty() ? "xterm" : term.c_str(), flags);
    if (!tk_)
        tk_ = termkey_new_abstract("xterm", flags);
    if (tk_)
        termkey_set_buffer_size(tk_, 4096);
}

KeyDecoder::~KeyDecoder()
{
    if (tk_)
        termkey_destroy(tk_);
}

void KeyDecoder::push(const char* bytes, std::size_t size, int64_t now_ms, std::vector<InputEvent>& out)
{
    if (!tk_)
        return;
    while (size > 0) {
        const std::size_t taken = termkey_push_bytes(tk_, bytes, size);
        if (taken == 0 || taken == static_cast<std::size_t>(-1)) {
            // The buffer is full of something unfinished: take it as it stands to make room.
            drain(true, out);
            if (termkey_get_buffer_remaining(tk_) == 0)
                break;  // nothing would make room: drop the rest rather than spin
            continue;
        }
        bytes += taken;
        size -= taken;
        drain(false, out);
    }
    last_bytes_ms_ = now_ms;
}

void KeyDecoder::poll(int64_t now_ms, std::vector<InputEvent>& out)
{
    if (tk_ && waiting_ && now_ms - last_bytes_ms_ >= EscTimeoutMs)
        drain(true, out);
}

void KeyDecoder::drain(bool force, std::vector<InputEvent>& out)
{
    waiting_ = false;
    TermKeyKey key{};
    for (;;) {
        const TermKeyResult result = force ? termkey_getkey_force(tk_, &key) : termkey_getkey(tk_, &key);
        if (result == TERMKEY_RES_AGAIN) {
            waiting_ = true;
            return;
        }
        if (result != TERMKEY_RES_KEY)
            return;

        const pc::Modifiers mods{.shift = (key.modifiers & TERMKEY_KEYMOD_SHIFT) != 0,
                                 .ctrl = (key.modifiers & TERMKEY_KEYMOD_CTRL) != 0,
                                 .alt = (key.modifiers & TERMKEY_KEYMOD_ALT) != 0};
        std::optional<pc::Key> pc_key;
        switch (key.type) {
        case TERMKEY_TYPE_UNICODE: pc_key = character_key(key.code.codepoint, mods); break;
        case TERMKEY_TYPE_KEYSYM: pc_key = keysym_key(key.code.sym, mods); break;
        case TERMKEY_TYPE_FUNCTION: pc_key = function_key(key.code.number, mods); break;
        case TERMKEY_TYPE_UNKNOWN_CSI: {
            long args[16];
            std::size_t nargs = 16;
            unsigned long command = 0;
            if (termkey_interpret_csi(tk_, &key, args, &nargs, &command) != TERMKEY_RES_KEY)
                break;
            if (command == csi_command('?', 'u'))
                out.push_back({InputEvent::Kind::KittyFlags, {}, nargs > 0 && args[0] >= 0 ? static_cast<int>(args[0] & 0xff) : 0});
            else if (command == csi_command('?', 'c'))
                out.push_back({InputEvent::Kind::DeviceAttributes, {}, 0});
            break;
        }
        default: break;  // mouse, cursor position and mode reports, DCS and OSC strings
        }
        if (pc_key)
            out.push_back({InputEvent::Kind::Key, *pc_key, 0});
    }
}

}  // namespace host::terminal
