#include "host/record/video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/arguments.h"
#include "host/record/picture.h"

namespace host::record {

namespace {

std::string av_reason(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// "name=value:name=value" as FFmpeg's options.
AVDictionary* options_from(const char* text)
{
    AVDictionary* options = nullptr;
    if (av_dict_parse_string(&options, text, "=", ":", 0) < 0)
        av_dict_free(&options);
    return options;
}

}  // namespace

VideoWriter::~VideoWriter()
{
    if (!finished_)
        remove();
}

std::string VideoWriter::failure(const char* what, int code) const
{
    return printable(path_) + ": " + what + (code < 0 ? ": " + av_reason(code) : std::string());
}

std::string VideoWriter::partial_path() const
{
    return file_.temporary_name().empty() ? std::string() : folder_.path_of(file_.temporary_name());
}

// The muxer writes through these, to the partial file's descriptor: it never opens a file by name.
// Bytes are gathered until the picture is done (or the muxer seeks), then go out in one write,
// so that a process stopped and killed between writes leaves a file cut where a picture ends.
int VideoWriter::write_bytes(void* opaque, uint8_t* bytes, int size)
{
    auto* self = static_cast<VideoWriter*>(opaque);
    self->unwritten_.insert(self->unwritten_.end(), bytes, bytes + size);
    return size;
}

int VideoWriter::write_out()
{
    const int error = write_all(file_.fd(), unwritten_.data(), unwritten_.size());
    unwritten_.clear();
    return error;
}

int64_t VideoWriter::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<VideoWriter*>(opaque);
    if (const int error = self->write_out(); error != 0)
        return AVERROR(error);
    if (whence == AVSEEK_SIZE) {
        struct stat info {};
        return fstat(self->file_.fd(), &info) == 0 ? info.st_size : AVERROR(errno);
    }
    const off_t at = lseek(self->file_.fd(), offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

std::string VideoWriter::open(const std::string& path, const RecordFormat& format, bool lossless, bool numbered)
{
    // Encoders and muxers talk on stderr, which a terminal run owns; what fails is reported
    // by the return values instead.
    av_log_set_level(AV_LOG_QUIET);
    path_ = path;
    numbered_ = numbered;
    format_ = &format;
    codec_choice_ = lossless && format.lossless_codec.encoder ? &format.lossless_codec : &format.codec;
    if (const int error = folder_.open(folder_of(path)); error != 0)
        return "cannot write " + printable(path) + ": " + std::strerror(error);
    // The name is taken only at the end: a folder there would refuse it after the whole run.
    if (struct stat there{};
        fstatat(folder_.fd(), name_of(path).c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode))
        return "cannot write " + printable(path) + ": " + std::strerror(EISDIR);
    if (const int error = file_.create(folder_.fd(), name_of(path), NewFile::Naming::Partial); error != 0)
        return "cannot write " + printable(path) + ": " + std::strerror(error);
    if (format.writer == RecordWriter::OwnApng) {
        apng_ = std::make_unique<ApngEncoder>();
        return {};
    }
    if (const int rc = avformat_alloc_output_context2(&container_, nullptr, format.muxer, path.c_str()); rc < 0)
        return failure("this FFmpeg cannot write the format", rc);
    constexpr int BufferBytes = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferBytes));
    container_->pb = buffer ? avio_alloc_context(buffer, BufferBytes, 1, this, nullptr, &write_bytes, &seek) : nullptr;
    if (!container_->pb) {
        av_free(buffer);
        return printable(path) + ": out of memory";
    }
    container_->flags |= AVFMT_FLAG_CUSTOM_IO;
    return {};
}

int64_t VideoWriter::ticks_per_second() const
{
    return format_->ticks_per_second;
}

int64_t VideoWriter::shortest_ticks() const
{
    return format_->shortest_ticks;
}

int64_t VideoWriter::ticks_at(int64_t ns) const
{
    return av_rescale(ns, ticks_per_second(), 1'000'000'000);
}

std::string VideoWriter::start(int width, int height)
{
    width_ = width;
    height_ = height;
    if (apng_) {
        packed_rgb_ = true;
        const auto [pixel_width, pixel_height] = four_three_pixel_aspect(width, height);
        if (!apng_->start(width, height, pixel_width, pixel_height))
            return path_ + ": out of memory";
        return set_up_pictures(AV_PIX_FMT_RGB24);
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec_choice_->encoder);
    if (!encoder)
        return path_ + ": this FFmpeg has no " + codec_choice_->encoder + " encoder";
    const AVPixelFormat pixels = av_get_pix_fmt(codec_choice_->pixels);
    codec_ = avcodec_alloc_context3(encoder);
    packet_ = av_packet_alloc();
    held_ = av_packet_alloc();
    if (!codec_ || !packet_ || !held_)
        return path_ + ": out of memory";
    packed_rgb_ = pixels == AV_PIX_FMT_BGR24 || pixels == AV_PIX_FMT_RGB24;
    packed_bgr_ = pixels == AV_PIX_FMT_BGR24;
    set_up_codec(pixels);
    AVDictionary* codec_options = options_from(codec_choice_->options);
    const int opened = avcodec_open2(codec_, encoder, &codec_options);
    av_dict_free(&codec_options);
    if (opened < 0)
        return failure("cannot start the encoder", opened);
    if (std::string error = write_header(); !error.empty())
        return error;
    return set_up_pictures(pixels);
}

void VideoWriter::set_up_codec(AVPixelFormat pixels)
{
    codec_->width = width_;
    codec_->height = height_;
    codec_->pix_fmt = pixels;
    codec_->time_base = AVRational{1, static_cast<int>(format_->ticks_per_second)};
    // A hint for rate control; the frames' own times say when each is shown.
    codec_->framerate = AVRational{70087, 1000};
    const auto [sar_num, sar_den] = four_three_pixel_aspect(width_, height_);
    codec_->sample_aspect_ratio = AVRational{sar_num, sar_den};
    codec_->thread_count = 0;
    if (pixels == AV_PIX_FMT_YUV420P) {
        // The picture is sRGB, whose primaries are BT.709's; say so, so that players convert
        // back with the matrix used here.
        codec_->colorspace = AVCOL_SPC_BT709;
        codec_->color_primaries = AVCOL_PRI_BT709;
        codec_->color_trc = AVCOL_TRC_BT709;
        codec_->color_range = AVCOL_RANGE_MPEG;
    } else if (pixels == AV_PIX_FMT_GBRP) {
        codec_->colorspace = AVCOL_SPC_RGB;
    }
    if (container_->oformat->flags & AVFMT_GLOBALHEADER)
        codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

std::string VideoWriter::write_header()
{
    stream_ = avformat_new_stream(container_, nullptr);
    if (!stream_)
        return path_ + ": out of memory";
    stream_->time_base = codec_->time_base;
    stream_->sample_aspect_ratio = codec_->sample_aspect_ratio;
    if (const int rc = avcodec_parameters_from_context(stream_->codecpar, codec_); rc < 0)
        return failure("cannot set up the stream", rc);
    AVDictionary* muxer_options = options_from(format_->muxer_options);
    const int header = avformat_write_header(container_, &muxer_options);
    av_dict_free(&muxer_options);
    return header < 0 ? failure("cannot write", header) : std::string();
}

std::string VideoWriter::set_up_pictures(AVPixelFormat pixels)
{
    for (AVFrame*& picture : pictures_) {
        picture = av_frame_alloc();
        if (!picture)
            return path_ + ": out of memory";
        picture->format = pixels;
        picture->width = width_;
        picture->height = height_;
        if (const int rc = av_frame_get_buffer(picture, 0); rc < 0)
            return failure("out of memory", rc);
    }
    if (pixels == AV_PIX_FMT_PAL8) {
        colour_keys_.assign(1024, 0);
        colour_slots_.assign(1024, 0);
    } else if (!packed_bgr_) {
        convert_ = sws_getContext(width_, height_, AV_PIX_FMT_BGR24, width_, height_, pixels, SWS_BILINEAR, nullptr, nullptr,
                                  nullptr);
        if (!convert_)
            return path_ + ": cannot convert RGB to the codec's pixels";
        if (pixels == AV_PIX_FMT_YUV420P) {
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            sws_setColorspaceDetails(convert_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        }
    }
    return {};
}

std::string VideoWriter::gif_picture(const uint8_t* bgr, AVFrame* picture)
{
    // Every colour of the frame gets its own palette entry, so the GIF holds it exactly.
    auto* palette = reinterpret_cast<uint32_t*>(picture->data[1]);
    std::fill(colour_keys_.begin(), colour_keys_.end(), 0u);
    int colours = 0;
    const std::size_t mask = colour_keys_.size() - 1;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* in = bgr + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) * 3;
        uint8_t* out = picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0];
        uint32_t last_key = 0;
        uint8_t last_index = 0;
        for (int x = 0; x < width_; ++x, in += 3) {
            const uint32_t key = 0xff000000u | uint32_t{in[2]} << 16 | uint32_t{in[1]} << 8 | in[0];
            if (key != last_key) {
                std::size_t slot = (key * 2654435761u >> 22) & mask;
                while (colour_keys_[slot] != 0 && colour_keys_[slot] != key)
                    slot = (slot + 1) & mask;
                if (colour_keys_[slot] == 0) {
                    if (colours == 256)
                        return path_ + ": a frame has more than the 256 colours a GIF frame holds; record it to .apng";
                    colour_keys_[slot] = key;
                    colour_slots_[slot] = static_cast<uint8_t>(colours);
                    palette[colours++] = key;
                }
                last_key = key;
                last_index = colour_slots_[slot];
            }
            out[x] = last_index;
        }
    }
    for (int i = colours; i < 256; ++i)
        palette[i] = 0xff000000u;
    return {};
}

std::string VideoWriter::picture(int width, int height, std::size_t buffer, AVFrame*& picture)
{
    if (width_ == 0) {
        if (std::string error = start(width, height); !error.empty())
            return error;
    }
    picture = pictures_.at(buffer);
    // The encoder may still hold this buffer (as one it looks ahead from); then it gets a new one.
    if (const int rc = av_frame_make_writable(picture); rc < 0)
        return failure("out of memory", rc);
    return {};
}

std::string VideoWriter::convert(const uint8_t* bgr, AVFrame* picture)
{
    if (convert_) {
        const uint8_t* planes[1] = {bgr};
        const int strides[1] = {width_ * 3};
        sws_scale(convert_, planes, strides, 0, height_, picture->data, picture->linesize);
    } else if (codec_->pix_fmt == AV_PIX_FMT_PAL8) {
        if (std::string error = gif_picture(bgr, picture); !error.empty())
            return error;
    } else {
        av_image_copy_plane(picture->data[0], picture->linesize[0], bgr, width_ * 3, width_ * 3, height_);
    }
    return {};
}

std::string VideoWriter::write(AVFrame* picture, int64_t pts, int64_t duration)
{
    if (apng_)
        return write_apng(picture, duration);
    picture->pts = pts;
    durations_[pts] = duration;
    return send(picture);
}

// Each frame goes out whole in one write, then the frame count is brought up to it, so that a
// kill between the two leaves a count one short, which players take (never one too many).
std::string VideoWriter::write_apng(AVFrame* picture, int64_t duration)
{
    AVRational delay{0, 1};
    av_reduce(&delay.num, &delay.den, duration, ticks_per_second(), 65535);
    unwritten_.clear();
    if (!apng_->frame(picture->data[0], picture->linesize[0], static_cast<uint16_t>(delay.num),
                      static_cast<uint16_t>(delay.den), unwritten_))
        return path_ + ": cannot compress: out of memory";
    if (const int error = write_out(); error != 0)
        return failure("cannot write", AVERROR(error));
    ++frames_written_;
    if (frames_written_ > 1) {
        const auto count = ApngEncoder::frame_count(apng_->frames());
        const ssize_t done = pwrite(file_.fd(), count.data(), count.size(), static_cast<off_t>(apng_->frame_count_at()));
        if (done != static_cast<ssize_t>(count.size()))
            return failure("cannot write", AVERROR(done < 0 ? errno : EIO));
    }
    // Named once it holds two pictures, as the formats FFmpeg writes are: a kill before leaves
    // nothing.
    if (frames_written_ == 2) {
        if (const int error = file_.show_partial(); error != 0)
            return failure("cannot name the partial file", AVERROR(error));
    }
    return {};
}

std::string VideoWriter::send(AVFrame* frame)
{
    if (const int rc = avcodec_send_frame(codec_, frame); rc < 0)
        return failure("cannot encode", rc);
    for (;;) {
        const int rc = avcodec_receive_packet(codec_, packet_);
        if (rc == AVERROR(EAGAIN))
            return {};
        if (rc == AVERROR_EOF)
            return held_full_ ? write_held(held_duration_) : std::string();
        if (rc < 0)
            return failure("cannot encode", rc);
        // A packet lasts until the next one starts, in the order they are stored (which B-frames
        // make differ from the order shown): an MP4 fragment stores each one's duration, and
        // players add those up. The last one lasts as long as its picture is shown.
        int64_t shown = packet_->duration;
        if (const auto known = durations_.find(packet_->pts); known != durations_.end()) {
            shown = known->second;
            durations_.erase(known);
        }
        if (held_full_) {
            if (std::string error = write_held(packet_->dts - held_->dts); !error.empty())
                return error;
        }
        av_packet_move_ref(held_, packet_);
        held_full_ = true;
        held_duration_ = shown;
    }
}

std::string VideoWriter::write_held(int64_t duration)
{
    held_->duration = duration;
    last_duration_ = duration;
    held_->stream_index = stream_->index;
    av_packet_rescale_ts(held_, codec_->time_base, stream_->time_base);
    // One stream, in the encoder's order: nothing to interleave. The muxer then writes out what
    // it holds (a Matroska cluster, an MP4 fragment), and the buffer goes to the file.
    const int written = av_write_frame(container_, held_);
    av_packet_unref(held_);
    held_full_ = false;
    if (written < 0)
        return failure("cannot write", written);
    if (const int flushed = av_write_frame(container_, nullptr); flushed < 0)
        return failure("cannot write", flushed);
    if (std::string error = flush_to_file(); !error.empty())
        return error;
    ++frames_written_;
    // Named once the file holds a whole picture, which takes two in every format FFmpeg writes:
    // the GIF muxer holds one back until the next one's time is known, and the MP4 muxer's first
    // fragment brings only the index.
    if (frames_written_ == 2) {
        if (const int error = file_.show_partial(); error != 0)
            return failure("cannot name the partial file", AVERROR(error));
    }
    return {};
}

std::string VideoWriter::flush_to_file()
{
    if (container_) {
        avio_flush(container_->pb);
        if (container_->pb->error < 0)
            return failure("cannot write", container_->pb->error);
    }
    if (const int error = write_out(); error != 0)
        return failure("cannot write", AVERROR(error));
    return {};
}

std::string VideoWriter::finish()
{
    if (apng_) {
        if (width_ == 0)
            return {};
        ApngEncoder::end(unwritten_);
    } else if (!container_) {
        return {};
    }
    if (codec_) {
        if (std::string error = send(nullptr); !error.empty())
            return error;
        // The muxers give the last frame the delay of the one before unless told its own.
        if (format_->final_delay == FinalDelay::Ticks) {
            av_opt_set_int(container_->priv_data, "final_delay", last_duration_, 0);
        }
        if (const int rc = av_write_trailer(container_); rc < 0)
            return failure("cannot write", rc);
    }
    if (std::string error = flush_to_file(); !error.empty())
        return error;
    // Whole from here on, and so named: whatever fails next, it is kept.
    if (const int error = file_.show_partial(); error != 0)
        return failure("cannot name the partial file", AVERROR(error));
    whole_ = true;
    if (format_->fragmented_then_remuxed) {
        // Unnamed while it is written: a kill now leaves the fragmented file alone.
        // On the disk before it takes the partial file's place (and so before its name): a power
        // cut then leaves the fragmented file or the whole copy.
        NewFile whole;
        if (std::string error = remux_mp4(whole); !error.empty())
            return error;
        if (fdatasync(whole.fd()) != 0)
            return failure("cannot write", AVERROR(errno));
        if (const int error = whole.take_place_of(file_); error != 0)
            return failure("cannot write", AVERROR(error));
        file_ = std::move(whole);
    } else if (fdatasync(file_.fd()) != 0) {
        // On the disk before it takes its name: a power cut then leaves the old file or the new one.
        return failure("cannot write", AVERROR(errno));
    }
    if (const int error = file_.close(); error != 0)
        return failure("cannot write", AVERROR(error));
    if (std::string error = give_name(); !error.empty())
        return error;
    finished_ = true;
    release();
    return {};
}

// The fragments that keep a cut MP4 (or any format fragmented_then_remuxed) playable are not what every player or editor
// takes well (some show no length, some cannot seek): the finished file is written again as one ordinary MP4 with its index
// in front, the packets copied as they are. Both files are our own, reached through /proc/self/fd (never by a name someone
// could swap), which FFmpeg's index shifting reopens to read.
std::string VideoWriter::remux_mp4(NewFile& whole)
{
    if (const int error = whole.create(folder_.fd(), name_of(path_), NewFile::Naming::Partial); error != 0)
        return failure("cannot write", AVERROR(error));
    const std::string in_url = "/proc/self/fd/" + std::to_string(file_.fd());
    const std::string out_url = "/proc/self/fd/" + std::to_string(whole.fd());
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    AVPacket* packet = av_packet_alloc();
    int rc = packet ? 0 : AVERROR(ENOMEM);
    if (rc >= 0) {
        // The frame rate is not looked for (by decoding the first 20 frames): only the packets
        // and their times are copied, and those the file holds.
        AVDictionary* reading = nullptr;
        av_dict_set(&reading, "fpsprobesize", "0", 0);
        rc = avformat_open_input(&in, in_url.c_str(), av_find_input_format(format_->muxer), &reading);
        av_dict_free(&reading);
    }
    if (rc >= 0)
        rc = avformat_find_stream_info(in, nullptr);
    if (rc >= 0)
        rc = avformat_alloc_output_context2(&out, nullptr, format_->muxer, out_url.c_str());
    AVStream* stream = rc >= 0 && in->nb_streams == 1 ? avformat_new_stream(out, nullptr) : nullptr;
    if (rc >= 0 && !stream)
        rc = AVERROR(EINVAL);
    if (rc >= 0)
        rc = avcodec_parameters_copy(stream->codecpar, in->streams[0]->codecpar);
    if (rc >= 0) {
        stream->codecpar->codec_tag = 0;
        stream->time_base = in->streams[0]->time_base;
        stream->sample_aspect_ratio = in->streams[0]->sample_aspect_ratio;
        rc = avio_open(&out->pb, out_url.c_str(), AVIO_FLAG_WRITE);
    }
    if (rc >= 0) {
        // The index goes in front (playable while it downloads), into room kept for it: the
        // muxer's faststart would write the whole file a second time to move it there. Each
        // frame takes at most 44 bytes of it (size, time, time offset, key frame, chunk offset
        // and its entry); the rest is left as a free atom.
        AVDictionary* options = nullptr;
        av_dict_set_int(&options, "moov_size", 64 * 1024 + 64 * frames_written_, 0);
        rc = avformat_write_header(out, &options);
        av_dict_free(&options);
    }
    while (rc >= 0) {
        if (av_read_frame(in, packet) < 0)
            break;
        av_packet_rescale_ts(packet, in->streams[0]->time_base, out->streams[0]->time_base);
        packet->stream_index = 0;
        packet->pos = -1;
        rc = av_write_frame(out, packet);
        av_packet_unref(packet);
    }
    if (rc >= 0)
        rc = av_write_trailer(out);
    if (rc >= 0 && out->pb)
        rc = avio_closep(&out->pb);
    if (out) {
        avio_closep(&out->pb);
        avformat_free_context(out);
    }
    avformat_close_input(&in);
    av_packet_free(&packet);
    return rc < 0 ? failure("cannot write", rc) : std::string();
}

std::string VideoWriter::give_name()
{
    if (!numbered_) {
        if (const int error = file_.commit(); error != 0)
            return failure("cannot give the finished recording its name", AVERROR(error));
        return {};
    }
    // outro_0001.mkv: the prefix before the number, and the extension.
    const std::string name = name_of(path_);
    const std::size_t dot = name.rfind('.');
    std::size_t digits = dot;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    const std::string prefix = name.substr(0, digits), extension = name.substr(dot);
    for (std::string candidate = name;; candidate = next_free_name(folder_.fd(), prefix, extension)) {
        file_.set_name(candidate);
        const int attempt = file_.commit_if_free();
        if (attempt == 0) {
            path_ = folder_.path_of(candidate);
            return {};
        }
        if (attempt != EEXIST)
            return failure("cannot give the finished recording its name", AVERROR(attempt));
    }
}

void VideoWriter::release()
{
    sws_freeContext(convert_);
    convert_ = nullptr;
    av_packet_free(&packet_);
    av_packet_free(&held_);
    for (AVFrame*& picture : pictures_)
        av_frame_free(&picture);
    avcodec_free_context(&codec_);
    if (container_) {
        if (container_->pb) {
            av_freep(&container_->pb->buffer);
            avio_context_free(&container_->pb);
        }
        avformat_free_context(container_);
        container_ = nullptr;
    }
    stream_ = nullptr;
    apng_.reset();
}

std::string VideoWriter::remove()
{
    release();
    finished_ = true;
    const std::string partial = printable(partial_path());
    if (whole_) {
        file_.keep();
        file_.discard();
        return "it is kept as " + partial;
    }
    if (const int error = file_.discard(); error != 0 && error != ENOENT)
        return "the unfinished recording is left as " + partial + " (it cannot be deleted: " + std::strerror(error) + ")";
    return "the unfinished recording is removed";
}

}  // namespace host::record
