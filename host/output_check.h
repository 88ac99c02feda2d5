// Whether two outputs of one run would land on one file: the trace, the recording, the capture
// folder and the files it gets, and the window's test screenshot. Paths are compared by what
// they name (the folder's device and inode once it exists, then the name in it), so "a/b",
// "./a/b" and a link to folder a all count as one.
#pragma once

#include <optional>
#include <string>

#include "host/options.h"

namespace host {

// The one line that says which two options share a file, or nothing.
std::optional<std::string> shared_output(const Options& options);

}  // namespace host
