/*
 * Gathers the trace, recording and screenshot paths that are set, then checks each against the
 * later ones and against the capture folder. The first clash found comes back as a sentence naming
 * both options; nullopt means no clash was found.
 */
#include "host/output_check.h"

#include <vector>

#include "host/arguments.h"
#include "host/capture.h"
#include "host/safe_file.h"

namespace host {

std::optional<std::string> shared_output(const Options& options)
{
    struct Output {
        const char* option;
        std::string path;
    };
    std::vector<Output> files;
    if (!options.trace_file.empty())
        files.push_back({"--trace", options.trace_file});
    if (!options.record_file.empty())
        files.push_back({"--record", options.record_file});
    if (!options.screenshot_file.empty()) {
        files.push_back({"--screenshot", options.screenshot_file});
        // A screenshot brings a second file: for a.png, also a.png.shown.ppm. Both carry the same
        // option name, so the pair loop never sets them against each other.
        files.push_back({"--screenshot", options.screenshot_file + ".shown.ppm"});
    }
    const auto named = [](const Output& o) { return o.option + std::string(" ") + quote_escaped(o.path); };
    const std::string advice = "; give each its own";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileIdentity id = identity_of(files[i].path);
        for (std::size_t j = i + 1; j < files.size(); ++j) {
            if (files[i].option != files[j].option && id == identity_of(files[j].path))
                return named(files[i]) + " and " + named(files[j]) + " are one file" + advice;
        }
        if (options.capture_dir.empty())
            continue;
        const Output capture{"--capture", options.capture_dir};
        if (id == identity_of(options.capture_dir))
            return named(files[i]) + " is the folder of " + named(capture) + advice;
        // Sharing the capture folder is allowed; only a name that a capture could itself use
        // counts as a clash.
        if (same_folder(id, folder_identity_of(options.capture_dir)) && is_capture_file_name(id.name))
            return named(files[i]) + " is one of the files " + named(capture) + " writes" + advice;
    }
    return std::nullopt;
}

}  // namespace host
