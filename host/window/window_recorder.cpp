#include "host/window/window_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <variant>

#include "host/arguments.h"
#include "host/safe_file.h"

namespace host::window {

namespace {

// What the recording wraps: the window shows the frames itself.
class Nowhere final : public Backend {
public:
    void frame_done(pc::Machine& /*machine*/, const pc::Frame& /*frame*/) override {}
};

// The first free name of the series that no recording still being finished will take: those
// take theirs only once finished.
std::string free_name(int folder_fd, const std::string& prefix, const std::vector<std::string>& finishing)
{
    for (unsigned n = 1;; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%04u", n);
        const std::string name = prefix + number + ".mkv";
        if (std::find(finishing.begin(), finishing.end(), name) == finishing.end()
            && faccessat(folder_fd, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
            return name;
    }
}

}  // namespace

WindowRecorder::WindowRecorder(const Options& options, std::string program)
    : options_(options), program_(std::move(program))
{
}

WindowRecorder::~WindowRecorder() = default;

std::string WindowRecorder::toggle(pc::Machine& machine)
{
    if (recording_)
        return stop(machine);
    if (!options_.record_file.empty())
        return "already recording to " + printable(options_.record_file) + " (--record)";
    OutputFolder here;
    if (const int error = here.open("."); error != 0)
        return std::string("cannot record into the current folder: ") + std::strerror(error);
    Options options = options_;
    options.record_file = free_name(here.fd(), program_ + "_", finishing_files_);
    options.record_numbered = true;
    options.record_first_frame = 1;
    options.record_last_frame = UINT64_MAX;
    std::unique_ptr<Backend> inner = std::make_unique<Nowhere>();
    auto made = record::make_recording(inner, options, true);
    if (auto* error = std::get_if<OpenError>(&made)) {
        // Said for --record; here it was the key.
        const std::string_view option = "--record: ";
        const std::string& message = error->message;
        return message.starts_with(option) ? message.substr(option.size()) : message;
    }
    auto recording = std::get<std::unique_ptr<record::Recording>>(std::move(made));
    pc::MachineConfig unused;
    if (auto error = recording->open(ProgramInfo{program_.c_str(), nullptr}, unused))
        return error->message;
    recording_ = std::move(recording);
    file_ = options.record_file;
    return "recording to " + printable(file_) + "; Ctrl+Alt+F5 again ends it";
}

std::string WindowRecorder::frame_done(pc::Machine& machine, const pc::Frame& frame)
{
    // A recording stopped earlier says what it wrote once it is finished.
    if (!finishing_.empty() && finishing_.front()->wait(std::chrono::milliseconds(0))) {
        std::string line = said_at_end(*finishing_.front());
        finishing_.erase(finishing_.begin());
        finishing_files_.erase(finishing_files_.begin());
        return line;
    }
    if (!recording_)
        return {};
    try {
        recording_->frame_done(machine, frame);
        return {};
    } catch (const pc::HostStop& stop_) {
        const std::string reason = stop_.reason;
        stop(machine);
        return reason;
    }
}

std::string WindowRecorder::said_at_end(const record::Recording& recording)
{
    return recording.unreported_failure().empty() ? recording.summary() : recording.unreported_failure();
}

std::string WindowRecorder::stop(pc::Machine& machine)
{
    if (!recording_)
        return {};
    // The file is finished on the recording's own thread: the window goes on meanwhile.
    recording_->close(machine, pc::RunResult{});
    std::string line = recording_->finishing() ? recording_->finishing_line() : said_at_end(*recording_);
    if (recording_->finishing()) {
        finishing_.push_back(std::move(recording_));
        finishing_files_.push_back(file_);
    }
    recording_.reset();
    file_.clear();
    return line;
}

std::vector<std::string> WindowRecorder::wait()
{
    std::vector<std::string> lines;
    for (const auto& recording : finishing_) {
        recording->wait();
        lines.push_back(said_at_end(*recording));
    }
    finishing_.clear();
    finishing_files_.clear();
    return lines;
}

}  // namespace host::window
