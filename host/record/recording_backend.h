// A back end around another one that also records every frame handed over into a video file
// (--record). It forwards each call unchanged; frames are copied, then turned into the codec's
// pictures on one thread and encoded on another, so the machine keeps its pace and the
// conversion of a picture overlaps the encoding of the one before. Headless runs wait for the
// encoder when it falls behind (every frame gets in); real-time runs (window, terminal,
// --realtime) never wait, and frames the encoder has no room for are left out and counted.
//
// Each frame is placed at its start on the virtual clock, so the frames of a mode set's early
// end and the new mode's first frame fall where they happened. A frame that would be shown for
// less than the format allows (one tick of its time base; two hundredths of a second in a
// GIF) gives way to the next. The screen at exit is the last frame. A file that could not be
// written to the end is removed. Once the frames stop, the file is finished on a thread of its
// own, so that neither a window nor the program's end waits for the encoder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/backend.h"
#include "host/record/picture.h"
#include "host/record/recorder.h"
#include "host/record/video_writer.h"

namespace host::record {

class RecordingBackend : public Recording {
public:
    RecordingBackend(std::unique_ptr<Backend> inner, const Options& options, bool real_time);
    ~RecordingBackend() override;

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

    bool finishing() const override { return finishing_; }
    using Recording::wait;
    bool wait(std::chrono::milliseconds at_most) override;
    std::string finishing_line() const override;
    const std::string& unreported_failure() const override { return unreported_failure_; }
    const std::string& summary() const override { return summary_; }

private:
    // A frame to encode, or with no frame the moment the recording ends.
    struct Job {
        int64_t start_ns = 0;
        std::unique_ptr<pc::Frame> frame;
    };

    // A converted picture with its time and the writer's buffer it is in, for the writing
    // thread; with no picture the end.
    struct Picture {
        AVFrame* picture = nullptr;
        std::size_t buffer = 0;
        int64_t pts = 0;
        int64_t duration = 0;
    };

    void push(Job job);
    void convert_loop();
    void convert(Job& job);
    void write_pending(int64_t end_ticks);
    void write_loop();
    void fail(std::string reason);
    void finish(pc::Machine& machine);
    void complete();

    std::unique_ptr<Backend> inner_;
    Options options_;
    const RecordFormat* format_;
    bool real_time_;
    std::string program_;

    // Machine thread.
    bool open_ = false;
    bool ended_ = false;  // the end of the range was passed on
    bool failure_reported_ = false;
    uint64_t frames_left_out_ = 0;
    std::string unreported_failure_;
    std::string summary_;

    // Shared.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    bool closing_ = false;
    std::atomic<bool> failed_{false};
    std::string failure_;  // under mutex_
    std::thread worker_;
    // Between the converting and the writing thread.
    std::mutex written_mutex_;
    std::condition_variable written_changed_;
    std::deque<Picture> converted_;
    std::vector<std::size_t> free_buffers_;  // of the writer's, given back once written
    std::thread write_worker_;
    // Finishing the file once the run has stopped recording (see finish()).
    std::thread finisher_;
    std::atomic<bool> finishing_{false};

    // Converting thread (the writer's convert() side; its write() side runs on the other).
    VideoWriter writer_;
    PictureScaler scaler_;
    std::optional<int64_t> origin_ns_;
    int out_width_ = 0;
    int out_height_ = 0;
    bool have_pending_ = false;
    int64_t pending_ticks_ = 0;
    int64_t pending_period_ns_ = 0;
    AVFrame* pending_ = nullptr;
    std::optional<std::size_t> buffer_;  // the writer's buffer this thread holds: pending_'s, or one to reuse
    std::vector<uint8_t> rgb_, scaled_;
    int64_t last_end_ticks_ = 0;
    uint64_t pictures_ = 0;  // read by the machine thread only after the joins
};

}  // namespace host::record
