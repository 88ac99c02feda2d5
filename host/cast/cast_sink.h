// --record FILE.cast: an output that writes each frame handed over, as the terminal back end
// would draw it, into an asciicast. Headless runs are timed by the machine's virtual clock;
// real-time runs (window, terminal, --realtime) by the wall clock as the frames were shown.
// Written in this process: the video recorder's module is never loaded for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "host/backend.h"
#include "host/cast/cast_file.h"
#include "host/options.h"
#include "host/sink.h"

namespace host::cast {

class CastSink final : public Sink {
public:
    // Makes the file (unnamed until it holds something), or says why not. `program_name` goes
    // into the title.
    static std::variant<std::unique_ptr<Sink>, OpenError> open(const Options& options, const char* program_name,
                                                               bool real_time);

    void frame_done(const pc::Frame& frame) override;
    bool failed() const override { return failed_; }
    SinkEnd finish(const RunEnd& end) override;

private:
    CastSink(const Options& options, bool real_time)
        : path_(options.record_file),
          first_frame_(options.record_first_frame),
          last_frame_(options.record_last_frame),
          real_time_(real_time)
    {
    }
    // Feeds a frame of --record-frames; empty, or the line that ends the recording.
    std::string feed(const pc::Frame& frame);

    std::string path_;
    uint64_t first_frame_, last_frame_;
    bool real_time_;
    CastWriter writer_;
    bool failed_ = false;
    bool finished_ = false;
    std::optional<int64_t> origin_ns_;
    std::chrono::steady_clock::time_point origin_wall_;
};

}  // namespace host::cast
