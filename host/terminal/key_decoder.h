// Bytes from the user's terminal turned into the keys of a PC/AT keyboard.
//
// Understood: printable ASCII and the C0 controls (Ctrl+letter), Esc as a prefix for Alt, the
// CSI and SS3 forms of the cursor, editing and function keys with xterm's modifier parameter,
// the Linux console's F1-F5 (ESC [ [ A-E), rxvt's modified forms, the kitty keyboard protocol's
// CSI u, and the terminal's answers to our two queries. Anything else is swallowed whole: mouse
// reports, cursor reports, OSC/DCS/APC strings, bracketed paste markers, characters that no key
// of a US keyboard types. Nothing here reads terminfo, so the result depends on the bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/keyboard.h"
#include "pc/keys.h"

namespace host::terminal {

struct InputEvent {
    enum class Kind : uint8_t {
        Key,
        KittyFlags,        // CSI ? flags u: the terminal speaks the kitty keyboard protocol
        DeviceAttributes,  // CSI ? ... c: the answer to a DA1 query, the end of a probe
    };
    Kind kind = Kind::Key;
    pc::Key key{};
    int value = 0;  // KittyFlags: the flags
};

class KeyDecoder {
public:
    // A lone Esc byte is the Esc key only once nothing has followed it for this long; terminals
    // send each escape sequence in one piece, so the rest of one is never this late.
    static constexpr int64_t EscTimeoutMs = 40;

    // Feeds bytes read at wall-clock time `now_ms`; decoded events are appended to `out`.
    void push(const char* bytes, std::size_t size, int64_t now_ms, std::vector<InputEvent>& out);
    // Appends what has become complete by `now_ms`: a lone Esc whose timeout ran out (an
    // unfinished sequence is dropped then).
    void poll(int64_t now_ms, std::vector<InputEvent>& out);
    // Something is held back waiting for more bytes (a lone Esc, half a sequence).
    bool waiting() const { return state_ != State::Ground; }

private:
    enum class State : uint8_t {
        Ground,
        Escape,        // ESC seen
        StringIntro,   // ESC ] / P / _ / ^ / X: a string, or Alt with that key
        String,        // inside an OSC, DCS, APC, PM or SOS string
        StringEscape,  // ESC inside a string: ST if a backslash follows
        Csi,
        Ss3,
        LinuxFunction,  // ESC [ [
        Utf8,
        Skip,  // the three raw bytes of an X10 mouse report
    };

    void byte(uint8_t b, std::vector<InputEvent>& out);
    void ground(uint8_t b, std::vector<InputEvent>& out);
    void dispatch_csi(uint8_t final, std::vector<InputEvent>& out);
    void dispatch_ss3(uint8_t final, std::vector<InputEvent>& out);
    void emit(std::optional<pc::Key> key, std::vector<InputEvent>& out);
    void emit_key(pc::KeyId id, pc::Modifiers mods, std::vector<InputEvent>& out);
    void emit_char(uint8_t ch, pc::Modifiers mods, std::vector<InputEvent>& out);
    void reset();

    State state_ = State::Ground;
    bool meta_ = false;  // ESC ESC: the sequence that follows has Alt held
    int64_t last_bytes_ms_ = 0;
    uint8_t intro_ = 0;
    std::size_t length_ = 0;
    int skip_ = 0;
    int utf8_left_ = 0;
    // CSI: private marker, intermediates seen, parameters (first sub-parameter of each).
    uint8_t marker_ = 0;
    bool intermediates_ = false;
    bool overflow_ = false;
    std::vector<long> params_;
    std::vector<long> sub_;  // second sub-parameter of each, -1 where absent (kitty event type)
    bool in_sub_ = false;
    int sub_index_ = 0;
    bool have_digit_ = false;
};

}  // namespace host::terminal
