// The viewer: title, menu and pages, then back to the video mode it found.
#pragma once

namespace reader {

// Returns the text rows of the restored start-up mode (25 in 80x25), 0 if it could not be set.
int run();

}  // namespace reader
