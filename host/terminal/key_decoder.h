// Bytes from the user's terminal turned into the keys of a PC/AT keyboard.
//
// libtermkey does the parsing (CSI and SS3 forms, the terminfo keys of $TERM, UTF-8, the Esc
// prefix of Alt, the kitty keyboard protocol's CSI u); this maps what it reports to the BIOS
// words and set-1 make codes of pc/keys.h, and picks out the terminal's answers to our queries.
// Anything else (mouse reports, unknown sequences, characters with no key on a US keyboard) is
// dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/keyboard.h"

struct TermKey;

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

    // `term` picks the terminfo key strings ($TERM); unknown or empty names leave the common
    // VT100/xterm encodings, which are always understood.
    explicit KeyDecoder(const std::string& term);
    ~KeyDecoder();
    KeyDecoder(const KeyDecoder&) = delete;
    KeyDecoder& operator=(const KeyDecoder&) = delete;

    // Feeds bytes read at wall-clock time `now_ms`; decoded events are appended to `out`.
    void push(const char* bytes, std::size_t size, int64_t now_ms, std::vector<InputEvent>& out);
    // Appends what has become complete by `now_ms`: a lone Esc whose timeout ran out.
    void poll(int64_t now_ms, std::vector<InputEvent>& out);
    // Something is held back waiting for more bytes (a lone Esc, half a sequence).
    bool waiting() const { return waiting_; }

private:
    void drain(bool force, std::vector<InputEvent>& out);

    TermKey* tk_ = nullptr;
    bool waiting_ = false;
    int64_t last_bytes_ms_ = 0;
};

}  // namespace host::terminal
