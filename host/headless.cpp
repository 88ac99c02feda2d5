#include "host/headless.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "host/arguments.h"
#include "host/capture.h"
#include "host/stop_signal.h"

namespace host {

HeadlessBackend::HeadlessBackend(const Options& options, KeyScript script)
    : options_(options), keys_(std::move(script))
{
}

HeadlessBackend::~HeadlessBackend() = default;

std::optional<OpenError> HeadlessBackend::open(const ProgramInfo& /*program*/, pc::MachineConfig& /*config*/)
{
    if (!options_.capture_dir.empty()) {
        if (std::string error = prepare_capture_folder(options_.capture_dir, capture_folder_); !error.empty())
            return OpenError{exit_status::CannotWrite, error};
    }
    if (!options_.trace_file.empty()) {
        if (std::string error = trace_.open(options_.trace_file); !error.empty())
            return OpenError{exit_status::CannotWrite, trace_failure(error).reason};
    }
    return std::nullopt;
}

void HeadlessBackend::close(pc::Machine& machine, const pc::RunResult& /*result*/)
{
    // A failure the run has already reported is not tried again nor said twice; a trace that
    // failed after the last hand-over is reported here.
    const bool reported = failed_;
    std::optional<pc::HostStop> failure;
    if (!reported && !trace_.error().empty())
        failure = trace_failure(trace_.error());
    if (!reported && !failure && wants(CaptureMoment::Kind::Exit) && !options_.capture_dir.empty()) {
        try {
            capture(machine, machine.snapshot());
        } catch (const pc::HostStop& stop) {
            failure = stop;
        }
    }
    if (trace_.is_open()) {
        const std::string error = trace_.close();
        if (!error.empty() && !reported && !failure)
            failure = trace_failure(error);
    }
    if (failure)
        throw *failure;
}

pc::HostStop HeadlessBackend::trace_failure(const std::string& why) const
{
    return pc::HostStop{exit_status::CannotWrite, "cannot write trace " + printable(options_.trace_file) + ": " + why};
}

void HeadlessBackend::stop_if_trace_failed()
{
    if (!failed_ && !trace_.error().empty()) {
        failed_ = true;
        throw trace_failure(trace_.error());
    }
}

bool HeadlessBackend::wants(CaptureMoment::Kind kind) const
{
    return std::any_of(options_.capture_at.begin(), options_.capture_at.end(),
                       [kind](const CaptureMoment& m) { return m.kind == kind; });
}

bool HeadlessBackend::frame_captures_ahead(uint64_t frame) const
{
    return !options_.capture_dir.empty()
           && std::any_of(options_.capture_at.begin(), options_.capture_at.end(), [frame](const CaptureMoment& m) {
                  return m.kind == CaptureMoment::Kind::Frame && m.frame >= frame;
              });
}

void HeadlessBackend::capture(const pc::Machine& machine, const pc::Frame& frame)
{
    if (options_.capture_dir.empty())
        return;
    const std::string error = options_.capture_formats.empty()
                                  ? write_capture(capture_folder_, capture_count_ + 1, frame, machine.font())
                                  : write_capture(capture_folder_, capture_count_ + 1, frame, machine.font(),
                                                  options_.capture_formats);
    if (!error.empty()) {
        failed_ = true;
        throw pc::HostStop{exit_status::CannotWrite, "cannot write capture " + error};
    }
    ++capture_count_;
}

void HeadlessBackend::idle(pc::Machine& machine, pc::IdleKind kind)
{
    throw_if_stop_requested();
    stop_if_trace_failed();
    const bool key_wait = kind != pc::IdleKind::PortPoll;
    if (key_wait && last_idle_keys_taken_ != machine.keys_taken()) {
        // A new wait: show what the user sees while it lasts. The frame in progress may have
        // begun before the program finished drawing, so draw a whole one from the screen as
        // it stands; the key typed at it lands only at the next hand-over.
        last_idle_keys_taken_ = machine.keys_taken();
        if (wants(CaptureMoment::Kind::Idle))
            capture(machine, machine.snapshot());
    }
    if (!keys_.idle(machine, frame_captures_ahead(machine.frame_number())))
        throw pc::HostStop{exit_status::ScriptExhausted, "the key script ran out while the program waits for a key"};
}

void HeadlessBackend::frame_done(pc::Machine& machine, const pc::Frame& frame)
{
    throw_if_stop_requested();
    stop_if_trace_failed();
    const uint64_t number = frame.number;
    const bool pinned_capture = std::any_of(options_.capture_at.begin(), options_.capture_at.end(), [number](const CaptureMoment& m) {
        return m.kind == CaptureMoment::Kind::Frame && m.frame == number;
    });
    if (pinned_capture)
        capture(machine, frame);

    // Keys land after the capture: it shows the screen the key was typed at.
    keys_.deliver(machine, number);

    if (number >= options_.max_frames)
        throw pc::HostStop{exit_status::MaxFrames, "stopped after " + std::to_string(number) + " frames (--max-frames)"};
    if (options_.realtime)
        pacer_.wait_until(machine.now_ns());
}

void HeadlessBackend::dac_committed(uint64_t frame, uint32_t line, uint8_t index, pc::Rgb6 colour)
{
    if (!trace_.is_open())
        return;
    char text[96];
    const int n = std::snprintf(text, sizeof text, "{\"frame\":%" PRIu64 ",\"line\":%u,\"dac\":%u,\"rgb\":[%u,%u,%u]}\n",
                                frame, line, unsigned{index}, unsigned{colour.r}, unsigned{colour.g}, unsigned{colour.b});
    trace_.write_line(std::string_view(text, static_cast<std::size_t>(n)));
}

void HeadlessBackend::mode_set(uint64_t frame, uint8_t mode)
{
    if (!trace_.is_open())
        return;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "{\"frame\":%" PRIu64 ",\"mode\":%u}\n", frame, unsigned{mode});
    trace_.write_line(std::string_view(text, static_cast<std::size_t>(n)));
}

}  // namespace host
