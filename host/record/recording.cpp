#include "host/record/recording.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/arguments.h"
#include "host/capture.h"

namespace host::record {

namespace {

// Frames waiting for the encoder. Headless runs keep a few so the machine and the encoder
// overlap; real-time runs about two seconds, for an encoder that stalls now and then.
constexpr std::size_t HeadlessQueue = 4;
constexpr std::size_t RealTimeQueue = 140;

std::string frames(uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

// The module's own copy of a frame: what a picture is made of.
std::unique_ptr<pc::Frame> copy_of(const DusikRecorderFrame& plain)
{
    auto frame = std::make_unique<pc::Frame>();
    frame->number = plain.number;
    frame->start_ns = plain.start_ns;
    frame->width = plain.width;
    frame->height = plain.height;
    const auto pixels = static_cast<std::size_t>(plain.width) * static_cast<std::size_t>(plain.height);
    frame->pixels.assign(plain.pixels, plain.pixels + pixels);
    frame->line_palette.resize(static_cast<std::size_t>(plain.height));
    static_assert(sizeof(pc::Palette16) == 16 * 3, "line palettes come as bytes");
    std::memcpy(frame->line_palette.data(), plain.line_palette, frame->line_palette.size() * sizeof(pc::Palette16));
    return frame;
}

}  // namespace

Recording::Recording(const DusikRecorderSettings& settings)
    : path_(settings.path),
      width_(settings.width),
      height_(settings.height),
      first_frame_(settings.first_frame),
      last_frame_(settings.last_frame),
      lossless_(settings.lossless != 0),
      numbered_(settings.numbered != 0),
      format_(record_format_for(path_)),
      real_time_(settings.real_time != 0),
      scaler_(format_ && format_->exact_colours, true)
{
    for (std::size_t i = 0; i < VideoWriter::PicturesInFlight; ++i)
        free_buffers_.push_back(i);
}

Recording::~Recording()
{
    wait(std::chrono::milliseconds::max());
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

std::string Recording::open()
{
    if (!format_)
        return "cannot record to " + quote_escaped(path_) + "; the formats are " + record_format_list();
    if (std::string error = writer_.open(path_, *format_, lossless_, numbered_); !error.empty())
        return error;
    open_ = true;
    write_worker_ = std::thread([this] { write_loop(); });
    worker_ = std::thread([this] { convert_loop(); });
    return {};
}

void Recording::push(Job job)
{
    std::unique_lock lock(mutex_);
    if (real_time_) {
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

std::string Recording::frame_done(const DusikRecorderFrame& frame)
{
    if (failed_ && !failure_reported_) {
        // The file is dealt with first, so that the line says what is left of it; the encoder
        // has stopped, so nothing is left that would hold the run.
        stop(frame);
        std::string line = complete().first;
        failure_reported_ = true;
        return line;
    }
    if (open_ && !ended_) {
        if (frame.number > last_frame_) {
            push(Job{frame.start_ns, 0, nullptr});
            ended_ = true;
        } else if (frame.number >= first_frame_) {
            push(Job{frame.start_ns, frame.period_ns, copy_of(frame)});
        }
    }
    return {};
}

bool Recording::finish(const DusikRecorderFrame& screen)
{
    if (!stop(screen))
        return false;
    // The encoder's backlog, the index, a copy for MP4 and the sync to disk can take seconds
    // for a long recording: they go on while the program does (wait() waits for them).
    finishing_ = true;
    finisher_ = std::thread([this] {
        std::pair<std::string, bool> finished = complete();
        {
            std::lock_guard lock(mutex_);
            finished_ = std::move(finished);
            finishing_ = false;
        }
        changed_.notify_all();
    });
    return true;
}

std::string Recording::finishing_line() const
{
    return "finishing the recording to " + printable(path_);
}

std::optional<std::pair<std::string, bool>> Recording::wait(std::chrono::milliseconds at_most)
{
    {
        std::unique_lock lock(mutex_);
        const auto done = [this] { return !finishing_; };
        if (at_most == std::chrono::milliseconds::max())
            changed_.wait(lock, done);
        else if (!changed_.wait_for(lock, at_most, done))
            return std::nullopt;
    }
    if (finisher_.joinable())
        finisher_.join();
    std::lock_guard lock(mutex_);
    return finished_;
}

// Takes no more frames: the screen at the end is the last, and the converting thread is told
// to finish. False when there was nothing to end.
bool Recording::stop(const DusikRecorderFrame& screen)
{
    if (!open_)
        return false;
    open_ = false;
    // What the screen shows as the program ends is the recording's last frame, as it is an
    // exit capture's.
    if (!ended_ && !failed_ && screen.number >= first_frame_ && screen.number <= last_frame_)
        push(Job{screen.start_ns, screen.period_ns, copy_of(screen)});
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    return true;
}

std::pair<std::string, bool> Recording::complete()
{
    worker_.join();
    write_worker_.join();

    std::string failure;
    if (!failed_ && pictures_ == 0) {
        writer_.remove();
        return {"nothing recorded: no frame of --record-frames was shown; " + printable(path_) + " not written", false};
    }
    if (!failed_) {
        failure = writer_.finish();
    } else {
        std::lock_guard lock(mutex_);
        failure = failure_;
    }
    if (!failure.empty()) {
        std::string line = failure + "; " + writer_.remove();
        if (failure_reported_)
            return {};
        return {std::move(line), true};
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f",
                  static_cast<double>(last_end_ticks_) / static_cast<double>(writer_.ticks_per_second()));
    std::string summary = "recorded " + frames(pictures_) + " (" + seconds + " s) to " + printable(writer_.path());
    if (frames_left_out_ > 0)
        summary += "; " + frames(frames_left_out_) + (frames_left_out_ == 1 ? " was" : " were")
                   + " left out because the encoder fell behind (record headless for every frame)";
    return {summary, false};
}

void Recording::fail(std::string reason)
{
    std::lock_guard lock(mutex_);
    if (!failed_)
        failure_ = "recording " + std::move(reason);
    failed_ = true;
}

void Recording::convert_loop()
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
        converted_.push_back(Picture{});
    }
    written_changed_.notify_all();
}

void Recording::convert(Job& job)
{
    if (!origin_ns_)
        origin_ns_ = job.start_ns;
    const int64_t ticks = writer_.ticks_at(job.start_ns - *origin_ns_);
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
    if (out_width_ == 0) {
        out_width_ = width_ > 0 ? width_ : frame.width;
        out_height_ = height_ > 0 ? height_ : frame.height;
    }
    if (!buffer_) {
        // A picture that gave way left its buffer here; otherwise wait for one to be written.
        std::unique_lock lock(written_mutex_);
        written_changed_.wait(lock, [this] { return !free_buffers_.empty(); });
        buffer_ = free_buffers_.back();
        free_buffers_.pop_back();
    }
    if (std::string error = writer_.picture(out_width_, out_height_, *buffer_, pending_); !error.empty()) {
        fail(std::move(error));
        return;
    }
    // Codecs that take packed RGB get the picture written straight into their buffer: at the
    // frame's own size in one pass from the colour indices, else resized into it.
    const bool same_size = frame.width == out_width_ && frame.height == out_height_;
    if (writer_.takes_packed_rgb() && same_size) {
        frame_packed_rgb(frame, writer_.takes_bgr(), pending_->data[0], pending_->linesize[0]);
    } else if (writer_.takes_bgr()) {  // what the scaler writes
        frame_rgb(frame, rgb_);
        scaler_.scale(rgb_.data(), frame.width, frame.height, out_width_, out_height_, pending_->data[0],
                      pending_->linesize[0]);
    } else {
        frame_rgb(frame, rgb_);
        scaler_.scale(rgb_.data(), frame.width, frame.height, out_width_, out_height_, scaled_);
        if (std::string error = writer_.convert(scaled_.data(), pending_); !error.empty()) {
            fail(std::move(error));
            return;
        }
    }
    pending_ticks_ = ticks;
    pending_period_ns_ = job.period_ns;
    have_pending_ = true;
}

void Recording::write_pending(int64_t end_ticks)
{
    have_pending_ = false;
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

void Recording::write_loop()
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
            free_buffers_.push_back(next.buffer);
        }
        written_changed_.notify_all();
    }
}

}  // namespace host::record
