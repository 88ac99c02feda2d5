// What the user types on the command line, read strictly and echoed back safely: whole numbers
// in plain decimal (no sign, no leading zero that other readers would take for octal, no hex,
// nothing past the range), and any text quoted with its control bytes made visible. It does not
// know option names; callers build their own messages around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The largest frame number an option or key script may name: about 165 days at 70 Hz, and
// more than a day of headless running.
inline constexpr uint64_t MaxFrameNumber = 1'000'000'000;

// The value of `text` when it is a whole number from `min` to `max` written in plain decimal.
std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t min, uint64_t max);
// "a whole number from MIN to MAX", for messages.
std::string decimal_range(uint64_t min, uint64_t max);
// The text with every byte outside printable ASCII written as \xNN, so that an escape sequence
// typed by mistake shows as bytes instead of acting on the terminal it is echoed to.
std::string printable(std::string_view text);
// The same in single quotes.
std::string quote_escaped(std::string_view text);

}  // namespace host
