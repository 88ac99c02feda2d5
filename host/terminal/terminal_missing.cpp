/*
 * A factory that builds nothing: callers get null, the reason in why.
 */
#include "host/backends.h"

namespace host {

std::unique_ptr<Backend> make_terminal_backend(const Options&, std::string& why)
{
    why = "the terminal back end is not built yet; use --display=headless";
    return nullptr;
}

}  // namespace host
