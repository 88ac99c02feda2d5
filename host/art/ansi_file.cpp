/*
 * Turns a text-mode frame into characters and ANSI colour sequences, closed by a SAUCE record.
 * Each row loses its blank tail, then each cell adds only the attribute changes since the cell
 * before. That running state carries over from row to row.
 */
#include "host/art/ansi_file.h"

#include "host/art/sauce.h"

namespace host::art {

namespace {

// VGA colour indices run blue-green-red; ANSI's 30-37 red-green-blue.
constexpr uint8_t AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Bytes a reader may obey instead of drawing; ansi_file writes them as spaces, so is_blank counts
// them as such.
bool acted_on(uint8_t ch)
{
    return ch == 0x00 || ch == 0x09 || ch == 0x0a || ch == 0x0d || ch == 0x1a || ch == 0x1b;
}
bool is_blank(uint8_t ch)
{
    return ch == 0x20 || acted_on(ch);
}

struct Attributes {
    uint8_t fg = 7;
    uint8_t bg = 0;
};

void add_parameter(std::string& params, int n)
{
    if (!params.empty())
        params.push_back(';');
    params += std::to_string(n);
}

}  // namespace

std::string ansi_file(const pc::Frame& frame)
{
    std::string out = "\x1b[0m";
    Attributes now;
    bool ice = false;
    for (int row = 0; row < frame.rows; ++row) {
        int end = frame.cols;
        while (end > 0 && is_blank(frame.cell(row, end - 1).ch) && (frame.cell(row, end - 1).bg & 15) == 0)
            --end;
        for (int col = 0; col < end; ++col) {
            const pc::Cell& cell = frame.cell(row, col);
            const bool blank = is_blank(cell.ch);
            // A blank shows no foreground: it keeps whatever is in force.
            const Attributes want{static_cast<uint8_t>(blank ? now.fg : cell.fg & 15), static_cast<uint8_t>(cell.bg & 15)};
            std::string params;
            // Codes 1 and 5 are only ever switched on below, so losing either takes a full reset,
            // after which what is still wanted is set again: 15 on 1 to 7 on 1 gives "0;44".
            if ((now.fg >= 8 && want.fg < 8) || (now.bg >= 8 && want.bg < 8)) {
                params = "0";
                now = Attributes{};
            }
            if (want.fg >= 8 && now.fg < 8)
                add_parameter(params, 1);
            if (want.bg >= 8 && now.bg < 8)
                add_parameter(params, 5);
            if ((want.fg & 7) != (now.fg & 7))
                add_parameter(params, 30 + AnsiColour[want.fg & 7]);
            if ((want.bg & 7) != (now.bg & 7))
                add_parameter(params, 40 + AnsiColour[want.bg & 7]);
            if (!params.empty())
                out += "\x1b[" + params + "m";
            now = want;
            ice = ice || want.bg >= 8;
            out.push_back(static_cast<char>(acted_on(cell.ch) ? 0x20 : cell.ch));
        }
        // A row filled to its last column gets no line break, since a reader that wraps there
        // would skip a line.
        if (end < frame.cols && row + 1 < frame.rows)
            out += "\r\n";
    }
    out += "\x1b[0m";
    Sauce s = screen_sauce(frame, sauce::Character, sauce::Ansi);
    // Tells the reader that code 5 means a bright background, not blinking.
    if (ice)
        s.flags |= sauce::IceColours;
    append_sauce(out, s);
    return out;
}

}  // namespace host::art
