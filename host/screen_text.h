// What the screen says in words, for hosts that hand it to people rather than to a monitor: its
// rows as code page 437 shown in Unicode (a capture's `text`), the same as a screen reader should
// say it (the words, without the art), the marked entry of a menu, and what is new at a look.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/frame.h"
#include "pc/machine.h"

namespace host {

// Every row, every cell of it (trailing blanks too), in UTF-8.
std::vector<std::string> screen_rows(const pc::Frame& frame);

// The rows from first_row on that hold words, as they are said: box drawing, blocks, shades and
// the square left out, middle dots read as blanks, words of nothing but ornaments (degree signs,
// the glyphs of control codes) dropped, blanks run together. Art without words says so in a line.
std::vector<std::string> spoken_lines(const pc::Frame& frame, int first_row = 0);

struct MarkedEntry {
    std::string label;
    int place = 0;  // from 1
    int count = 0;
    friend bool operator==(const MarkedEntry&, const MarkedEntry&) = default;
};

// A menu as text screens draw one: three or more rows, one under the other, each with the same
// marker in one column (a character that is no letter, digit, blank or art) followed by words.
// When every marker but one has one colour, the one with a colour of its own marks its entry.
std::optional<MarkedEntry> find_marked_entry(const pc::Frame& frame);

// "RULE OF DUSiK, 3 of 5"
std::string spoken_entry(const MarkedEntry& entry);

// What a screen reader is told each time the host looks at the screen: all of it when its text
// changed (with the marked entry last), only the rows that came in when it scrolled up, only the
// marked entry when just the mark moved, and nothing at all when neither did.
class ScreenNews {
public:
    struct News {
        std::string rows;    // screen_rows, one a line
        std::string spoken;  // what to say, one line each; empty when there are no words
    };
    std::optional<News> look(const pc::Frame& frame);
    // The same at a wait, from the cells the machine holds; read only when they changed since
    // the last wait, so a program polling for a key every frame costs nothing.
    std::optional<News> look(const pc::Machine& machine);
    // How many times look(machine) has read the cells.
    uint64_t readings() const { return readings_; }

private:
    std::optional<uint64_t> read_version_;  // the display memory last read at a wait
    uint64_t readings_ = 0;
    std::vector<std::string> rows_;
    std::optional<MarkedEntry> mark_;
};

}  // namespace host
