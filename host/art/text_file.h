// A screen as text (.txt): a capture's `text` rows, code page 437 in UTF-8, one a line.
#pragma once

#include <string>

#include "pc/frame.h"

namespace host::art {

std::string text_file(const pc::Frame& frame);

}  // namespace host::art
