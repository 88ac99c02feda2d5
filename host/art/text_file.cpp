/*
 * Joins the strings from screen_rows, ending each, even the last, with a newline.
 */
#include "host/art/text_file.h"

#include "host/screen_text.h"

namespace host::art {

std::string text_file(const pc::Frame& frame)
{
    std::string out;
    for (const std::string& row : screen_rows(frame))
        out += row + "\n";
    return out;
}

}  // namespace host::art
