/*
 * Queues copies of the frames in range and turns them into a video file through two threads.
 * frame_done() fills queue_; convert_loop() empties it, holding each converted picture back until
 * the next start tells how long it is shown; write_loop() encodes what arrives in converted_ and
 * returns the buffers through free_buffers_. After a failure both loops go on emptying their
 * queues, so that no thread waits forever. close() ends in finish(), whose thread joins both
 * loops, and its results may be read once wait() has returned true.
 */
#include "host/record/recording_backend.h"

#include <algorithm>
#include <cstdio>

#include "host/arguments.h"
#include "host/capture.h"
#include "pc/vga_timing.h"

namespace host::record {

namespace {

// Frames waiting for the encoder. Headless runs keep a few so the machine and the encoder
// overlap; real-time runs about two seconds, for an encoder that stalls now and then.
constexpr std::size_t HeadlessQueue = 4;
// At 70.087 frames a second, the rate hint the writer gives its codec, 140 frames last 1.998 s.
// Each waiting job owns a whole frame, so this also bounds the memory used.
constexpr std::size_t RealTimeQueue = 140;

std::string frames(uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

// Needed for the last picture alone, which has no next frame whose start would end it.
int64_t frame_period_ns(uint8_t mode)
{
    const pc::ModeTiming& timing = mode == 0x12 ? pc::GraphicsModeTiming : pc::TextModeTiming;
    return pc::dots_to_ns(timing, timing.dots_per_frame());
}

}  // namespace

RecordingBackend::RecordingBackend(std::unique_ptr<Backend> inner, const Options& options, bool real_time)
    : inner_(std::move(inner)),
      options_(options),
      format_(record_format_for(options.record_file)),
      real_time_(real_time),
      scaler_(format_ && format_->exact_colours, true)
{
    // A buffer's number is in one place at a time: here, in buffer_, or with a picture on its way
    // through write_loop().
    for (std::size_t i = 0; i < VideoWriter::PicturesInFlight; ++i)
        free_buffers_.push_back(i);
}

RecordingBackend::~RecordingBackend()
{
    wait(std::chrono::milliseconds::max());
    // Still joinable only if finish() never ran. The writer is then unfinished too, and its
    // destructor removes the partial file.
    if (worker_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        worker_.join();
        write_worker_.join();
    }
}

std::optional<OpenError> RecordingBackend::open(const ProgramInfo& program, pc::MachineConfig& config)
{
    program_ = program.name;
    if (!format_)
        return OpenError{exit_status::CannotWrite, "cannot record to " + quote_escaped(options_.record_file)
                                                       + "; the formats are " + record_format_list()};
    if (std::string error = writer_.open(options_.record_file, *format_, options_.record_lossless, options_.record_numbered);
        !error.empty())
        return OpenError{exit_status::CannotWrite, error};
    if (auto error = inner_->open(program, config)) {
        writer_.remove();
        return error;
    }
    open_ = true;
    // Started only after both opens succeeded, so the error returns above leave no thread to join.
    write_worker_ = std::thread([this] { write_loop(); });
    worker_ = std::thread([this] { convert_loop(); });
    return std::nullopt;
}

void RecordingBackend::push(Job job)
{
    std::unique_lock lock(mutex_);
    if (real_time_) {
        // A job without a frame is queued even when there is no room, because it carries the end
        // time of the last picture. When a frame is left out, the picture before it stays until
        // the next queued start, so later times do not shift.
        if (job.frame && queue_.size() >= RealTimeQueue) {
            ++frames_left_out_;
            return;
        }
    } else {
        changed_.wait(lock, [this] { return queue_.size() < HeadlessQueue; });
    }
    queue_.push_back(std::move(job));
    lock.unlock();
    changed_.notify_all();
}

void RecordingBackend::frame_done(pc::Machine& machine, const pc::Frame& frame)
{
    if (failed_ && !failure_reported_) {
        failure_reported_ = true;
        std::lock_guard lock(mutex_);
        throw pc::HostStop{exit_status::CannotWrite, failure_ + "; the unfinished recording is removed"};
    }
    if (open_ && !ended_) {
        if (frame.number > options_.record_last_frame) {
            // The start of the first frame past the range ends the last one in it: with a last
            // frame of 100, frame 101 is not recorded but says when 100 stops.
            push(Job{frame.start_ns, nullptr});
            ended_ = true;
        } else if (frame.number >= options_.record_first_frame) {
            push(Job{frame.start_ns, std::make_unique<pc::Frame>(frame)});
        }
    }
    inner_->frame_done(machine, frame);
}

void RecordingBackend::close(pc::Machine& machine, const pc::RunResult& result)
{
    // The recording is finished even when the inner back end throws, and the exception then goes
    // on to the caller.
    try {
        inner_->close(machine, result);
    } catch (...) {
        finish(machine);
        throw;
    }
    finish(machine);
}

void RecordingBackend::finish(pc::Machine& machine)
{
    if (!open_)
        return;
    open_ = false;
    // What the screen shows as the program ends is the recording's last frame, as it is an
    // exit capture's.
    if (!ended_ && !failed_) {
        pc::Frame last = machine.snapshot();
        if (last.number >= options_.record_first_frame && last.number <= options_.record_last_frame)
            push(Job{last.start_ns, std::make_unique<pc::Frame>(std::move(last))});
    }
    {
        std::lock_guard lock(mutex_);
        // Set after the last push: convert_loop() stops only once the queue is empty as well, so
        // the backlog still gets encoded.
        closing_ = true;
    }
    changed_.notify_all();
    // The encoder's backlog, the index, a copy for MP4 and the sync to disk can take seconds
    // for a long recording: they go on while the program does (wait() waits for them).
    finishing_ = true;
    finisher_ = std::thread([this] {
        complete();
        {
            // Cleared under the mutex, so that a wait() between its check and its sleep cannot
            // miss the notification.
            std::lock_guard lock(mutex_);
            finishing_ = false;
        }
        changed_.notify_all();
    });
}

bool RecordingBackend::wait(std::chrono::milliseconds at_most)
{
    {
        std::unique_lock lock(mutex_);
        const auto done = [this] { return !finishing_; };
        // wait_for() adds the time to the clock's present one, which would overflow with the
        // largest duration.
        if (at_most == std::chrono::milliseconds::max())
            changed_.wait(lock, done);
        else if (!changed_.wait_for(lock, at_most, done))
            return false;
    }
    if (finisher_.joinable())
        finisher_.join();
    return true;
}

std::string RecordingBackend::finishing_line() const
{
    return "finishing the recording to " + printable(options_.record_file);
}

void RecordingBackend::complete()
{
    // The converting thread goes first, as its last act is to queue the empty picture that ends
    // the writing thread. After both joins their plain counters can be read without a lock.
    worker_.join();
    write_worker_.join();

    std::string failure;
    if (!failed_ && pictures_ == 0) {
        writer_.remove();
        summary_ = "nothing recorded: no frame of --record-frames was shown; " + printable(options_.record_file)
                   + " not written";
        return;
    }
    if (!failed_) {
        failure = writer_.finish();
    } else {
        std::lock_guard lock(mutex_);
        failure = failure_;
    }
    if (!failure.empty()) {
        writer_.remove();
        if (!failure_reported_)
            unreported_failure_ = failure + "; the unfinished recording is removed";
        return;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(last_end_ticks_) / static_cast<double>(writer_.ticks_per_second()));
    summary_ = "recorded " + frames(pictures_) + " (" + seconds + " s) to " + printable(writer_.path());
    if (frames_left_out_ > 0)
        summary_ += "; " + frames(frames_left_out_) + (frames_left_out_ == 1 ? " was" : " were")
                    + " left out because the encoder fell behind (record headless for every frame)";
}

void RecordingBackend::fail(std::string reason)
{
    // Both threads can fail; the first reason is kept. The text is set before the flag, so whoever
    // sees failed_ finds it complete.
    std::lock_guard lock(mutex_);
    if (!failed_)
        failure_ = "recording " + std::move(reason);
    failed_ = true;
}

void RecordingBackend::convert_loop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
            if (queue_.empty())
                break;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        changed_.notify_all();
        if (!failed_)
            convert(job);
    }
    if (!failed_ && have_pending_)
        write_pending(pending_ticks_ + writer_.ticks_at(pending_period_ns_));
    {
        std::lock_guard lock(written_mutex_);
        // Sent after a failure too, or write_loop() would never return and its join would hang.
        converted_.push_back(Picture{});
    }
    written_changed_.notify_all();
}

