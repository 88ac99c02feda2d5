// SAUCE, the 128-byte record that ends an art file and names what it is: title, author, group,
// date, the picture's size and how it is to be shown (iCE colours, 8- or 9-dot letters, aspect,
// font). Text fields are code page 437, padded with blanks, cut to their width.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/frame.h"

namespace host::art {

// The release as its own screens name it: the title on its goodbye page, the author on its
// credits page, the group in its menu, the year on its title screen.
struct Credits {
    std::string_view title;
    std::string_view author;
    std::string_view group;
    std::string_view year;
};
inline constexpr Credits ReleaseCredits{"DUSiK TRiAL", "JaK ZoT", "DUSiK", "1994"};

struct Sauce {
    std::string_view title, author, group;
    std::string date;        // CCYYMMDD
    uint32_t file_size = 0;  // of what stands before the record's EOF byte
    uint8_t data_type = 0;
    uint8_t file_type = 0;
    uint16_t tinfo1 = 0, tinfo2 = 0, tinfo3 = 0, tinfo4 = 0;
    uint8_t flags = 0;
    std::string_view font;  // TInfoS
};

namespace sauce {
inline constexpr uint8_t Character = 1, XBin = 6;  // data types
inline constexpr uint8_t Ansi = 1;                 // file type of Character
inline constexpr uint8_t IceColours = 1u << 0;     // TFlags
inline constexpr uint8_t Letters8 = 1u << 1, Letters9 = 2u << 1;
inline constexpr uint8_t LegacyAspect = 1u << 3, SquareAspect = 2u << 3;
inline constexpr std::size_t RecordSize = 128;
}  // namespace sauce

// The SAUCE of a screen of the release: its credits and date (the release names only its year,
// so the first of January stands for the day), size in cells, and for character files the
// letter spacing and aspect of the screen's mode: 9-dot letters stretched to 4:3 in the text
// mode, 8-dot letters on square pixels in 640x480. The file size is left for append_sauce.
Sauce screen_sauce(const pc::Frame& frame, uint8_t data_type, uint8_t file_type);

// Ends `file` with the EOF byte and the record, whose file size it fills in.
void append_sauce(std::string& file, Sauce sauce);

}  // namespace host::art
