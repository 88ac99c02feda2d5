// Any output paths (split at NUL bytes, as --trace, --record, --capture and --screenshot): the
// check for two outputs on one file must not crash, and what it says is one line without a
// control byte; a path is its folder, then its name with no slash in it; the escaping of a
// path leaves printable text as it is and nothing else unescaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/arguments.h"
#include "host/output_check.h"
#include "host/safe_file.h"

namespace {

bool is_control(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte >= 0x7f;
}

void check_path(const std::string& path)
{
    const std::string folder = host::folder_of(path), name = host::name_of(path);
    if (!path.ends_with(name) || name.find('/') != std::string::npos || folder.empty()
        || (path.find('/') != std::string::npos && !path.starts_with(folder)))
        std::abort();
    if (const auto target = host::hidden_temporary_target(name); target && name.compare(1, target->size(), *target) != 0)
        std::abort();
    const std::string shown = host::printable(path);
    bool plain = true;
    for (const char c : path)
        plain = plain && !is_control(c);
    if ((plain && shown != path) || std::string(shown).find_first_of("\n\x1b\x07\x7f") != std::string::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::vector<std::string> paths(1);
    for (std::size_t i = 0; i < size && paths.size() <= 4; ++i) {
        if (data[i] == 0)
            paths.emplace_back();
        else
            paths.back().push_back(static_cast<char>(data[i]));
    }
    paths.resize(4);
    for (const std::string& path : paths)
        check_path(path);

    host::Options options;
    options.trace_file = paths[0];
    options.record_file = paths[1];
    options.capture_dir = paths[2];
    options.screenshot_file = paths[3];
    if (const auto message = host::shared_output(options)) {
        for (const char c : *message)
            if (is_control(c))
                std::abort();
    }
    return 0;
}
