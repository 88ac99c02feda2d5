// A screen as one self-contained web page (.html): its rows as coloured monospace text in the
// 16 colours the screen showed at the end of the frame, nothing loaded from elsewhere. The text
// of the page's <pre> is a capture's `text`, row for row.
#pragma once

#include <string>

#include "pc/frame.h"

namespace host::art {

std::string html_file(const pc::Frame& frame);

}  // namespace host::art
