#include "host/window/window_recorder.h"

#include <chrono>
#include <cstring>
#include <variant>

#include "host/arguments.h"
#include "host/name_claim.h"
#include "host/record/recorder.h"
#include "host/safe_file.h"

namespace host::window {

WindowRecorder::WindowRecorder(const Options& options, std::string program)
    : options_(options),
      program_(std::move(program))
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
    // Held while it records and until it is finished, so that another window recording here
    // meanwhile, in this run or another, takes the next number and each says the name it gets.
    NameClaim claim = NameClaim::first_free(here.fd(), program_ + "_", ".mkv");
    auto recorder = record::Recorder::load();
    if (auto* why = std::get_if<std::string>(&recorder))
        return *why;
    record::RecordSettings settings;
    settings.path = claim.name();
    settings.width = options_.record_width;
    settings.height = options_.record_height;
    settings.lossless = options_.record_lossless;
    settings.numbered = true;
    settings.real_time = true;
    auto started = std::get<record::Recorder>(recorder).start(settings);
    if (auto* error = std::get_if<OpenError>(&started))
        return error->message;
    recording_ = std::get<std::unique_ptr<Sink>>(std::move(started));
    claim_ = std::move(claim);
    file_ = settings.path;
    return "recording to " + printable(file_) + "; Ctrl+Alt+F5 again ends it";
}

std::string WindowRecorder::frame_done(const pc::Machine& machine, const pc::Frame& frame)
{
    if (recording_) {
        try {
            recording_->frame_done(frame);
        } catch (const pc::HostStop& failure) {
            stop(machine);
            return failure.reason;
        }
    }
    // A recording stopped earlier says what it wrote once it is finished.
    if (!finishing_.empty()) {
        if (SinkEnd end = finishing_.front().recording->wait(std::chrono::milliseconds(0)); !end.finishing) {
            finishing_.erase(finishing_.begin());
            return end.line;
        }
    }
    return {};
}

std::string WindowRecorder::stop(const pc::Machine& machine)
{
    if (!recording_)
        return {};
    const pc::Frame screen = machine.snapshot();
    // The file is finished on the recording's own thread: the window goes on meanwhile.
    const SinkEnd end = recording_->finish(RunEnd{screen, pc::RunResult{}, false});
    if (end.finishing)
        finishing_.push_back(Finishing{std::move(recording_), file_, std::move(claim_)});
    recording_.reset();
    claim_ = NameClaim();
    file_.clear();
    return end.line;
}

std::vector<std::string> WindowRecorder::wait()
{
    std::vector<std::string> lines;
    for (const Finishing& finishing : finishing_)
        lines.push_back(finishing.recording->wait(std::chrono::milliseconds::max()).line);
    finishing_.clear();
    return lines;
}

}  // namespace host::window
