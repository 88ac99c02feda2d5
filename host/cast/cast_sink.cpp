/*
 * Records a run's frames as an output, from open(), which starts the file, through frame_done() to
 * finish(), which adds the last screen. feed() chooses and times the frames for both and returns
 * an error as text, which frame_done() throws to stop the run and finish() returns with an exit
 * status. Once failed_ or finished_ is set, later calls of either do nothing.
 */
#include "host/cast/cast_sink.h"

#include <ctime>

#include "host/arguments.h"
#include "host/art/sauce.h"

namespace host::cast {

std::variant<std::unique_ptr<Sink>, OpenError> CastSink::open(const Options& options, const char* program_name,
                                                              bool real_time)
{
    const auto& credits = art::ReleaseCredits;
    // The first two digits of the year are dropped: 1994 would read '94.
    const std::string title = std::string(credits.title) + " '" + std::string(credits.year.substr(2)) + " - " + program_name;
    const auto depth = options.colours == Colours::Palette256 ? terminal::ColourDepth::Palette256
                                                              : terminal::ColourDepth::TrueColour;
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<CastSink> sink(new CastSink(options, real_time));
    if (std::string error = sink->writer_.start(options.record_file, depth, title, static_cast<int64_t>(std::time(nullptr)));
        !error.empty())
        return OpenError{exit_status::CannotWrite, error};
    return sink;
}

// Frames outside the range leave the origin unset, so the first one inside it is at 0, however
// late in the run it comes.
std::string CastSink::feed(const pc::Frame& frame)
{
    if (frame.number < first_frame_ || frame.number > last_frame_)
        return {};
    int64_t time_ns = 0;
    if (real_time_) {
        // A steady clock, as a change of the system's time would otherwise shift the events.
        const auto now = std::chrono::steady_clock::now();
        if (!origin_ns_) {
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
        // The file is dealt with first, so that the line says what is left of it.
        return error + "; " + writer_.remove();
    }
    return {};
}

void CastSink::frame_done(const pc::Frame& frame)
{
    if (failed_ || finished_)
        return;
    if (std::string line = feed(frame); !line.empty())
        throw pc::HostStop{exit_status::CannotWrite, std::move(line)};
}

SinkEnd CastSink::finish(const RunEnd& end)
{
    // A failure the run has already reported is not said again.
    if (failed_ || finished_)
        return {};
    finished_ = true;
    // The screen as the program ends is the recording's last, as it is an exit capture's.
    if (std::string line = feed(end.screen); !line.empty())
        return {std::move(line), exit_status::CannotWrite};
    // Reached when the closing screen was outside the range as well; this is a notice with status
    // 0, not an error.
    if (writer_.frames() == 0) {
        writer_.remove();
        return {"nothing recorded: no frame of --record-frames was shown; " + printable(path_) + " not written", 0};
    }
    CastWriter::Finished done = writer_.finish();
    if (!done.error.empty())
        return {done.error + "; " + writer_.remove(), exit_status::CannotWrite};
    return {std::move(done.summary), 0};
}

}  // namespace host::cast
