/*
 * Finds the recorder module on disk, loads it with dlopen and wraps its C table so that a
 * recording acts as a Sink of the run. load() must succeed first; start() then opens a recording
 * through the table and hands its handle to a sink. From there each frame crosses as plain
 * pointers and numbers, and the module's integer answers come back as a thrown stop or a SinkEnd.
 * The handle is closed when the sink is destroyed.
 */
#include <dlfcn.h>

#include <chrono>
#include <filesystem>

#include "host/options.h"
#include "host/record/recorder.h"
#include "host/record/recorder_module.h"
#include "pc/vga_timing.h"

namespace host::record {

namespace {

int64_t frame_period_ns(uint8_t mode)
{
    // Mode 0x12 takes the graphics timing; every other mode value takes the text timing.
    const pc::ModeTiming& timing = mode == 0x12 ? pc::GraphicsModeTiming : pc::TextModeTiming;
    return pc::dots_to_ns(timing, timing.dots_per_frame());
}

// The frame as the module takes it: pointers into `frame`, which outlives the call.
DusikRecorderFrame plain(const pc::Frame& frame)
{
    static_assert(sizeof(pc::Palette16) == 16 * 3, "line palettes go as bytes");
    return DusikRecorderFrame{frame.number,
                              frame.start_ns,
                              frame_period_ns(frame.mode),
                              frame.width,
                              frame.height,
                              frame.pixels.data(),
                              reinterpret_cast<const uint8_t*>(frame.line_palette.data())};
}

// A recording in the module, as an output of the run.
class ModuleRecording final : public Sink {
public:
    // Takes over the handle; the table is only referred to, and stays valid because the module is
    // never unloaded.
    ModuleRecording(const DusikRecorderModule& module, DusikRecording* recording)
        : module_(module),
          recording_(recording)
    {
    }
    ~ModuleRecording() override { module_.close(recording_); }
    // A copy would close the same handle a second time.
    ModuleRecording(const ModuleRecording&) = delete;
    ModuleRecording& operator=(const ModuleRecording&) = delete;

    void frame_done(const pc::Frame& frame) override
    {
        const DusikRecorderFrame plain_frame = plain(frame);
        if (module_.frame(recording_, &plain_frame) != 0) {
            failed_ = true;
            throw pc::HostStop{exit_status::CannotWrite, module_.line(recording_)};
        }
    }
    bool failed() const override { return failed_; }
    SinkEnd finish(const RunEnd& end) override
    {
        const DusikRecorderFrame screen = plain(end.screen);
        return ended(module_.finish(recording_, &screen));
    }
    SinkEnd wait(std::chrono::milliseconds at_most) override
    {
        // The interface takes any negative time as no limit, so the largest duration becomes -1.
        const int64_t at_most_ms = at_most == std::chrono::milliseconds::max() ? -1 : at_most.count();
        return ended(module_.wait(recording_, at_most_ms));
    }

private:
    SinkEnd ended(int answer) const
    {
        // Tested before the failure case: FINISHING is 2, also nonzero, and would otherwise be
        // reported as CannotWrite.
        if (answer == DUSIK_RECORDER_FINISHING)
            return {module_.line(recording_), 0, true};
        return {module_.line(recording_), answer != 0 ? exit_status::CannotWrite : 0};
    }

    const DusikRecorderModule& module_;
    DusikRecording* recording_;
    bool failed_ = false;
};

}  // namespace

std::variant<Recorder, std::string> Recorder::load()
{
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "cannot find the recorder: " + ec.message();
    const std::filesystem::path dir = program.parent_path();
    std::string error;
    // The first candidate that passes every check wins. One that fails leaves its reason in error
    // and the search goes on, so the last reason is the one reported.
    for (const std::filesystem::path& path : {dir / ModuleFile, dir / ".." / "lib" / "games" / "dusik-trial" / ModuleFile}) {
        if (!std::filesystem::exists(path, ec))
            continue;
        // Never closed: the recording's code runs to the end of the process.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            error = dlerror();
            continue;
        }
        auto* entry = reinterpret_cast<DusikRecorderEntry>(dlsym(module, DUSIK_RECORDER_ENTRY));
        const DusikRecorderModule* table = entry ? entry() : nullptr;
        if (!table) {
            error = path.string() + " is not the recorder";
            continue;
        }
        // Compared before any function pointer is used, since another version may lay the table
        // out differently.
        if (table->version != DUSIK_RECORDER_VERSION || table->size != sizeof(DusikRecorderModule)) {
            error = path.string() + " is version " + std::to_string(table->version) + " of the recorder, not "
                    + std::to_string(DUSIK_RECORDER_VERSION) + " as this program";
            continue;
        }
        return Recorder(*table);
    }
    // Not there at all: the package that brings it was not installed (it is only recommended).
    if (error.empty())
        return std::string("the recorder is not installed; install the package ") + ModulePackage;
    return "cannot load the recorder: " + error + "; reinstall the package " + ModulePackage;
}

std::variant<std::unique_ptr<Sink>, OpenError> Recorder::start(const RecordSettings& settings) const
{
    // Version and size let the module check this struct in turn.
    DusikRecorderSettings plain_settings{};
    plain_settings.version = DUSIK_RECORDER_VERSION;
    plain_settings.size = sizeof plain_settings;
    plain_settings.path = settings.path.c_str();
    plain_settings.width = settings.width;
    plain_settings.height = settings.height;
    plain_settings.first_frame = settings.first_frame;
    plain_settings.last_frame = settings.last_frame;
    plain_settings.lossless = settings.lossless;
    plain_settings.numbered = settings.numbered;
    plain_settings.real_time = settings.real_time;
    DusikRecording* recording = nullptr;
    const int failed = module_->open(&plain_settings, &recording);
    if (!recording)
        return OpenError{exit_status::CannotWrite, "cannot record: out of memory"};
    // Made before the result is checked, so that a failed open is also closed by the sink's
    // destructor; the error is built first, while line() still has a live recording.
    auto sink = std::make_unique<ModuleRecording>(*module_, recording);
    if (failed != 0)
        return OpenError{exit_status::CannotWrite, module_->line(recording)};
    return sink;
}

}  // namespace host::record
