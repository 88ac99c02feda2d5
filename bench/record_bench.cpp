// How fast runs are recorded (--record): headless runs of both programs recorded to each kind
// of file at its default settings, pinned to two cores (taskset -c 0,1) unless told otherwise.
//
//   record_bench [CPUS [ROUNDS]]     (default 0,1 and 3; "all" for no restriction)
//
// Prints for each case the frames written, the length of the video, the wall-clock time, and
// from those how many times faster than real time the recording was made, with the file's size.
// Beside it, the floor: the encoder alone on the same CPUs, with the same pictures already in
// memory in its own pixels (the file just written, decoded), encoding them at the row's
// settings, so what the recorder adds (the machine, the resize, the conversion, the muxer) is
// the difference. For .apng, which the recorder writes itself, the floor is its own encoder
// (the changed rectangle, the filter and the one deflate a frame), and FFmpeg's APNG encoder at
// the row's `codec` follows on a line of its own, for comparison. Rounds are interleaved, the case's run then its floor, so that a busy
// moment on the machine falls on both; each figure is the median over the rounds, with its
// range. Then a PNG+JSON capture's CPU, the run with a capture of every frame less the same run
// without. Goals: every format at its defaults at least 2x real time; lossless .mp4 at 720x400 at
// least 10x; a capture at most 3 ms of CPU.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/record/apng_encoder.h"
#include "host/record_formats.h"
#include "tests/support/child_process.h"

namespace {

using testing_support::find_in_path;
using testing_support::spawn;

struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;  // --record FILE is added
    const char* file;
    bool lossless_option = false;
};

struct Run {
    bool ok = false;
    long frames = 0;
    double video_s = 0;
    double wall_s = 0;
    double mb = 0;
};

// Every picture of a file, in the pixels `codec` takes.
std::vector<AVFrame*> decode_for(const std::string& path, const host::RecordCodec& codec)
{
    std::vector<AVFrame*> pictures;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return pictures;
    avformat_find_stream_info(input, nullptr);
    const AVCodec* decoder_codec = nullptr;
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder_codec, 0);
    AVCodecContext* decoder = index >= 0 ? avcodec_alloc_context3(decoder_codec) : nullptr;
    if (decoder) {
        avcodec_parameters_to_context(decoder, input->streams[index]->codecpar);
        avcodec_open2(decoder, decoder_codec, nullptr);
    }
    const AVPixelFormat pixels = av_get_pix_fmt(codec.pixels);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* convert = nullptr;
    auto take = [&] {
        while (decoder && avcodec_receive_frame(decoder, frame) == 0) {
            AVFrame* picture = av_frame_alloc();
            picture->format = pixels;
            picture->width = frame->width;
            picture->height = frame->height;
            av_frame_get_buffer(picture, 0);
            if (pixels == AV_PIX_FMT_PAL8) {
                // The GIF decoder gives 32-bit colour; each frame gets its own exact palette back.
                std::map<uint32_t, uint8_t> palette;
                auto* entries = reinterpret_cast<uint32_t*>(picture->data[1]);
                for (int y = 0; y < frame->height; ++y) {
                    const auto* in = reinterpret_cast<const uint32_t*>(frame->data[0] + y * frame->linesize[0]);
                    uint8_t* out = picture->data[0] + y * picture->linesize[0];
                    for (int x = 0; x < frame->width; ++x) {
                        const auto [slot, added] = palette.try_emplace(in[x], static_cast<uint8_t>(palette.size()));
                        if (added)
                            entries[slot->second] = in[x];
                        out[x] = slot->second;
                    }
                }
            } else {
                convert = sws_getCachedContext(convert, frame->width, frame->height,
                                               static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                               pixels, SWS_POINT, nullptr, nullptr, nullptr);
                sws_scale(convert, frame->data, frame->linesize, 0, frame->height, picture->data, picture->linesize);
            }
            pictures.push_back(picture);
        }
    };
    while (decoder && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == index)
            avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        take();
    }
    if (decoder) {
        avcodec_send_packet(decoder, nullptr);
        take();
    }
    sws_freeContext(convert);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return pictures;
}

