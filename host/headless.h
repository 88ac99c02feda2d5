// The headless back end: no screen, as fast as the machine runs (or paced with --realtime),
// keys from a script, captures and a DAC trace on request. Every test and capture runs on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/key_player.h"
#include "host/key_script.h"
#include "host/options.h"
#include "host/pacer.h"
#include "host/safe_file.h"
#include "host/trace_file.h"

namespace host {

class HeadlessBackend : public Backend {
public:
    // The script must already be valid (see parse_key_script).
    HeadlessBackend(const Options& options, KeyScript script);
    ~HeadlessBackend() override;

    std::optional<OpenError> open(const ProgramInfo& program, pc::MachineConfig& config) override;
    void close(pc::Machine& machine, const pc::RunResult& result) override;

    void frame_done(pc::Machine& machine, const pc::Frame& frame) override;
    void idle(pc::Machine& machine, pc::IdleKind kind) override;
    void dac_committed(uint64_t frame, uint32_t line, uint8_t index, pc::Rgb6 colour) override;
    void mode_set(uint64_t frame, uint8_t mode) override;

    int captures_written() const { return capture_count_; }

private:
    void capture(const pc::Machine& machine, const pc::Frame& frame);
    // Ends the run at a hand-over once the trace has failed; a write itself may come from deep
    // inside a port access.
    void stop_if_trace_failed();
    pc::HostStop trace_failure(const std::string& why) const;
    bool wants(CaptureMoment::Kind kind) const;
    bool frame_captures_ahead(uint64_t frame) const;

    Options options_;
    KeyPlayer keys_;
    std::optional<uint64_t> last_idle_keys_taken_;

    OutputFolder capture_folder_;
    TraceFile trace_;
    int capture_count_ = 0;
    bool failed_ = false;  // a capture or the trace could not be written; nothing more is tried
    FramePacer pacer_;
};

}  // namespace host
