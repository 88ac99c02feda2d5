#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "host/record/recorder.h"

namespace host::record {

std::variant<std::unique_ptr<Recording>, OpenError> make_recording(std::unique_ptr<Backend>& inner,
                                                                   const Options& options, bool real_time)
{
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return OpenError{exit_status::NoRecorder, "--record: cannot find the recorder: " + ec.message()};
    const std::filesystem::path dir = program.parent_path();
    std::string error;
    for (const std::filesystem::path& path : {dir / ModuleFile, dir / ".." / "lib" / "games" / "dusik-trial" / ModuleFile}) {
        if (!std::filesystem::exists(path, ec))
            continue;
        // Never closed: the recording's code runs to the end of the process.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            error = dlerror();
            continue;
        }
        auto* make = reinterpret_cast<MakeRecording>(dlsym(module, MakeRecordingSymbol));
        if (!make) {
            error = path.string() + " is not the recorder";
            continue;
        }
        return std::unique_ptr<Recording>(make(&inner, options, real_time));
    }
    // Not there at all: the package that brings it was not installed (it is only recommended).
    if (error.empty())
        return OpenError{exit_status::NoRecorder,
                         std::string("--record: the recorder is not installed; install the package ") + ModulePackage};
    return OpenError{exit_status::NoRecorder, "--record: cannot load the recorder: " + error + "; reinstall the package " +
                                                  ModulePackage};
}

}  // namespace host::record
