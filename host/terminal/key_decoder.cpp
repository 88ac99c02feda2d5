#include "host/terminal/key_decoder.h"

#include <cctype>

namespace host::terminal {

namespace {

using pc::KeyId;

constexpr long MaxParam = 1'000'000;
constexpr std::size_t MaxSequence = 64;  // parameter bytes of one CSI sequence
constexpr std::size_t MaxString = 4096;  // bytes of an OSC/DCS/... string we wait for

// The kitty keyboard protocol's codes for keys that type no character (its private use area).
constexpr long KittyPause = 57362;
constexpr long KittyKeypadFirst = 57399;  // KP_0 ... KP_9, then the keypad's other keys
constexpr long KittyKeypadEnter = 57414;

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, ...).
pc::Modifiers modifiers(long parameter, bool alt)
{
    const long bits = parameter > 1 ? parameter - 1 : 0;
    return pc::Modifiers{.shift = (bits & 1) != 0, .ctrl = (bits & 4) != 0, .alt = alt || (bits & 2) != 0};
}

KeyId function_key(int n)
{
    return static_cast<KeyId>(static_cast<int>(KeyId::F1) + n - 1);
}

// The number of the CSI ... ~ forms (VT220 and xterm; 1 and 4 are Home and End on PC keyboards).
std::optional<KeyId> tilde_key(long code)
{
    switch (code) {
    case 1:
    case 7: return KeyId::Home;
    case 2: return KeyId::Ins;
    case 3: return KeyId::Del;
    case 4:
    case 8: return KeyId::End;
    case 5: return KeyId::PgUp;
    case 6: return KeyId::PgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return function_key(static_cast<int>(code - 10));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return function_key(static_cast<int>(code - 11));
    case 23:
    case 24: return function_key(static_cast<int>(code - 12));
    default: return std::nullopt;
    }
}

}  // namespace

void KeyDecoder::push(const char* bytes, std::size_t size, int64_t now_ms, std::vector<InputEvent>& out)
{
    for (std::size_t i = 0; i < size; ++i)
        byte(static_cast<uint8_t>(bytes[i]), out);
    last_bytes_ms_ = now_ms;
}

void KeyDecoder::poll(int64_t now_ms, std::vector<InputEvent>& out)
{
    if (state_ == State::Ground || now_ms - last_bytes_ms_ < EscTimeoutMs)
        return;
    // Nothing more came: what is held back was typed as it stands.
    const bool alt = meta_;
    const State state = state_;
    const bool bare = params_.empty() && marker_ == 0 && length_ == 0 && !intermediates_;
    const uint8_t intro = intro_;
    reset();
    switch (state) {
    case State::Escape: emit_key(KeyId::Esc, {.alt = alt}, out); break;
    case State::StringIntro: emit_char(intro, {.alt = true}, out); break;
    case State::Csi:
        if (bare)
            emit_char('[', {.alt = true}, out);
        break;
    case State::Ss3:
        if (bare)
            emit_char('O', {.alt = true}, out);
        break;
    default: break;  // half a sequence or string: dropped
    }
}

void KeyDecoder::reset()
{
    state_ = State::Ground;
    meta_ = false;
    length_ = 0;
    marker_ = 0;
    intermediates_ = false;
    overflow_ = false;
    params_.clear();
    sub_.clear();
    in_sub_ = false;
    sub_index_ = 0;
    have_digit_ = false;
}

void KeyDecoder::emit(std::optional<pc::Key> key, std::vector<InputEvent>& out)
{
    if (key)
        out.push_back({InputEvent::Kind::Key, *key, 0});
}

void KeyDecoder::emit_key(KeyId id, pc::Modifiers mods, std::vector<InputEvent>& out)
{
    emit(pc::named_key(id, mods), out);
}

