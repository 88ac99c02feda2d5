/*
 * Splits a byte stream into glyphs, controls and colour changes, one byte per call, so a sequence
 * may span several writes. Parameters gather until the final byte arrives; only an 'm' then
 * applies them, in order, to the colour later glyphs take.
 */
#include "pc/ansi.h"

namespace pc {

namespace {
constexpr uint8_t Esc = 0x1b;
constexpr uint8_t AnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
}  // namespace

void AnsiInterpreter::write(uint8_t byte, AnsiSink& sink)
{
    switch (state_) {
    case State::Text:
        if (byte == Esc) {
            state_ = State::Escape;
        } else if (byte == '\r' || byte == '\n' || byte == '\b' || byte == 0x07) {
            sink.control(byte);
        } else {
            sink.put_glyph(byte, colour_index());
        }
        return;
    case State::Escape:
        if (byte == '[') {
            state_ = State::Csi;
            parameter_count_ = 0;
            current_ = 0;
            have_digit_ = false;
        } else {
            // The byte after the ESC is lost with it, even a second ESC, so ESC ESC [ prints the
            // '['.
            state_ = State::Text;
        }
        return;
    case State::Csi:
        if (byte >= '0' && byte <= '9') {
            // Saturate rather than wrap: a run of digits must not turn into a valid SGR number.
            current_ = current_ > 100000 ? current_ : current_ * 10 + (byte - '0');
            have_digit_ = true;
        } else if (byte == ';') {
            finish_parameter();
        } else if (byte >= 0x40 && byte <= 0x7e) {
            finish_parameter();
            if (byte == 'm') {
                for (int i = 0; i < parameter_count_; ++i)
                    apply_sgr(parameters_[i]);
            }
            state_ = State::Text;
        } else if (byte < 0x20 || byte > 0x7e) {
            // Not part of any sequence: abandon it and let the byte through as text.
            state_ = State::Text;
            // The state is already Text, so this recurses only once, and an ESC here starts a new
            // sequence.
            write(byte, sink);
        }
        return;
    }
}

void AnsiInterpreter::finish_parameter()
{
    // Parameters past the sixteenth are dropped. An empty one counts as 0, so ESC[m resets and
    // ESC[1;m ends without bold.
    if (parameter_count_ < MaxParameters)
        parameters_[parameter_count_++] = have_digit_ ? current_ : 0;
    current_ = 0;
    have_digit_ = false;
}

void AnsiInterpreter::apply_sgr(unsigned n)
{
    if (n == 0) {
        colour_ = 7;
        bold_ = false;
    } else if (n == 1) {
        bold_ = true;
    } else if (n >= 30 && n <= 37) {
        colour_ = AnsiToPc[n - 30];
    }
}

}  // namespace pc
