/*
 * Checks numbers digit by digit before converting them, and escapes text for messages; the
 * functions share no state, and quote_escaped builds on printable.
 */
#include "host/arguments.h"

#include <charconv>

namespace host {

std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t min, uint64_t max)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // A lone "0" passes; "007" does not.
    if (text.size() > 1 && text[0] == '0')
        return std::nullopt;
    uint64_t value = 0;
    // With only digits left, the one failure from_chars can report is overflow:
    // 18446744073709551616 sets error instead of wrapping to 0.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

std::string decimal_range(uint64_t min, uint64_t max)
{
    return "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}

std::string printable(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out.push_back(c);
        } else {
            out += "\\x";
            // High nibble first: byte 0x1b becomes the four characters \x1b.
            out.push_back("0123456789abcdef"[byte >> 4]);
            out.push_back("0123456789abcdef"[byte & 0x0f]);
        }
    }
    return out;
}

std::string quote_escaped(std::string_view text)
{
    return "'" + printable(text) + "'";
}

}  // namespace host
