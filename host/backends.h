// Factories of the back ends that show the machine on this computer. Each returns nullptr with
// `why` filled in when it cannot run here (not built, no display, not a terminal).
#pragma once

#include <memory>
#include <string>

#include "host/backend.h"
#include "host/options.h"

namespace host {

std::unique_ptr<Backend> make_window_backend(const Options& options, std::string& why);
std::unique_ptr<Backend> make_terminal_backend(const Options& options, std::string& why);

}  // namespace host