void RecordingBackend::convert(Job& job)
{
    if (!origin_ns_)
        origin_ns_ = job.start_ns;
    // Counted from the first recorded frame, so the file starts at 0, and not from the frame
    // before, so rounding does not add up.
    const int64_t ticks = writer_.ticks_at(job.start_ns - *origin_ns_);
    // With shortest_ticks() at 2, a picture waiting at 3 gives way to a frame at 4, while one
    // waiting at 0 stays and a frame at 1 is dropped. An end job replaces nothing; write_pending()
    // lengthens the picture instead.
    if (have_pending_ && ticks - pending_ticks_ < writer_.shortest_ticks() && job.frame) {
        // The frame waiting would be shown too briefly. It gives way to this one, unless it
        // opens the file and has a time of its own, when this one is left out instead.
        if (pending_ticks_ == 0 && ticks > 0)
            return;
        have_pending_ = false;
    }
    if (have_pending_)
        write_pending(ticks);
    have_pending_ = false;
    if (!job.frame || failed_)
        return;
    const pc::Frame& frame = *job.frame;
    // The first picture settles the size for the whole file; frames of another size are scaled to
    // it.
    if (out_width_ == 0) {
        out_width_ = options_.record_width > 0 ? options_.record_width : frame.width;
        out_height_ = options_.record_height > 0 ? options_.record_height : frame.height;
    }
    frame_rgb(frame, rgb_);
    scaler_.scale(rgb_.data(), frame.width, frame.height, out_width_, out_height_, scaled_);
    if (!buffer_) {
        // A picture that gave way left its buffer here; otherwise wait for one to be written.
        std::unique_lock lock(written_mutex_);
        written_changed_.wait(lock, [this] { return !free_buffers_.empty(); });
        buffer_ = free_buffers_.back();
        free_buffers_.pop_back();
    }
    if (std::string error = writer_.convert(scaled_.data(), out_width_, out_height_, *buffer_, pending_); !error.empty()) {
        fail(std::move(error));
        return;
    }
    pending_ticks_ = ticks;
    pending_period_ns_ = frame_period_ns(frame.mode);
    have_pending_ = true;
}

