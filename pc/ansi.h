// The console device's escape-sequence interpreter, as an ANSI console driver loaded into DOS
// gives it: bytes written to standard output are drawn at the cursor, and CSI sequences ending in
// 'm' (SGR) change the colour of what follows.
//
// SGR 0 resets to light grey with bold off, 1 turns bold on (the colour index gains 8) until the
// next SGR 0, 2 and any other parameter change nothing, 30-37 pick a foreground in ANSI order
// (black, red, green, yellow, blue, magenta, cyan, white), which the PC numbers 0, 4, 2, 6, 1, 5,
// 3, 7. Every other CSI sequence is swallowed whole and does nothing; an ESC not followed by '['
// is dropped. Backgrounds (40-47) are not supported: every page draws on colour 0.
#pragma once

#include <cstdint>

namespace pc {

class AnsiSink {
public:
    virtual void put_glyph(uint8_t ch, uint8_t colour_index) = 0;
    // Control bytes the driver passes on to the teletype (CR, LF, BS, BEL).
    virtual void control(uint8_t ch) = 0;

protected:
    ~AnsiSink() = default;
};

class AnsiInterpreter {
public:
    void write(uint8_t byte, AnsiSink& sink);
    uint8_t colour_index() const { return static_cast<uint8_t>(colour_ + (bold_ ? 8 : 0)); }
    void reset() { *this = AnsiInterpreter{}; }

private:
    enum class State : uint8_t { Text, Escape, Csi };
    void apply_sgr(unsigned n);
    void finish_parameter();

    State state_ = State::Text;
    uint8_t colour_ = 7;
    bool bold_ = false;
    static constexpr int MaxParameters = 16;
    unsigned parameters_[MaxParameters]{};
    int parameter_count_ = 0;
    unsigned current_ = 0;
    bool have_digit_ = false;
};

}  // namespace pc