// Seconds the encoder alone takes over `pictures`, at the row's settings, one frame a 70th of
// a second.
double encode_alone(const std::vector<AVFrame*>& pictures, const host::RecordFormat& format, const host::RecordCodec& codec)
{
    if (pictures.empty())
        return 0;
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec.encoder);
    AVCodecContext* context = avcodec_alloc_context3(encoder);
    context->width = pictures[0]->width;
    context->height = pictures[0]->height;
    context->pix_fmt = av_get_pix_fmt(codec.pixels);
    context->time_base = AVRational{1, static_cast<int>(format.ticks_per_second)};
    context->framerate = AVRational{70087, 1000};
    context->thread_count = 0;
    AVDictionary* options = nullptr;
    av_dict_parse_string(&options, codec.options, "=", ":", 0);
    const auto start = std::chrono::steady_clock::now();
    avcodec_open2(context, encoder, &options);
    av_dict_free(&options);
    AVPacket* packet = av_packet_alloc();
    for (std::size_t i = 0; i <= pictures.size(); ++i) {
        AVFrame* picture = i < pictures.size() ? pictures[i] : nullptr;
        if (picture)
            picture->pts = av_rescale(static_cast<int64_t>(i), format.ticks_per_second * 1000, 70087);
        avcodec_send_frame(context, picture);
        while (avcodec_receive_packet(context, packet) == 0)
            av_packet_unref(packet);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return seconds;
}

