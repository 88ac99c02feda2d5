/*
 * Formats machine events as JSON lines and keeps a write error until a caller can act on it. The
 * event methods ignore how a write went; take_failure and finish look at the file's error later,
 * and the flag they share lets it out at most once.
 */
#include "host/trace_sink.h"

#include <cinttypes>
#include <cstdio>

#include "host/arguments.h"
#include "host/options.h"

namespace host {

std::variant<std::unique_ptr<Sink>, OpenError> TraceSink::open(const std::string& path)
{
    // Built before the file is opened so that failure() can name the path; on an error the sink is
    // destroyed on return.
    std::unique_ptr<TraceSink> sink(new TraceSink(path));
    if (std::string error = sink->file_.open(path); !error.empty())
        return OpenError{exit_status::CannotWrite, sink->failure(error)};
    return sink;
}

std::string TraceSink::failure(const std::string& why) const
{
    return "cannot write trace " + printable(path_) + ": " + why;
}

void TraceSink::dac_committed(uint64_t frame, uint32_t line, uint8_t index, pc::Rgb6 colour)
{
    char text[96];
    // The longest line is 79 characters (20 digits of frame, 10 of line), so nothing is cut and n
    // is the length really written.
    const int n = std::snprintf(text, sizeof text, "{\"frame\":%" PRIu64 ",\"line\":%u,\"dac\":%u,\"rgb\":[%u,%u,%u]}\n",
                                frame, line, unsigned{index}, unsigned{colour.r}, unsigned{colour.g}, unsigned{colour.b});
    file_.write_line(std::string_view(text, static_cast<std::size_t>(n)));
}

void TraceSink::mode_set(uint64_t frame, uint8_t mode)
{
    char text[64];
    const int n = std::snprintf(text, sizeof text, "{\"frame\":%" PRIu64 ",\"mode\":%u}\n", frame, unsigned{mode});
    file_.write_line(std::string_view(text, static_cast<std::size_t>(n)));
}

std::optional<pc::HostStop> TraceSink::take_failure()
{
    if (reported_ || file_.error().empty())
        return std::nullopt;
    reported_ = true;
    return pc::HostStop{exit_status::CannotWrite, failure(file_.error())};
}

SinkEnd TraceSink::finish(const RunEnd& /*end*/)
{
    // A trace that failed after the last hand-over is reported here; one whose failure ended the
    // run is only closed.
    const bool reported = reported_;
    // The old value is copied first, because it decides below whether close's error is still news.
    reported_ = true;
    const std::string error = file_.close();
    if (error.empty() || reported)
        return {};
    return {failure(error), exit_status::CannotWrite};
}

}  // namespace host
