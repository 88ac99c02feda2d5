#include "host/window/window_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <variant>

#include "host/arguments.h"
#include "host/record/recorder.h"
#include "host/safe_file.h"

namespace host::window {

namespace {

// The first free name of the series that no recording still being finished will take: those
// take theirs only once finished.
template <typename Taken>
std::string free_name(int folder_fd, const std::string& prefix, Taken taken)
{
    for (unsigned n = 1;; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%04u", n);
        const std::string name = prefix + number + ".mkv";
        if (!taken(name) && faccessat(folder_fd, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
            return name;
    }
}

}  // namespace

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
    settings.path = free_name(here.fd(), program_ + "_", [this](const std::string& name) {
        return std::any_of(finishing_.begin(), finishing_.end(), [&name](const Finishing& f) { return f.file == name; });
    });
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
        finishing_.push_back(Finishing{std::move(recording_), file_});
    recording_.reset();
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
