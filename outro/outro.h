// The closing screen: the logo in the colour text mode with the bar bouncing behind it and its
// letters pulsing, until Esc; then the text mode again and a farewell on standard output.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace outro {

// The logo as the colour text buffer holds it: 25 rows of 80 cells, character then attribute.
// Cell 0 is a space in black on black, which hides the cursor the mode set leaves there.
extern const unsigned char logo_image[];
extern const std::size_t logo_image_size;
inline constexpr std::size_t LogoImageBytes = 25 * 80 * 2;

namespace detail {

struct MessagePiece {
    std::size_t leading_spaces = 0;
    std::string_view text;
    std::string_view ending;
};

// Line by line, as it lands on the cleared screen from row 0: a lone space, then the credits.
// Three of the breaks are a bare LF, which keeps the column (0 there) and only moves down.
inline constexpr MessagePiece FarewellPieces[] = {
    {1, "", "\r\n"},
    {0, "", "\n"},
    {0, "", "\n"},
    {35, "DUSiK", "\r\n"},
    {32, "PRODUCTIONS", "\r\n"},
    {36, "`94", "\r\n"},
    {33, "Jz[DUSiK]", "\r\n"},
    {32, "Ascii: Plyx", "\r\n"},
    {0, "", "\n"},
    {30, "Kr:  Thanks for", "\r\n"},
    {30, "All the help !!", "\r\n"},
    {0, "$", ""},
};

constexpr std::size_t message_size()
{
    std::size_t size = 0;
    for (const MessagePiece& piece : FarewellPieces)
        size += piece.leading_spaces + piece.text.size() + piece.ending.size();
    return size;
}

template <std::size_t Size>
constexpr std::array<char, Size> make_message()
{
    std::array<char, Size> message{};
    std::size_t at = 0;
    for (const MessagePiece& piece : FarewellPieces) {
        for (std::size_t i = 0; i < piece.leading_spaces; ++i)
            message[at++] = ' ';
        for (const char c : piece.text)
            message[at++] = c;
        for (const char c : piece.ending)
            message[at++] = c;
    }
    return message;
}

}  // namespace detail

// What DOS prints after the logo, up to its "$" (display-string's terminator, not printed).
inline constexpr auto farewell_message = detail::make_message<detail::message_size()>();
static_assert(farewell_message.size() == 318 && farewell_message.back() == '$');

// The whole program: the logo, the loop until Esc, the tear-down. Ends through DOS terminate.
int run();

}  // namespace outro
