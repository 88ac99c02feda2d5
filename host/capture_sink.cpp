#include "host/capture_sink.h"

#include <algorithm>

#include "host/capture.h"
#include "host/capture_formats.h"

namespace host {

std::variant<std::unique_ptr<Sink>, OpenError> CaptureSink::open(const std::string& dir, std::vector<CaptureMoment> moments,
                                                                 const pc::Font& font, std::vector<std::string> formats)
{
    if (formats.empty())
        formats = std::get<std::vector<std::string>>(parse_capture_formats(DefaultCaptureFormats));
    std::unique_ptr<CaptureSink> sink(new CaptureSink(std::move(moments), font, std::move(formats)));
    if (std::string error = prepare_capture_folder(dir, sink->folder_); !error.empty())
        return OpenError{exit_status::CannotWrite, error};
    return sink;
}

bool CaptureSink::wants(CaptureMoment::Kind kind) const
{
    return std::any_of(moments_.begin(), moments_.end(), [kind](const CaptureMoment& m) { return m.kind == kind; });
}

bool CaptureSink::waits_for(uint64_t frame) const
{
    return !failed_ && std::any_of(moments_.begin(), moments_.end(), [frame](const CaptureMoment& m) {
        return m.kind == CaptureMoment::Kind::Frame && m.frame >= frame;
    });
}

void CaptureSink::capture(const pc::Frame& frame)
{
    const std::string error = write_capture(folder_, count_ + 1, frame, font_, formats_);
    if (!error.empty()) {
        failed_ = true;
        throw pc::HostStop{exit_status::CannotWrite, "cannot write capture " + error};
    }
    ++count_;
}

void CaptureSink::frame_done(const pc::Frame& frame)
{
    const uint64_t number = frame.number;
    if (std::any_of(moments_.begin(), moments_.end(),
                    [number](const CaptureMoment& m) { return m.kind == CaptureMoment::Kind::Frame && m.frame == number; }))
        capture(frame);
}

void CaptureSink::idle(const pc::Machine& machine, pc::IdleKind kind)
{
    if (kind == pc::IdleKind::PortPoll || last_idle_keys_taken_ == machine.keys_taken())
        return;
    // A new wait: show what the user sees while it lasts. The frame in progress may have begun
    // before the program finished drawing, so draw a whole one from the screen as it stands;
    // the key typed at it lands only at the next hand-over.
    last_idle_keys_taken_ = machine.keys_taken();
    if (wants(CaptureMoment::Kind::Idle))
        capture(machine.snapshot());
}

SinkEnd CaptureSink::finish(const RunEnd& end)
{
    if (failed_ || end.output_lost || !wants(CaptureMoment::Kind::Exit))
        return {};
    try {
        capture(end.screen);
    } catch (const pc::HostStop& stop) {
        return {stop.reason, stop.status};
    }
    return {};
}

}  // namespace host
