#include "host/headless.h"

#include <algorithm>
#include <cinttypes>
#include <filesystem>
#include <system_error>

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
        std::error_code ec;
        std::filesystem::create_directories(options_.capture_dir, ec);
        const std::string probe = options_.capture_dir + "/.write-test";
        FILE* f = ec ? nullptr : std::fopen(probe.c_str(), "wb");
        if (!f)
            return OpenError{exit_status::CannotWrite, "capture folder " + options_.capture_dir + " is not writable"};
        std::fclose(f);
        std::filesystem::remove(probe, ec);
    }
    if (!options_.trace_file.empty()) {
        trace_.reset(std::fopen(options_.trace_file.c_str(), "w"));
        if (!trace_)
            return OpenError{exit_status::CannotWrite, "cannot write trace file " + options_.trace_file};
    }
    return std::nullopt;
}

void HeadlessBackend::close(pc::Machine& machine, const pc::RunResult& /*result*/)
{
    if (wants(CaptureMoment::Kind::Exit) && !options_.capture_dir.empty())
        capture(machine.snapshot());
    if (trace_)
        std::fflush(trace_.get());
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

void HeadlessBackend::capture(const pc::Frame& frame)
{
    if (options_.capture_dir.empty())
        return;
    const std::string error = write_capture(options_.capture_dir, ++capture_count_, frame);
    if (!error.empty())
        throw pc::HostStop{exit_status::CannotWrite, error};
}

void HeadlessBackend::idle(pc::Machine& machine, pc::IdleKind kind)
{
    throw_if_stop_requested();
    const bool key_wait = kind != pc::IdleKind::PortPoll;
    if (key_wait && last_idle_keys_taken_ != machine.keys_taken()) {
        // A new wait: show what the user sees while it lasts. The frame in progress may have
        // begun before the program finished drawing, so draw a whole one from the screen as
        // it stands; the key typed at it lands only at the next hand-over.
        last_idle_keys_taken_ = machine.keys_taken();
        if (wants(CaptureMoment::Kind::Idle))
            capture(machine.snapshot());
    }
    if (!keys_.idle(machine, frame_captures_ahead(machine.frame_number())))
        throw pc::HostStop{exit_status::ScriptExhausted, "the key script ran out while the program waits for a key"};
}

void HeadlessBackend::frame_done(pc::Machine& machine, const pc::Frame& frame)
{
    throw_if_stop_requested();
    const uint64_t number = frame.number;
    const bool pinned_capture = std::any_of(options_.capture_at.begin(), options_.capture_at.end(), [number](const CaptureMoment& m) {
        return m.kind == CaptureMoment::Kind::Frame && m.frame == number;
    });
    if (pinned_capture)
        capture(frame);

    // Keys land after the capture: it shows the screen the key was typed at.
    keys_.deliver(machine, number);

    if (number >= options_.max_frames)
        throw pc::HostStop{exit_status::MaxFrames, "stopped after " + std::to_string(number) + " frames (--max-frames)"};
    if (options_.realtime)
        pacer_.wait_until(machine.now_ns());
}

void HeadlessBackend::dac_committed(uint64_t frame, uint32_t line, uint8_t index, pc::Rgb6 colour)
{
    if (trace_)
        std::fprintf(trace_.get(), "{\"frame\":%" PRIu64 ",\"line\":%u,\"dac\":%u,\"rgb\":[%u,%u,%u]}\n", frame, line,
                     unsigned{index}, unsigned{colour.r}, unsigned{colour.g}, unsigned{colour.b});
}

void HeadlessBackend::mode_set(uint64_t frame, uint8_t mode)
{
    if (trace_)
        std::fprintf(trace_.get(), "{\"frame\":%" PRIu64 ",\"mode\":%u}\n", frame, unsigned{mode});
}

}  // namespace host