void KeyDecoder::emit_char(uint8_t ch, pc::Modifiers mods, std::vector<InputEvent>& out)
{
    if (ch == ' ') {
        emit_key(KeyId::Space, mods, out);
        return;
    }
    if (ch < 0x20 || ch >= 0x7f)
        return;
    // The BIOS gives Ctrl and Alt forms of a key whatever the Shift state: Alt+Shift+X is Alt+X.
    if ((mods.ctrl || mods.alt) && std::isupper(ch))
        ch = static_cast<uint8_t>(std::tolower(ch));
    emit(pc::char_key(static_cast<char>(ch), mods), out);
}

void KeyDecoder::ground(uint8_t b, std::vector<InputEvent>& out)
{
    const bool alt = meta_;
    reset();
    if (b == 0x1b) {
        state_ = State::Escape;
        return;
    }
    if (b >= 0x80) {
        // UTF-8: no key of a US keyboard types anything beyond ASCII; swallow the character.
        utf8_left_ = b >= 0xc2 && b <= 0xdf ? 1 : b >= 0xe0 && b <= 0xef ? 2 : b >= 0xf0 && b <= 0xf4 ? 3 : 0;
        if (utf8_left_ > 0)
            state_ = State::Utf8;
        return;
    }
    switch (b) {
    case 0x00: emit_key(KeyId::Space, {.ctrl = true, .alt = alt}, out); return;
    case 0x08:
    case 0x7f: emit_key(KeyId::Backspace, {.alt = alt}, out); return;
    case 0x09: emit_key(KeyId::Tab, {.alt = alt}, out); return;
    case 0x0d: emit_key(KeyId::Enter, {.alt = alt}, out); return;
    // Terminals have no Break key. Ctrl+\ is the terminal's own "quit" key, the nearest thing it
    // has, so it stands in for Ctrl+Break.
    case 0x1c: emit_key(KeyId::Break, {.ctrl = true}, out); return;
    default: break;
    }
    if (b >= 0x01 && b <= 0x1a)
        emit_char(static_cast<uint8_t>('a' + b - 1), {.ctrl = true, .alt = alt}, out);
    else if (b >= 0x20)
        emit_char(b, {.alt = alt}, out);
}

void KeyDecoder::byte(uint8_t b, std::vector<InputEvent>& out)
{
    switch (state_) {
    case State::Ground: ground(b, out); return;

    case State::Escape:
        switch (b) {
        case '[': state_ = State::Csi; return;
        case 'O': state_ = State::Ss3; return;
        case ']':
        case 'P':
        case '_':
        case '^':
        case 'X':
            // A string from the terminal comes in one piece; Alt with the key comes alone.
            state_ = State::StringIntro;
            intro_ = b;
            return;
        case 0x1b: meta_ = true; return;  // ESC ESC [ A: Alt+Up on some terminals
        default: break;
        }
        if (b >= 0x80) {
            emit_key(KeyId::Esc, {.alt = meta_}, out);
            ground(b, out);
            return;
        }
        meta_ = true;
        ground(b, out);
        return;

    case State::StringIntro:
        state_ = State::String;
        length_ = 0;
        [[fallthrough]];
    case State::String:
        if (b == 0x07 || b == 0x18 || b == 0x1a) {
            reset();
        } else if (b == 0x1b) {
            state_ = State::StringEscape;
        } else if (++length_ > MaxString) {
            reset();  // no terminal sends that much unasked: it was no string
        }
        return;

    case State::StringEscape:
        if (b == '\\') {
            reset();
        } else {
            reset();
            state_ = State::Escape;
            byte(b, out);
        }
        return;

    case State::Csi:
        if (b >= 0x30 && b <= 0x3f) {
            if (length_++ == 0 && (b == '<' || b == '=' || b == '>' || b == '?')) {
                marker_ = b;
                return;
            }
            if (length_ > MaxSequence || b == '<' || b == '=' || b == '>' || b == '?') {
                overflow_ = true;
                return;
            }
            if (params_.empty()) {
                params_.push_back(-1);
                sub_.push_back(-1);
            }
            if (b == ';') {
                params_.push_back(-1);
                sub_.push_back(-1);
                in_sub_ = false;
                sub_index_ = 0;
            } else if (b == ':') {
                in_sub_ = true;
                ++sub_index_;
            } else if (!in_sub_ || sub_index_ == 1) {
                long& v = in_sub_ ? sub_.back() : params_.back();
                v = std::min(MaxParam, (v < 0 ? 0 : v) * 10 + (b - '0'));
            }
            return;
        }
        if (b >= 0x20 && b <= 0x2f) {
            intermediates_ = true;
            ++length_;
            return;
        }
        if (b >= 0x40 && b <= 0x7e) {
            if (b == '[' && length_ == 0) {
                state_ = State::LinuxFunction;
                return;
            }
            dispatch_csi(b, out);
            return;
        }
        // A control or non-ASCII byte breaks the sequence off; it counts on its own.
        reset();
        ground(b, out);
        return;

    case State::Ss3:
        if (b >= '0' && b <= '9' && length_ < 3) {
            ++length_;
            if (params_.empty())
                params_.push_back(0);
            params_.back() = params_.back() * 10 + (b - '0');
            return;
        }
        if (b >= 0x40 && b <= 0x7e) {
            dispatch_ss3(b, out);
            return;
        }
        reset();
        ground(b, out);
        return;

    case State::LinuxFunction: {
        const bool alt = meta_;
        reset();
        if (b >= 'A' && b <= 'E')
            emit_key(function_key(b - 'A' + 1), {.alt = alt}, out);
        return;
    }

    case State::Utf8:
        if (b >= 0x80 && b <= 0xbf) {
            if (--utf8_left_ == 0)
                reset();
            return;
        }
        reset();
        ground(b, out);
        return;

    case State::Skip:
        if (--skip_ <= 0)
            reset();
        return;
    }
}

