/*
 * Fills a Sauce from a frame and the release credits, then writes it as fixed-width fields at the
 * end of a finished file. Field order and widths are the format itself, so the writes in
 * append_sauce cannot be reordered. The caller appends the record last, because the size it stores
 * is the file's length at that moment.
 */
#include "host/art/sauce.h"

#include <algorithm>

#include "pc/video.h"

namespace host::art {

Sauce screen_sauce(const pc::Frame& frame, uint8_t data_type, uint8_t file_type)
{
    Sauce s;
    s.title = ReleaseCredits.title;
    s.author = ReleaseCredits.author;
    s.group = ReleaseCredits.group;
    s.date = std::string(ReleaseCredits.year) + "0101";
    s.data_type = data_type;
    s.file_type = file_type;
    s.tinfo1 = static_cast<uint16_t>(std::clamp(frame.cols, 0, 0xffff));
    s.tinfo2 = static_cast<uint16_t>(std::clamp(frame.rows, 0, 0xffff));
    // Letter spacing, aspect and font describe how a character file is shown; an XBin carries
    // its own font and leaves them 0.
    if (data_type == sauce::Character) {
        s.flags = frame.mode == pc::TextMode ? sauce::Letters9 | sauce::LegacyAspect : sauce::Letters8 | sauce::SquareAspect;
        s.font = "IBM VGA";
    }
    return s;
}

namespace {

void put_text(std::string& out, std::string_view text, std::size_t width)
{
    // Cutting first keeps the subtraction below from wrapping when the text is longer than its
    // field.
    const std::string_view cut = text.substr(0, std::min(text.size(), width));
    out.append(cut);
    out.append(width - cut.size(), ' ');
}

void put_le(std::string& out, uint32_t v, int bytes)
{
    // Lowest byte first: 80 in two bytes is 50 00 in hex.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

void append_sauce(std::string& file, Sauce s)
{
    // Taken before the EOF byte is added, so the size counts neither that byte nor the record.
    s.file_size = static_cast<uint32_t>(file.size());
    file.push_back('\x1a');
    file += "SAUCE00";
    put_text(file, s.title, 35);
    put_text(file, s.author, 20);
    put_text(file, s.group, 20);
    put_text(file, s.date, 8);
    put_le(file, s.file_size, 4);
    file.push_back(static_cast<char>(s.data_type));
    file.push_back(static_cast<char>(s.file_type));
    for (const uint16_t t : {s.tinfo1, s.tinfo2, s.tinfo3, s.tinfo4})
        put_le(file, t, 2);
    file.push_back('\0');  // no comment block
    file.push_back(static_cast<char>(s.flags));
    // TInfoS is a C string: zeros after the name, not blanks.
    const std::string_view font = s.font.substr(0, std::min<std::size_t>(s.font.size(), 22));
    file.append(font);
    file.append(22 - font.size(), '\0');
}

}  // namespace host::art
