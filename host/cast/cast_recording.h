// --record FILE.cast: a back end around another one that also writes each frame handed over,
// as the terminal back end would draw it, into an asciicast. Headless runs are timed by the
// machine's virtual clock; real-time runs (window, terminal, --realtime) by the wall clock as the
// frames were shown. Written in this process, without the video recorder's module.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "host/cast/cast_file.h"
#include "host/record/recorder.h"

namespace host::cast {

class CastRecording : public record::Recording {
public:
    CastRecording(std::unique_ptr<Backend> inner, const Options& options, bool real_time);

    std::optional<OpenError> open(const ProgramInfo& program, pc::MachineConfig& config) override;
    void close(pc::Machine& machine, const pc::RunResult& result) override;
    bool shows_dos_output() const override { return inner_->shows_dos_output(); }

    void frame_done(pc::Machine& machine, const pc::Frame& frame) override;
    void idle(pc::Machine& machine, pc::IdleKind kind) override { inner_->idle(machine, kind); }
    void dac_committed(uint64_t frame, uint32_t line, uint8_t index, pc::Rgb6 colour) override
    {
        inner_->dac_committed(frame, line, index, colour);
    }
    void mode_set(uint64_t frame, uint8_t mode) override { inner_->mode_set(frame, mode); }

    const std::string& unreported_failure() const override { return unreported_failure_; }
    const std::string& summary() const override { return summary_; }

private:
    void feed(const pc::Frame& frame);
    void finish(pc::Machine& machine);

    std::unique_ptr<Backend> inner_;
    Options options_;
    bool real_time_;
    CastWriter writer_;
    bool open_ = false;
    bool failed_ = false;
    std::optional<int64_t> origin_ns_;
    std::chrono::steady_clock::time_point origin_wall_;
    std::string unreported_failure_;
    std::string summary_;
};

// The recording around `inner`, which it takes over. Shaped as record::make_recording is.
std::variant<std::unique_ptr<record::Recording>, OpenError> make_cast_recording(std::unique_ptr<Backend>& inner,
                                                                              const Options& options, bool real_time);

}  // namespace host::cast
