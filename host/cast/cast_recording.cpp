/*
 * Records the frames of a run while passing its events on to the back end it wraps. open() starts
 * the file before the inner back end, frame_done() records a frame before handing it on, and
 * close() closes the inner one before adding the last screen and finishing the file. A write error
 * during the run is thrown as a HostStop; one at the end is kept for unreported_failure().
 */
#include "host/cast/cast_recording.h"

#include <ctime>

#include "host/arguments.h"
#include "host/art/sauce.h"

namespace host::cast {

CastRecording::CastRecording(std::unique_ptr<Backend> inner, const Options& options, bool real_time)
    : inner_(std::move(inner)), options_(options), real_time_(real_time)
{
}

std::optional<OpenError> CastRecording::open(const ProgramInfo& program, pc::MachineConfig& config)
{
    const auto& credits = art::ReleaseCredits;
    const std::string title
        = std::string(credits.title) + " '" + std::string(credits.year.substr(2)) + " - " + program.name;
    const auto depth = options_.colours == Colours::Palette256 ? terminal::ColourDepth::Palette256
                                                               : terminal::ColourDepth::TrueColour;
    if (std::string error = writer_.start(options_.record_file, depth, title, static_cast<int64_t>(std::time(nullptr)));
        !error.empty())
        return OpenError{exit_status::CannotWrite, error};
    if (auto error = inner_->open(program, config)) {
        writer_.abandon();
        return error;
    }
    // Set only once both the file and the inner back end are open; until then feed() and finish()
    // do nothing.
    open_ = true;
    return std::nullopt;
}

// Both ends of the frame range are included, and the clock starts at the first frame inside it: on
// the virtual clock, frames starting at 5000 ms and 5014 ms are timed 0 and 14 ms.
void CastRecording::feed(const pc::Frame& frame)
{
    if (!open_ || failed_ || frame.number < options_.record_first_frame || frame.number > options_.record_last_frame)
        return;
    int64_t time_ns = 0;
    if (real_time_) {
        const auto now = std::chrono::steady_clock::now();
        if (!origin_ns_) {
            // In real time this only marks that the origin is set; the times are counted from
            // origin_wall_.
            origin_ns_ = 0;
            origin_wall_ = now;
        }
        time_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - origin_wall_).count();
    } else {
        if (!origin_ns_)
            origin_ns_ = frame.start_ns;
        time_ns = frame.start_ns - *origin_ns_;
    }
    if (std::string error = writer_.frame(time_ns, frame); !error.empty()) {
        failed_ = true;
        writer_.abandon();
        throw pc::HostStop{exit_status::CannotWrite, error + "; the unfinished recording is removed"};
    }
}

void CastRecording::frame_done(pc::Machine& machine, const pc::Frame& frame)
{
    feed(frame);
    inner_->frame_done(machine, frame);
}

void CastRecording::close(pc::Machine& machine, const pc::RunResult& result)
{
    try {
        inner_->close(machine, result);
    } catch (...) {
        // The recording is finished even when the inner close() throws, and the exception then
        // goes on to the caller.
        finish(machine);
        throw;
    }
    finish(machine);
}

void CastRecording::finish(pc::Machine& machine)
{
    if (!open_)
        return;
    // The screen as the program ends is the recording's last, as it is an exit capture's.
    if (!failed_) {
        try {
            feed(machine.snapshot());
        } catch (const pc::HostStop& stop) {
            unreported_failure_ = stop.reason;
        }
    }
    // Cleared only after the last feed(), which would otherwise skip the closing screen; a second
    // finish() returns at once.
    open_ = false;
    if (failed_)
        return;
    if (writer_.frames() == 0) {
        writer_.abandon();
        summary_ = "nothing recorded: no frame of --record-frames was shown; " + printable(options_.record_file)
                   + " not written";
        return;
    }
    CastWriter::Finished done = writer_.finish();
    if (!done.error.empty())
        unreported_failure_ = done.error + "; the unfinished recording is removed";
    summary_ = std::move(done.summary);
}

std::variant<std::unique_ptr<record::Recording>, OpenError> make_cast_recording(std::unique_ptr<Backend>& inner,
                                                                              const Options& options, bool real_time)
{
    return std::unique_ptr<record::Recording>(std::make_unique<CastRecording>(std::move(inner), options, real_time));
}

}  // namespace host::cast
