// What the rest of the host sees of the recorder. The recorder itself, with FFmpeg's libraries
// and the hundred-odd codec libraries they pull in, lives in a module of its own that is loaded
// only when a run records: a run without --record maps none of them (22 MB and 50 ms of start-up
// otherwise). It is reached through the C interface of recorder_module.h; here it becomes an
// output like any other (host/sink.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "host/backend.h"
#include "host/sink.h"

struct DusikRecorderModule;

namespace host::record {

// The module's file name, looked for beside the program (the build folder) and in
// ../lib/games/dusik-trial from it (an installed tree, programs in bin or games).
inline constexpr const char* ModuleFile = "dusik-record.so";
// The package that installs it, named when it is missing.
inline constexpr const char* ModulePackage = "dusik-trial-recorder";

struct RecordSettings {
    std::string path;  // the format comes from its extension
    int width = 1440;  // 0 with height 0: each frame's own size
    int height = 1080;
    bool lossless = false;
    // `path` is the first free name of a numbered series (the window's own recordings): a name
    // taken by the time the recording ends gives way to the next free number.
    bool numbered = false;
    // Window, terminal and --realtime runs: the machine never waits for the encoder.
    bool real_time = false;
    uint64_t first_frame = 1;
    uint64_t last_frame = UINT64_MAX;
};

class Recorder {
public:
    // Loads the module (it stays mapped to the end of the process). On failure, the one line
    // that says why, for the status NoRecorder: not installed, not loadable, or of another
    // version than this program.
    static std::variant<Recorder, std::string> load();

    // Starts a recording: its partial file is made now. On failure one line and CannotWrite.
    std::variant<std::unique_ptr<Sink>, OpenError> start(const RecordSettings& settings) const;

private:
    explicit Recorder(const DusikRecorderModule& module)
        : module_(&module)
    {
    }
    const DusikRecorderModule* module_;
};

}  // namespace host::record
