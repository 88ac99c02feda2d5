// Writes pictures with their times into a video or animated-image file through FFmpeg's
// libraries (libavformat, libavcodec, libswscale), or for APNG the recorder's own encoder, in one
// of the formats of host/record_formats.h, set up from its row alone. The file is created by open(); the codec is
// set up by the first picture, whose size every later one must have.
//
// Times are whole ticks of the format's own time base (its ticks_per_second). The caller rounds
// each frame's absolute time to a tick, so the rounding never adds up over a file. Some formats'
// frames must last more than one tick (see shortest_ticks).
//
// convert() and write() may run on two threads, one picture apart, so that turning a picture
// into the codec's pixels overlaps encoding the one before.
//
// The file is made as host/safe_file.h makes files: without a name until it holds its first
// whole picture, then under a name that says it is partial ("run.partial-k3x9q2.mkv") in the
// destination folder, renamed to its own once finished, so that neither a second run recording
// to the same name nor a kill leaves a cut file there, and a kill leaves no empty one. What each
// picture adds reaches the file at once (Matroska and WebM close a cluster, MP4 is written in
// fragments, one a picture), so a file left by a kill plays to the last whole picture before
// it. A finished MP4 is copied into an ordinary one (index in front), which takes the partial
// file's place in one step before it takes its name. A file written whole is never deleted:
// when it cannot be given its name, it stays under its partial one.
//
// Not done here: picking frames, scaling, threads (see recording.h).
#pragma once

#include <sys/types.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/record/apng_encoder.h"
#include "host/record_formats.h"
#include "host/safe_file.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace host::record {

class VideoWriter {
public:
    VideoWriter() = default;
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;
    ~VideoWriter();  // an unfinished file is removed

    // Creates the partial file. With `numbered`, `path` is the first free name of a series
    // (outro_0001.mkv): one taken by the end gives way to the next free number. Empty on
    // success, else a one-line reason.
    std::string open(const std::string& path, const RecordFormat& format, bool lossless, bool numbered = false);
    // Ticks of the time base per second, and the tick nearest to a time.
    int64_t ticks_per_second() const;
    int64_t ticks_at(int64_t ns) const;
    // The shortest time a frame may be shown for and still play at its pace.
    int64_t shortest_ticks() const;
    // Buffers for converted pictures: as many may be converted and not yet written at once.
    static constexpr std::size_t PicturesInFlight = 3;
    // Buffer `buffer` (below PicturesInFlight, not holding a picture that waits for write()),
    // ready to take a picture, for write(). The first one sets up the codec for its size and
    // writes the file's header.
    std::string picture(int width, int height, std::size_t buffer, AVFrame*& picture);
    // Whether the codec takes packed RGB24 or BGR24, which a caller writes into the picture
    // itself (then convert() is not needed), and in which order.
    bool takes_packed_rgb() const { return packed_rgb_; }
    bool takes_bgr() const { return packed_bgr_; }
    // A BGR24 picture (width * height * 3 bytes) in the codec's pixels, into `picture`.
    std::string convert(const uint8_t* bgr, AVFrame* picture);
    // A converted picture shown from tick `pts` for `duration` ticks.
    std::string write(AVFrame* picture, int64_t pts, int64_t duration);
    // Flushes the encoder, closes the file and gives it its name. Empty on success.
    std::string finish();
    // Closes the file and deletes it, unless it was written whole (then it stays under its
    // partial name), whatever state it is in. What is left, as the line that reports the
    // failure says it ("the unfinished recording is removed", "it is kept as ...").
    std::string remove();
    int64_t frames_written() const { return frames_written_; }
    // The file's name as the user named it (not yet escaped): after finish(), the one it got.
    const std::string& path() const { return path_; }
    // While recording: the partial file's path; empty while it has no name yet.
    std::string partial_path() const;

private:
    // The codec, the file's header and the picture buffers, for the first picture's size.
    std::string start(int width, int height);
    void set_up_codec(AVPixelFormat pixels);
    std::string write_header();
    std::string set_up_pictures(AVPixelFormat pixels);
    std::string send(AVFrame* frame);
    std::string write_held(int64_t duration);
    // What the muxer has written, out to the file in one write.
    std::string flush_to_file();
    std::string gif_picture(const uint8_t* bgr, AVFrame* picture);
    std::string failure(const char* what, int code) const;
    std::string remux_mp4(NewFile& whole);
    std::string give_name();
    void release();
    static int write_bytes(void* opaque, uint8_t* bytes, int size);
    int write_out();
    std::string write_apng(AVFrame* picture, int64_t duration);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    std::string path_;
    bool numbered_ = false;
    OutputFolder folder_;
    NewFile file_;
    int64_t last_duration_ = 0;       // of the last picture written, in ticks
    std::vector<uint8_t> unwritten_;  // from the muxer, for the next write
    const RecordFormat* format_ = nullptr;
    const RecordCodec* codec_choice_ = nullptr;  // the format's, or its lossless one
    int width_ = 0;
    int height_ = 0;
    bool packed_rgb_ = false;
    bool packed_bgr_ = false;
    AVFormatContext* container_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    std::array<AVFrame*, PicturesInFlight> pictures_{};
    AVPacket* packet_ = nullptr;
    AVPacket* held_ = nullptr;  // encoded, written once the next one's start is known
    bool held_full_ = false;
    int64_t held_duration_ = 0;  // how long its picture is shown
    SwsContext* convert_ = nullptr;
    std::map<int64_t, int64_t> durations_;  // by pts, for encoders that hold frames back
    int64_t frames_written_ = 0;
    bool finished_ = false;
    bool whole_ = false;  // the trailer is in the file: it is kept, whatever fails next
    // GIF: this frame's colours, found by open addressing on the 24-bit value.
    std::vector<uint32_t> colour_keys_;
    std::vector<uint8_t> colour_slots_;
    // The recorder's own APNG (format_->writer), in place of the codec and the muxer.
    std::unique_ptr<ApngEncoder> apng_;
};

}  // namespace host::record