void KeyDecoder::dispatch_csi(uint8_t final, std::vector<InputEvent>& out)
{
    const std::vector<long> params = params_;
    const std::vector<long> sub = sub_;
    const uint8_t marker = marker_;
    const bool ignored = overflow_ || intermediates_;
    const bool alt = meta_;
    reset();
    auto param = [&](std::size_t i, long fallback) { return i < params.size() && params[i] >= 0 ? params[i] : fallback; };

    if (ignored)
        return;  // DECRQM answers and other reports
    if (marker == '?') {
        if (final == 'u')
            out.push_back({InputEvent::Kind::KittyFlags, {}, static_cast<int>(param(0, 0) & 0xff)});
        else if (final == 'c')
            out.push_back({InputEvent::Kind::DeviceAttributes, {}, 0});
        return;
    }
    if (marker != 0)
        return;  // SGR mouse reports (CSI <), xterm's answers (CSI >)

    const pc::Modifiers mods = modifiers(param(1, 1), alt);
    // Cursor keys and F1-F4 carry a modifier as CSI 1;m X. Any other first number is no key:
    // CSI row;col R is a cursor position report.
    const bool key_form = param(0, 1) == 1;
    switch (final) {
    case 'A':
        if (key_form)
            emit_key(KeyId::Up, mods, out);
        return;
    case 'B':
        if (key_form)
            emit_key(KeyId::Down, mods, out);
        return;
    case 'C':
        if (key_form)
            emit_key(KeyId::Right, mods, out);
        return;
    case 'D':
        if (key_form)
            emit_key(KeyId::Left, mods, out);
        return;
    case 'H':
        if (key_form)
            emit_key(KeyId::Home, mods, out);
        return;
    case 'F':
        if (key_form)
            emit_key(KeyId::End, mods, out);
        return;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        if (key_form)
            emit_key(function_key(final - 'P' + 1), mods, out);
        return;
    case 'Z': emit_key(KeyId::Tab, {.shift = true}, out); return;
    // rxvt: Shift with the cursor keys.
    case 'a': emit_key(KeyId::Up, {.shift = true, .alt = alt}, out); return;
    case 'b': emit_key(KeyId::Down, {.shift = true, .alt = alt}, out); return;
    case 'c': emit_key(KeyId::Right, {.shift = true, .alt = alt}, out); return;
    case 'd': emit_key(KeyId::Left, {.shift = true, .alt = alt}, out); return;
    case '~':
    case '^':
    case '@': {
        const auto id = tilde_key(param(0, -1));
        if (!id)
            return;  // 200~ and 201~ (bracketed paste) among others
        pc::Modifiers m = mods;
        if (final != '~') {  // rxvt: ^ for Ctrl, @ for Ctrl+Shift
            m.ctrl = true;
            m.shift = final == '@';
        }
        emit_key(*id, m, out);
        return;
    }
    case 'M':
        if (params.empty()) {  // X10 mouse: three raw bytes follow
            state_ = State::Skip;
            skip_ = 3;
        }
        return;
    case 'u': {
        // kitty: CSI code[:alternates];modifiers[:event]u. Event 3 is a release.
        if (sub.size() > 1 && sub[1] == 3)
            return;
        const long code = param(0, -1);
        switch (code) {
        case 27: emit_key(KeyId::Esc, mods, out); return;
        case 13:
        case KittyKeypadEnter: emit_key(KeyId::Enter, mods, out); return;
        case 9: emit_key(KeyId::Tab, mods, out); return;
        case 8:
        case 127: emit_key(KeyId::Backspace, mods, out); return;
        case KittyPause: emit_key(KeyId::Break, mods, out); return;
        default: break;
        }
        if (code >= KittyKeypadFirst && code < KittyKeypadFirst + 10) {
            emit_char(static_cast<uint8_t>('0' + code - KittyKeypadFirst), mods, out);
        } else if (code >= KittyKeypadFirst + 10 && code <= KittyKeypadFirst + 16) {
            constexpr char KeypadSigns[] = ".*/-+\0=";  // DECIMAL DIVIDE MULTIPLY SUBTRACT ADD ENTER EQUAL
            const char sign = KeypadSigns[code - KittyKeypadFirst - 10];
            if (sign != '\0')
                emit_char(static_cast<uint8_t>(sign), mods, out);
        } else if (code >= 0x20 && code < 0x7f) {
            emit_char(static_cast<uint8_t>(code), mods, out);
        }
        return;
    }
    default: return;  // focus reports (I, O) and the rest
    }
}

