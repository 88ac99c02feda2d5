// The headless back end: no screen, as fast as the machine runs (or paced with --realtime),
// keys from a script. Every test and capture runs on it; captures and the trace are outputs
// beside it (host/sink.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "host/backend.h"
#include "host/key_player.h"
#include "host/key_script.h"
#include "host/options.h"
#include "host/pacer.h"

namespace host {

class HeadlessBackend : public Backend {
public:
    // The script must already be valid (see parse_key_script). `output_waits` says whether an
    // output still wants a frame from the one given on (see Sink::waits_for).
    HeadlessBackend(const Options& options, KeyScript script, std::function<bool(uint64_t frame)> output_waits);

    void frame_done(pc::Machine& machine, const pc::Frame& frame) override;
    void idle(pc::Machine& machine, pc::IdleKind kind) override;

private:
    uint64_t max_frames_;
    bool realtime_;
    KeyPlayer keys_;
    std::function<bool(uint64_t frame)> output_waits_;
    FramePacer pacer_;
};

}  // namespace host
