#include "host/window/window_recorder.h"

#include <cstring>
#include <variant>

#include "host/arguments.h"
#include "host/record/recorder.h"
#include "host/safe_file.h"

namespace host::window {

WindowRecorder::WindowRecorder(const Options& options, std::string program)
    : options_(options), program_(std::move(program))
{
}

WindowRecorder::~WindowRecorder() = default;

std::string WindowRecorder::toggle(const pc::Machine& machine)
{
    if (recording_)
        return stop(machine);
    if (!options_.record_file.empty())
        return "already recording to " + printable(options_.record_file) + " (--record)";
    OutputFolder here;
    if (const int error = here.open("."); error != 0)
        return std::string("cannot record into the current folder: ") + std::strerror(error);
    auto recorder = record::Recorder::load();
    if (auto* why = std::get_if<std::string>(&recorder))
        return *why;
    record::RecordSettings settings;
    settings.path = next_free_name(here.fd(), program_ + "_", ".mkv");
    settings.width = options_.record_width;
    settings.height = options_.record_height;
    settings.lossless = options_.record_lossless;
    settings.numbered = true;
    settings.real_time = true;
    auto started = std::get<record::Recorder>(recorder).start(settings);
    if (auto* error = std::get_if<OpenError>(&started))
        return error->message;
    recording_ = std::get<std::unique_ptr<Sink>>(std::move(started));
    file_ = settings.path;
    return "recording to " + printable(file_) + "; Ctrl+Alt+F5 again ends it";
}

std::string WindowRecorder::frame_done(const pc::Machine& machine, const pc::Frame& frame)
{
    if (!recording_)
        return {};
    try {
        recording_->frame_done(frame);
        return {};
    } catch (const pc::HostStop& failure) {
        stop(machine);
        return failure.reason;
    }
}

std::string WindowRecorder::stop(const pc::Machine& machine)
{
    if (!recording_)
        return {};
    const pc::Frame screen = machine.snapshot();
    const SinkEnd end = recording_->finish(RunEnd{screen, pc::RunResult{}, false});
    recording_.reset();
    file_.clear();
    return end.line;
}

}  // namespace host::window
