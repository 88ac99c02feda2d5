// What the rest of the host sees of the recorder. The recorder itself, with FFmpeg's libraries
// and the hundred-odd codec libraries they pull in, lives in a module of its own that is loaded
// only when a run records: a run without --record maps none of them (22 MB and 50 ms of start-up
// otherwise).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include "host/backend.h"
#include "host/options.h"

namespace host::record {

// A back end around another one that also records every frame handed over (--record).
class Recording : public Backend {
public:
    // close() hands what is left (the encoder's backlog, the index, the sync to disk, the name)
    // to a thread of its own and returns. finishing() says whether that thread still works,
    // finishing_line() says so to the user, and wait() waits for it, at most as long as given;
    // true once it is done.
    virtual bool finishing() const = 0;
    virtual std::string finishing_line() const = 0;
    virtual bool wait(std::chrono::milliseconds at_most) = 0;
    void wait() { wait(std::chrono::milliseconds::max()); }
    // After wait(): a failure not yet reported through the run's end (empty if none), and
    // what was written.
    virtual const std::string& unreported_failure() const = 0;
    virtual const std::string& summary() const = 0;
};

// The module's one entry point: takes over *inner and returns the recording around it.
using MakeRecording = Recording* (*)(std::unique_ptr<Backend>* inner, const Options& options, bool real_time);
inline constexpr const char* MakeRecordingSymbol = "host_record_make";
// The module's file name, looked for beside the program (the build folder) and in
// ../lib/games/dusik-trial from it (an installed tree, programs in bin or games).
inline constexpr const char* ModuleFile = "dusik-record.so";
// The package that installs it, named when it is missing.
inline constexpr const char* ModulePackage = "dusik-trial-recorder";

// Loads the module and wraps `inner`; on failure, says why in one line with the status
// NoRecorder (and `inner` stays).
std::variant<std::unique_ptr<Recording>, OpenError> make_recording(std::unique_ptr<Backend>& inner,
                                                                   const Options& options, bool real_time);

}  // namespace host::record
