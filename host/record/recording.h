// A recording of the frames a run hands over into a video file, inside the recorder module
// (see recorder_module.h for how the programs reach it). Frames are copied, then turned into the
// codec's pictures on one thread and encoded on another, so the machine keeps its pace and the
// conversion of a picture overlaps the encoding of the one before. Headless runs wait for the
// encoder when it falls behind (every frame gets in); real-time runs (window, terminal,
// --realtime) never wait, and frames the encoder has no room for are left out and counted.
//
// Each frame is placed at its start on the virtual clock, so the frames of a mode set's early
// end and the new mode's first frame fall where they happened. A frame that would be shown for
// less than the format allows (one tick of its time base; two hundredths of a second in a
// GIF) gives way to the next. The screen at exit is the last frame. A file that could not be
// written to the end is removed; one written whole that cannot take its name is kept under its
// partial one, and the line says which. Once the frames stop, the file is finished on a thread
// of its own, so that neither a window nor the program's end waits for the encoder.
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
#include <utility>
#include <vector>

#include "host/record/picture.h"
#include "host/record/recorder_module.h"
#include "host/record/video_writer.h"
#include "pc/frame.h"

namespace host::record {

class Recording {
public:
    explicit Recording(const DusikRecorderSettings& settings);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Makes the partial file. Empty on success, else why not.
    std::string open();
    // A frame handed over. The failure to end the run with, the first time after one; else empty.
    std::string frame_done(const DusikRecorderFrame& frame);
    // Ends it with the screen as it was left as its last frame, and hands what is left (the
    // encoder's backlog, the index, a copy for MP4, the sync to disk, the name) to a thread of its
    // own. False when there was nothing to finish (never opened, or ended by a failure).
    bool finish(const DusikRecorderFrame& screen);
    // The line that says the file is being finished.
    std::string finishing_line() const;
    // Waits at most `at_most` for that thread; nothing while it still works. Then what was
    // written, or a failure (true) not yet given by frame_done(); the line is empty when there is
    // nothing to say.
    std::optional<std::pair<std::string, bool>> wait(std::chrono::milliseconds at_most);

private:
    // A frame to encode, or with no frame the moment the recording ends.
    struct Job {
        int64_t start_ns = 0;
        int64_t period_ns = 0;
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
    bool stop(const DusikRecorderFrame& screen);
    std::pair<std::string, bool> complete();

    std::string path_;
    int width_ = 0;  // 0 by 0: each frame's own size
    int height_ = 0;
    uint64_t first_frame_ = 1;
    uint64_t last_frame_ = UINT64_MAX;
    bool lossless_ = false;
    bool numbered_ = false;
    const RecordFormat* format_;
    bool real_time_;

    // Machine thread.
    bool open_ = false;
    bool ended_ = false;  // the end of the range was passed on
    bool failure_reported_ = false;
    uint64_t frames_left_out_ = 0;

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
    // Finishing the file once the frames have stopped (see finish()).
    std::thread finisher_;
    bool finishing_ = false;                   // under mutex_
    std::pair<std::string, bool> finished_{};  // under mutex_, once finishing_ is over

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