// Seconds the recorder's own APNG encoder takes over `pictures` (RGB24), one frame a 70th of a
// second, the file's bytes made in memory.
double own_apng_alone(const std::vector<AVFrame*>& pictures)
{
    if (pictures.empty())
        return 0;
    const auto start = std::chrono::steady_clock::now();
    host::record::ApngEncoder encoder;
    if (!encoder.start(pictures[0]->width, pictures[0]->height, 1, 1))
        return 0;
    std::vector<uint8_t> bytes;
    for (const AVFrame* picture : pictures) {
        bytes.clear();
        if (!encoder.frame(picture->data[0], picture->linesize[0], 935, 65535, bytes))
            return 0;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Run record(const Case& c, const std::string& dir, const std::vector<std::string>& pin)
{
    const std::string file = dir + "/" + c.file;
    const std::string err = dir + "/err";
    std::vector<std::string> argv_run = pin;
    argv_run.push_back(std::string(BENCH_BIN_DIR) + "/" + c.program);
    argv_run.insert(argv_run.end(), c.args.begin(), c.args.end());
    argv_run.insert(argv_run.end(), {"--record", file});
    if (c.lossless_option)
        argv_run.push_back("--record-lossless");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawn(argv_run, {}, "", err);
    testing_support::wait_status(pid);
    Run run;
    run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream in(err);
    std::string line, summary;
    while (std::getline(in, line))
        if (line.find("recorded ") != std::string::npos)
            summary = line;
    const std::size_t at = summary.find("recorded ");
    run.ok = at != std::string::npos
             && std::sscanf(summary.c_str() + at, "recorded %ld frames (%lf s)", &run.frames, &run.video_s) == 2;
    std::error_code ec;
    run.mb = static_cast<double>(std::filesystem::file_size(file, ec)) / 1e6;
    return run;
}

bool pin_self(const std::string& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (std::size_t at = 0; at < cpus.size();) {
        const std::size_t comma = std::min(cpus.find(',', at), cpus.size());
        CPU_SET(std::stoi(cpus.substr(at, comma - at)), &set);
        at = comma + 1;
    }
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// CPU seconds (user and system) of a run of outro to frame 300, with or without a capture of
// every frame.
double outro_cpu_s(const std::string& dir, const std::vector<std::string>& pin, bool capture)
{
    std::vector<std::string> args = pin;
    args.insert(args.end(), {std::string(BENCH_BIN_DIR) + "/outro", "--display=headless", "--keys", "@300:Esc"});
    if (capture) {
        std::string list;
        for (int n = 1; n <= 300; ++n)
            list += (list.empty() ? "frame:" : ",frame:") + std::to_string(n);
        args.insert(args.end(), {"--capture", dir + "/captures", "--capture-at", list});
    }
    const pid_t pid = spawn(args, {}, "", dir + "/err");
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return 0;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string cpus = argc > 1 ? argv[1] : "0,1";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const auto taskset = find_in_path("taskset");
    if (cpus != "all" && !taskset) {
        std::fprintf(stderr, "record_bench: taskset not found (util-linux); pass \"all\" to run unrestricted\n");
        return 1;
    }
    std::vector<std::string> pin;
    if (cpus != "all")
        pin = {*taskset, "-c", cpus};
    av_log_set_level(AV_LOG_QUIET);
    const std::string dir = std::filesystem::temp_directory_path() / ("record_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    // outro: 700 frames, 10 s of the bar. reader: its whole title, to the key wait.
    const std::vector<std::string> outro_run = {"--display=headless", "--keys", "@700:Esc"};
    const std::vector<std::string> reader_title = {"--display=headless"};
    auto with = [](std::vector<std::string> run, std::vector<std::string> more) {
        run.insert(run.end(), more.begin(), more.end());
        return run;
    };
    const std::vector<Case> cases = {
        {"outro .mkv", "outro", outro_run, "outro.mkv"},
        {"outro .mp4", "outro", outro_run, "outro.mp4"},
        {"outro .mp4 lossless 720x400", "outro", with(outro_run, {"--record-size", "native"}), "outro_lossless.mp4", true},
        {"outro .webm", "outro", outro_run, "outro.webm"},
        {"outro .gif", "outro", outro_run, "outro.gif"},
        {"outro .apng", "outro", outro_run, "outro.apng"},
        {"reader title .apng", "reader", reader_title, "title.apng"},
        {"reader title .mp4", "reader", reader_title, "title.mp4"},
        {"reader title .mkv", "reader", reader_title, "title.mkv"},
    };

    // A PNG+JSON capture of every frame of outro's first 300, against the same run without.
    std::vector<double> capture_ms, run_ms;
    // ffmpeg_alone: FFmpeg's encoder, for the formats the recorder writes itself.
    std::vector<std::vector<double>> real(cases.size()), alone(cases.size()), ffmpeg_alone(cases.size());
    std::vector<Run> last(cases.size());
    for (int round = 0; round < rounds; ++round) {
        const double with_captures = outro_cpu_s(dir, pin, true), bare = outro_cpu_s(dir, pin, false);
        capture_ms.push_back((with_captures - bare) / 300 * 1e3);
        run_ms.push_back(bare / 300 * 1e3);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const Run run = record(c, dir, pin);
            if (!run.ok)
                continue;
            last[i] = run;
            real[i].push_back(run.video_s / run.wall_s);
            const host::RecordFormat* format = host::record_format_for(c.file);
            const host::RecordCodec& codec = c.lossless_option && format->lossless_codec.encoder ? format->lossless_codec
                                                                                                 : format->codec;
            std::vector<AVFrame*> pictures = decode_for(dir + "/" + c.file, codec);
            // The floor runs on the same CPUs as the recording did, in this process.
            if (cpus != "all" && !pin_self(cpus))
                return 1;
            const bool own = format->writer == host::RecordWriter::OwnApng;
            const double seconds = own ? own_apng_alone(pictures) : encode_alone(pictures, *format, codec);
            const double ffmpeg_seconds = own ? encode_alone(pictures, *format, codec) : 0;
            if (cpus != "all")
                pin_self("0-" + std::to_string(sysconf(_SC_NPROCESSORS_ONLN) - 1));
            // Times real time: the video's length for the pictures decoded, over the seconds taken.
            const auto real_time = [&](double taken) {
                return taken > 0 ? run.video_s * static_cast<double>(pictures.size()) / static_cast<double>(run.frames) / taken
                                 : 0;
            };
            alone[i].push_back(real_time(seconds));
            if (own)
                ffmpeg_alone[i].push_back(real_time(ffmpeg_seconds));
            for (AVFrame* picture : pictures)
                av_frame_free(&picture);
        }
    }

    std::printf("on CPUs %s, %d interleaved rounds; x real: medians (range)\n%-28s %7s %8s %6s %20s %20s\n", cpus.c_str(),
                rounds, "case", "frames", "video s", "MB", "recording x real", "encoder alone");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (real[i].empty()) {
            std::printf("%-28s failed\n", cases[i].what);
            continue;
        }
        char a[64], b[64];
        std::snprintf(a, sizeof a, "%.2f (%.2f-%.2f)", median(real[i]), *std::min_element(real[i].begin(), real[i].end()),
                      *std::max_element(real[i].begin(), real[i].end()));
        std::snprintf(b, sizeof b, "%.2f (%.2f-%.2f)", median(alone[i]), *std::min_element(alone[i].begin(), alone[i].end()),
                      *std::max_element(alone[i].begin(), alone[i].end()));
        std::printf("%-28s %7ld %8.2f %6.1f %20s %20s\n", cases[i].what, last[i].frames, last[i].video_s, last[i].mb, a, b);
        if (!ffmpeg_alone[i].empty()) {
            const auto& v = ffmpeg_alone[i];
            std::snprintf(b, sizeof b, "%.2f (%.2f-%.2f)", median(v), *std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
            std::printf("%-28s %7s %8s %6s %20s %20s\n", "  FFmpeg's encoder alone", "", "", "", "", b);
        }
    }
    std::printf("\ncapture (PNG+JSON, outro frames 1-300): %.2f ms of CPU each (%.2f-%.2f); the run alone %.3f ms a frame\n",
                median(capture_ms), *std::min_element(capture_ms.begin(), capture_ms.end()),
                *std::max_element(capture_ms.begin(), capture_ms.end()), median(run_ms));
    std::filesystem::remove_all(dir);
    return 0;
}
