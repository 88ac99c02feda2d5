// A screen as an ANSI art file (.ans): its cells as code page 437 bytes with the SGR colour codes
// of the standard 16 colours, an EOF byte and a SAUCE record.
//
// Bright foregrounds are bold (SGR 1), bright backgrounds iCE colours (SGR 5, flagged in SAUCE).
// Only colour indices are written: an ANSI file has no palette, so the screen's own colours (a
// fade, outro's grey pulse) show as the standard ones. Blanks on colour 0 at the end of a row are
// left out, and a row that fills all 80 columns ends without a line break, as ANSI art's viewers
// wrap there. Six bytes cannot stand in an ANSI file as characters, since viewers act on them
// (NUL, TAB, LF, CR, EOF and ESC): their cells are written as blanks in the cell's background.
#pragma once

#include <string>

#include "pc/frame.h"

namespace host::art {

std::string ansi_file(const pc::Frame& frame);

}  // namespace host::art