void KeyDecoder::dispatch_ss3(uint8_t final, std::vector<InputEvent>& out)
{
    const long modifier = params_.empty() ? 1 : params_.front();
    const pc::Modifiers mods = modifiers(modifier, meta_);
    reset();
    switch (final) {
    case 'A': emit_key(KeyId::Up, mods, out); return;
    case 'B': emit_key(KeyId::Down, mods, out); return;
    case 'C': emit_key(KeyId::Right, mods, out); return;
    case 'D': emit_key(KeyId::Left, mods, out); return;
    case 'H': emit_key(KeyId::Home, mods, out); return;
    case 'F': emit_key(KeyId::End, mods, out); return;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': emit_key(function_key(final - 'P' + 1), mods, out); return;
    case 'M': emit_key(KeyId::Enter, mods, out); return;
    // rxvt: Ctrl with the cursor keys.
    case 'a': emit_key(KeyId::Up, {.ctrl = true}, out); return;
    case 'b': emit_key(KeyId::Down, {.ctrl = true}, out); return;
    case 'c': emit_key(KeyId::Right, {.ctrl = true}, out); return;
    case 'd': emit_key(KeyId::Left, {.ctrl = true}, out); return;
    default: break;
    }
    // The keypad in application mode: ESC O j ... y, X.
    constexpr char Keypad[] = "*+,-./0123456789";
    if (final >= 'j' && final <= 'y')
        emit_char(static_cast<uint8_t>(Keypad[final - 'j']), mods, out);
    else if (final == 'X')
        emit_char('=', mods, out);
}

}  // namespace host::terminal
