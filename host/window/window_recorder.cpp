#include "host/window/window_recorder.h"

#include <cstring>
#include <string_view>
#include <variant>

#include "host/arguments.h"
#include "host/name_claim.h"
#include "host/safe_file.h"

namespace host::window {

namespace {

// What the recording wraps: the window shows the frames itself.
class Nowhere final : public Backend {
public:
    void frame_done(pc::Machine& /*machine*/, const pc::Frame& /*frame*/) override {}
};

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
    // Held while it records, so that another window recording here meanwhile takes the next
    // number and both say the name they end up with.
    NameClaim claim = NameClaim::first_free(here.fd(), program_ + "_", ".mkv");
    Options options = options_;
    options.record_file = claim.name();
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
    claim_ = std::move(claim);
    file_ = options.record_file;
    return "recording to " + printable(file_) + "; Ctrl+Alt+F5 again ends it";
}

std::string WindowRecorder::frame_done(pc::Machine& machine, const pc::Frame& frame)
{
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

std::string WindowRecorder::stop(pc::Machine& machine)
{
    if (!recording_)
        return {};
    recording_->close(machine, pc::RunResult{});
    std::string line = recording_->unreported_failure().empty() ? recording_->summary() : recording_->unreported_failure();
    recording_.reset();
    claim_ = NameClaim();
    file_.clear();
    return line;
}

}  // namespace host::window
