// An output of a run: whatever takes the frames a run hands over and writes them somewhere (a
// recording, captures, the DAC trace, the window's screenshots). The runner attaches outputs
// beside the one back end that shows the run, and each gets what the machine tells that back
// end, first: a frame the back end ends the run at (--max-frames) is still written.
//
// An output that cannot go on ends the run by throwing pc::HostStop from frame_done() or idle(),
// once; nothing after that is said twice. One that fails where the run cannot stop (inside a port
// access: dac_committed, mode_set) keeps the failure for take_failure().
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "pc/host.h"
#include "pc/machine.h"

namespace host {

// What the run ended with, for the outputs to finish on.
struct RunEnd {
    const pc::Frame& screen;  // the screen as the program left it (an exit capture, a recording's last frame)
    const pc::RunResult& result;
    // An output failed during the run: the others finish what they hold but start nothing new.
    bool output_lost = false;
};

// How an output ended: its line for stderr (what was written, or why it failed; empty: nothing
// to say) and, when it lost output, the status the run ends with. An output that takes long to
// finish (a recording's encoder backlog, index and sync to disk) does it on a thread of its own:
// it ends `finishing`, its line saying so, and wait() gives how it ended once it has.
struct SinkEnd {
    std::string line;
    int status = 0;
    bool finishing = false;
};

class Sink {
public:
    virtual ~Sink() = default;

    virtual void frame_done(const pc::Frame& frame) { (void)frame; }
    // The program waits for input (see pc::Host::idle); `machine` shows the screen as it stands.
    virtual void idle(const pc::Machine& machine, pc::IdleKind kind)
    {
        (void)machine;
        (void)kind;
    }
    virtual void dac_committed(uint64_t frame, uint32_t line, uint8_t index, pc::Rgb6 colour)
    {
        (void)frame;
        (void)line;
        (void)index;
        (void)colour;
    }
    virtual void mode_set(uint64_t frame, uint8_t mode)
    {
        (void)frame;
        (void)mode;
    }

    // A failure kept since it happened where the run could not stop; the run ends with it at the
    // next hand-over or key wait, before any output takes that frame. Given once.
    virtual std::optional<pc::HostStop> take_failure() { return std::nullopt; }
    // The output has failed, whether that was said yet or not.
    virtual bool failed() const { return false; }
    // The output still wants frame `frame` or a later one: a run whose key script has run out
    // goes on to it.
    virtual bool waits_for(uint64_t frame) const
    {
        (void)frame;
        return false;
    }

    // The run is over (or the output is ended while it goes on). A failure already reported
    // through the run's end is not said again.
    virtual SinkEnd finish(const RunEnd& end) = 0;
    // After a finish() that ended `finishing`: waits at most `at_most` for it (max(): as long as
    // it takes); still `finishing` if that was not enough.
    virtual SinkEnd wait(std::chrono::milliseconds at_most)
    {
        (void)at_most;
        return {};
    }
};

}  // namespace host
