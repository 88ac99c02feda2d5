#include "host/headless.h"

#include <string>

#include "host/stop_signal.h"

namespace host {

HeadlessBackend::HeadlessBackend(const Options& options, KeyScript script, std::function<bool(uint64_t frame)> output_waits)
    : max_frames_(options.max_frames),
      realtime_(options.realtime),
      keys_(std::move(script)),
      output_waits_(std::move(output_waits))
{
}

void HeadlessBackend::idle(pc::Machine& machine, pc::IdleKind /*kind*/)
{
    throw_if_stop_requested();
    if (!keys_.idle(machine, output_waits_(machine.frame_number())))
        throw pc::HostStop{exit_status::ScriptExhausted, "the key script ran out while the program waits for a key"};
}

void HeadlessBackend::frame_done(pc::Machine& machine, const pc::Frame& frame)
{
    throw_if_stop_requested();
    // Keys land after the outputs have taken the frame: a capture shows the screen the key was
    // typed at.
    keys_.deliver(machine, frame.number);

    if (frame.number >= max_frames_)
        throw pc::HostStop{exit_status::MaxFrames,
                           "stopped after " + std::to_string(frame.number) + " frames (--max-frames)"};
    if (realtime_)
        pacer_.wait_until(machine.now_ns());
}

}  // namespace host
