// A screen as an XBin file (.xb): its cells with the 16 colours the screen showed (the DAC as the
// attribute palette maps it, at the end of the frame) and the 8x16 font the run drew with, so a
// viewer shows the screen as the machine did; then an EOF byte and a SAUCE record.
//
// What no cell format holds: colours that change from one scan line to the next (outro's raster
// bar; the file has the palette at the end of the frame), and text mode's ninth dot column (XBin
// letters are 8 dots wide). Bright backgrounds are iCE colours (the non-blink flag).
#pragma once

#include <string>

#include "pc/font.h"
#include "pc/frame.h"

namespace host::art {

std::string xbin_file(const pc::Frame& frame, const pc::Font& font);

}  // namespace host::art