void RecordingBackend::write_pending(int64_t end_ticks)
{
    have_pending_ = false;
    // A picture at 10 ended at 11 with a minimum of 2 is written as 10 to 12.
    end_ticks = std::max(end_ticks, pending_ticks_ + writer_.shortest_ticks());
    {
        std::lock_guard lock(written_mutex_);
        converted_.push_back(Picture{pending_, *buffer_, pending_ticks_, end_ticks - pending_ticks_});
    }
    buffer_.reset();
    written_changed_.notify_all();
    last_end_ticks_ = end_ticks;
    ++pictures_;
}

void RecordingBackend::write_loop()
{
    for (;;) {
        Picture next;
        {
            std::unique_lock lock(written_mutex_);
            written_changed_.wait(lock, [this] { return !converted_.empty(); });
            next = converted_.front();
            converted_.pop_front();
        }
        if (!next.picture)
            return;
        if (!failed_) {
            if (std::string error = writer_.write(next.picture, next.pts, next.duration); !error.empty())
                fail(std::move(error));
        }
        {
            std::lock_guard lock(written_mutex_);
            // Given back even when nothing was encoded, since convert() may be waiting for a free
            // buffer.
            free_buffers_.push_back(next.buffer);
        }
        written_changed_.notify_all();
    }
}

}  // namespace host::record
