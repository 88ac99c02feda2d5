// Recordings (--record) read back with FFmpeg's own libraries: lossless frames equal to the
// headless captures, frame times on the VGA clock, the resize that keeps scan lines even, and
// the ways a recording can fail or be stopped.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/options.h"
#include "host/record/apng_encoder.h"
#include "host/record/picture.h"
#include "host/record/recorder_module.h"
#include "host/record/video_writer.h"
#include "host/record_formats.h"
#include "pc/vga_timing.h"
#include "tests/support/child_process.h"
#include "tests/support/support.h"

namespace {

using testing_support::be16;
using testing_support::be32;
using testing_support::read_file;
using testing_support::run_binary;
using testing_support::temp_dir;

struct DecodedVideo {
    std::string codec;
    int width = 0;
    int height = 0;
    AVRational pixel_aspect{0, 1};
    std::vector<long double> times_s;  // each frame's presentation time
    std::vector<std::vector<uint8_t>> rgb;
};

std::optional<DecodedVideo> decode_video(const std::string& path)
{
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return std::nullopt;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input_owner(input, [](AVFormatContext* c) {
        avformat_close_input(&c);
    });
    if (avformat_find_stream_info(input, nullptr) < 0)
        return std::nullopt;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0)
        return std::nullopt;
    const AVStream* stream = input->streams[index];
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(avcodec_alloc_context3(codec),
                                                                       [](AVCodecContext* c) { avcodec_free_context(&c); });
    avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return std::nullopt;

    DecodedVideo out;
    out.codec = codec->name;
    out.width = stream->codecpar->width;
    out.height = stream->codecpar->height;
    out.pixel_aspect = stream->sample_aspect_ratio.num ? stream->sample_aspect_ratio : stream->codecpar->sample_aspect_ratio;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* to_rgb = nullptr;
    auto take_frames = [&] {
        while (avcodec_receive_frame(decoder.get(), frame) == 0) {
            const int64_t pts = frame->best_effort_timestamp;
            out.times_s.push_back(static_cast<long double>(pts) * stream->time_base.num / stream->time_base.den);
            to_rgb = sws_getCachedContext(to_rgb, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                          frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                          nullptr);
            std::vector<uint8_t> rgb(static_cast<std::size_t>(frame->width * frame->height * 3));
            uint8_t* planes[1] = {rgb.data()};
            const int strides[1] = {frame->width * 3};
            sws_scale(to_rgb, frame->data, frame->linesize, 0, frame->height, planes, strides);
            out.rgb.push_back(std::move(rgb));
        }
    };
    while (av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == index)
            avcodec_send_packet(decoder.get(), packet);
        av_packet_unref(packet);
        take_frames();
    }
    avcodec_send_packet(decoder.get(), nullptr);
    take_frames();
    sws_freeContext(to_rgb);
    av_frame_free(&frame);
    av_packet_free(&packet);
    return out;
}

// Frame times of an APNG from its frame-control chunks, as players add them up: the libavformat
// reader rounds each delay to 10 us, which adds up over a file.
std::vector<long double> apng_times(const std::string& path)
{
    std::vector<long double> times;
    long double t = 0;
    for (const long double delay_s : testing_support::apng_delays_s(read_file(path))) {
        times.push_back(t);
        t += delay_s;
    }
    return times;
}

int64_t start_ns(const pc::ModeTiming& timing, uint64_t frames)
{
    return pc::dots_to_ns(timing, frames * timing.dots_per_frame());
}

std::string capture_list(uint64_t first, uint64_t last)
{
    std::string list;
    for (uint64_t n = first; n <= last; ++n)
        list += (list.empty() ? "frame:" : ",frame:") + std::to_string(n);
    return list;
}

std::vector<uint8_t> capture_rgb(const std::string& dir, int index)
{
    char name[16];
    std::snprintf(name, sizeof name, "/%04d.png", index);
    const auto png = testing_support::decode_png(dir + name);
    return png ? png->rgb : std::vector<uint8_t>{};
}

// Each frame's time against the VGA clock: within half a tick of the container's time base
// plus a microsecond, for every frame to the end of the file, so no error adds up. Returns
// which frame each time belongs to; with every_frame, frame i must be the i-th.
std::vector<std::size_t> expect_times(const std::vector<long double>& times, const std::vector<int64_t>& expected_ns,
                                      long double tick_s, bool every_frame = true)
{
    std::vector<std::size_t> frames;
    if (every_frame) {
        EXPECT_EQ(times.size(), expected_ns.size());
    }
    const long double allowed = tick_s / 2 + 1e-6L;
    auto at = [&](std::size_t k) { return static_cast<long double>(expected_ns[k]) * 1e-9L; };
    std::size_t k = 0;
    for (std::size_t i = 0; i < times.size() && k < expected_ns.size(); ++i, ++k) {
        while (!every_frame && k + 1 < expected_ns.size() && std::fabs(at(k + 1) - times[i]) < std::fabs(at(k) - times[i]))
            ++k;
        EXPECT_LE(std::fabs(times[i] - at(k)), allowed)
            << "picture " << i << " at " << static_cast<double>(times[i]) << " s";
        frames.push_back(k);
    }
    return frames;
}

// The files in `dir` whose names start with `prefix`.
std::vector<std::string> files_starting(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(prefix))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- what the file holds ----

TEST(RecordLossless, DecodedFramesEqualTheHeadlessCaptures)
{
    constexpr uint64_t First = 4, Last = 30;
    for (const host::RecordFormat& format : host::RecordFormats) {
        const char* extension = format.extension;
        SCOPED_TRACE(extension);
        const std::string dir = temp_dir(std::string("lossless") + (extension + 1));
        const std::string file = dir + "/outro" + extension;
        std::vector<std::string> args = {"--display=headless",
                                         "--keys",
                                         "@40:Esc",
                                         "--capture",
                                         dir,
                                         "--capture-at",
                                         capture_list(First, Last),
                                         "--record",
                                         file,
                                         "--record-size",
                                         "native",
                                         "--record-frames",
                                         std::to_string(First) + "-" + std::to_string(Last)};
        if (!format.lossless)
            args.push_back("--record-lossless");
        const auto run = run_binary("outro", args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto video = decode_video(file);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->width, 720);
        EXPECT_EQ(video->height, 400);
        // A GIF shows frames for two hundredths of a second at least, so it leaves some out;
        // times say which frame each picture is.
        const bool every_frame = format.shortest_ticks == 1;
        std::vector<int64_t> starts;
        for (uint64_t n = First; n <= Last; ++n)
            starts.push_back(start_ns(pc::TextModeTiming, n - First));
        // Here times only say which frame each picture is (FFmpeg's APNG reader adds up rounded delays).
        const long double tick_s = std::max(1.0L / format.ticks_per_second, 1e-3L);
        const auto frames = expect_times(video->times_s, starts, tick_s, every_frame);
        EXPECT_EQ(frames.size(), video->rgb.size());
        ASSERT_GE(frames.size(), every_frame ? Last - First + 1 : (Last - First + 1) * 2 / 5);
        for (std::size_t i = 0; i < frames.size(); ++i)
            ASSERT_TRUE(video->rgb[i] == capture_rgb(dir, static_cast<int>(frames[i] + 1))) << "frame " << First + frames[i];
    }
}

// Runs outro on a pty of its own as the terminal back end, types Esc once `esc_after` has
// passed, and returns its exit status (-2 when it did not end by itself).
int run_outro_in_a_terminal(const std::vector<std::string>& args, std::chrono::milliseconds esc_after)
{
    int master = -1;
    winsize size{30, 100, 0, 0};
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0)
        return -1;
    if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        std::vector<std::string> words = {std::string(TEST_BIN_DIR) + "/outro"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Whatever it draws is read and dropped, so that it never waits on a full terminal.
    const auto start = std::chrono::steady_clock::now();
    bool typed = false;
    for (bool open = true; open && std::chrono::steady_clock::now() - start < std::chrono::seconds(20);) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10) == 1) {
            char buffer[4096];
            open = ::read(master, buffer, sizeof buffer) > 0;  // EIO once the program has closed it
        }
        if (!typed && std::chrono::steady_clock::now() - start >= esc_after)
            typed = ::write(master, "\x1b", 1) == 1;
    }
    const int status = testing_support::wait_status_within(pid, 5);
    ::close(master);
    return status;
}

// Window and terminal runs hand their frames to the encoder on another thread: the file must
// still hold every frame asked for, each equal to the headless capture of the same frame.
TEST(RecordRealTime, WindowAndTerminalRunsRecordEveryFrameTheyShow)
{
    constexpr uint64_t First = 4, Last = 30;
    const std::string dir = temp_dir("record_real_time");
    const auto headless = run_binary("outro", {"--display=headless", "--keys", "@40:Esc", "--capture", dir + "/captures",
                                               "--capture-at", capture_list(First, Last)});
    ASSERT_EQ(headless.status, 0) << headless.err;
    const std::vector<std::string> record = {"--record",        "",
                                             "--record-size",   "native",
                                             "--record-frames", std::to_string(First) + "-" + std::to_string(Last)};

    std::vector<std::pair<std::string, int>> runs;  // file, status
    {
        testing_support::Xvfb xvfb;
        if (testing_support::find_in_path("Xvfb") && xvfb.start()) {
            std::vector<std::string> args = {std::string(TEST_BIN_DIR) + "/outro",
                                             "--display=window",
                                             "--screenshot-at",
                                             "40",
                                             "--screenshot",
                                             dir + "/shot.png"};
            args.insert(args.end(), record.begin(), record.end());
            args[7] = dir + "/window.mkv";
            const pid_t pid = testing_support::spawn(args, {{"DISPLAY", xvfb.display()}, {"SDL_VIDEODRIVER", "x11"}}, "",
                                                     dir + "/window.err");
            runs.emplace_back(args[7], testing_support::wait_status_within(pid, 20));
        }
    }
    {
        std::vector<std::string> args = {"--display=terminal"};
        args.insert(args.end(), record.begin(), record.end());
        args[2] = dir + "/terminal.mkv";
        runs.emplace_back(args[2], run_outro_in_a_terminal(args, std::chrono::milliseconds(1500)));
    }
    for (const auto& [file, status] : runs) {
        SCOPED_TRACE(file);
        EXPECT_EQ(status, 0);
        const auto video = decode_video(file);
        ASSERT_TRUE(video);
        ASSERT_EQ(video->rgb.size(), Last - First + 1);
        for (std::size_t i = 0; i < video->rgb.size(); ++i)
            ASSERT_TRUE(video->rgb[i] == capture_rgb(dir + "/captures", static_cast<int>(i + 1))) << "frame " << First + i;
    }
}

TEST(RecordLossless, NativeSizeCarriesTheFourThreePixelAspect)
{
    const std::string dir = temp_dir("aspect");
    for (const char* extension : {".mkv", ".apng"}) {
        const auto run = run_binary("outro",
                                    {"--display=headless", "--keys", "@10:Esc", "--record", dir + "/outro" + extension,
                                     "--record-size", "native", "--record-frames", "2-5"});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const auto video = decode_video(dir + "/outro.mkv");
    ASSERT_TRUE(video);
    EXPECT_EQ(av_cmp_q(video->pixel_aspect, AVRational{20, 27}), 0)
        << video->pixel_aspect.num << ":" << video->pixel_aspect.den;
    // PNG's pHYs counts pixels per unit, so a narrow pixel has the larger horizontal count, as
    // in the captures. (FFmpeg's own PNG reader takes it the other way round.)
    const std::string png = read_file(dir + "/outro.apng");
    const auto phys = png.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    EXPECT_EQ(uint64_t{be32(png, phys + 4)} * 20, uint64_t{be32(png, phys + 8)} * 27);
}

// The recorder's own APNG writes each frame after the first as the rectangle that changed: at
// a corner, down the last column, along the last row, inside, nowhere, and everywhere, from
// rows further apart than the picture is wide. FFmpeg reads every picture back as it was given.
TEST(RecordApng, EveryChangeReadsBackWhateverItsRectangle)
{
    constexpr int Width = 37, Height = 23;  // odd: no rectangle lines up by chance
    constexpr std::size_t Stride = Width * 3 + 5;
    std::vector<uint8_t> picture(Stride * Height);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 7 % 251);
    struct Change {
        int x, y, width, height;
    };
    const Change changes[] = {{0, 0, 1, 1},          {Width - 1, Height - 1, 1, 1}, {Width - 1, 0, 1, Height},
                              {0, Height - 1, Width, 1}, {5, 3, 10, 7},                 {0, 0, 0, 0},
                              {0, 0, Width, Height}};
    std::vector<std::vector<uint8_t>> shown;
    auto packed = [&] {
        std::vector<uint8_t> rgb;
        for (int y = 0; y < Height; ++y)
            rgb.insert(rgb.end(), picture.begin() + y * static_cast<std::ptrdiff_t>(Stride),
                       picture.begin() + y * static_cast<std::ptrdiff_t>(Stride) + Width * 3);
        return rgb;
    };
    host::record::ApngEncoder encoder;
    ASSERT_TRUE(encoder.start(Width, Height, 1, 1));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encoder.frame(picture.data(), Stride, 1, 10, bytes));
    shown.push_back(packed());
    for (const Change& change : changes) {
        for (int y = change.y; y < change.y + change.height; ++y)
            for (int x = change.x * 3; x < (change.x + change.width) * 3; ++x)
                picture[static_cast<std::size_t>(y) * Stride + static_cast<std::size_t>(x)] += static_cast<uint8_t>(1 + x % 3);
        ASSERT_TRUE(encoder.frame(picture.data(), Stride, 1, 10, bytes));
        shown.push_back(packed());
    }
    const auto count = host::record::ApngEncoder::frame_count(encoder.frames());
    std::copy(count.begin(), count.end(), bytes.begin() + static_cast<std::ptrdiff_t>(encoder.frame_count_at()));
    host::record::ApngEncoder::end(bytes);
    const std::string file = temp_dir("apng_changes") + "/changes.apng";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));

    const auto video = decode_video(file);
    ASSERT_TRUE(video);
    ASSERT_EQ(video->rgb.size(), shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_TRUE(video->rgb[i] == shown[i]) << "picture " << i;
    EXPECT_EQ(apng_times(file).size(), shown.size());
}

// The row's size with square pixels (1440x1080 unless it says otherwise), or the screen's own
// 720x400 for the formats whose row says native.
TEST(RecordPicture, EachFormatHasItsDefaultSize)
{
    const std::string dir = temp_dir("default_size");
    for (const host::RecordFormat& format : host::RecordFormats) {
        SCOPED_TRACE(format.extension);
        const std::string file = dir + "/outro" + format.extension;
        const auto run = run_binary("outro",
                                    {"--display=headless", "--keys", "@10:Esc", "--record", file, "--record-frames", "2-6"});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto video = decode_video(file);
        ASSERT_TRUE(video);
        const bool native = std::string(format.default_size) == "native";
        int width = 720, height = 400;
        if (!native) {
            ASSERT_EQ(std::sscanf(format.default_size, "%dx%d", &width, &height), 2);
        }
        EXPECT_EQ(video->width, width);
        EXPECT_EQ(video->height, height);
        EXPECT_EQ(video->rgb.size(), format.shortest_ticks == 1 ? 5u : 3u);
        if (!native) {
            EXPECT_TRUE(video->pixel_aspect.num == 0 || av_cmp_q(video->pixel_aspect, AVRational{1, 1}) == 0);
        }
    }
}

// One lit scan line (or dot column) at a time: each must cover the same share of the picture,
// and spread over no more rows than that share allows, with whole rows between its edges.
TEST(RecordPicture, ScaledScanLinesAreEvenAndSharp)
{
    struct Case {
        int source, out;
    };
    for (const Case c :
         {Case{400, 1080}, Case{480, 1080}, Case{400, 720}, Case{480, 720}, Case{720, 1440}, Case{640, 1440}}) {
        SCOPED_TRACE(std::to_string(c.source) + " to " + std::to_string(c.out));
        host::record::PictureScaler scaler(false, false);
        const double share = static_cast<double>(c.out) / c.source;
        std::vector<uint8_t> source(static_cast<std::size_t>(c.source) * 3), out;
        for (int line = 0; line < c.source; ++line) {
            std::fill(source.begin(), source.end(), uint8_t{0});
            source[static_cast<std::size_t>(line) * 3] = 255;
            // A 1-pixel-wide picture: the lit pixel is one scan line.
            scaler.scale(source.data(), 1, c.source, 1, c.out, out);
            double covered = 0;
            int first = -1, last = -1, full = 0;
            for (int y = 0; y < c.out; ++y) {
                const uint8_t v = out[static_cast<std::size_t>(y) * 3];
                if (v == 0)
                    continue;
                covered += v / 255.0;
                full += v == 255;
                if (first < 0)
                    first = y;
                last = y;
            }
            ASSERT_NEAR(covered, share, 2.0 / 255) << "line " << line;
            ASSERT_LE(last - first + 1, static_cast<int>(std::ceil(share)) + 1) << "line " << line;
            ASSERT_GE(full, static_cast<int>(std::floor(share)) - 1) << "line " << line;
        }
    }
}

// Straight from the colour indices into the codec's packed pixels: each pixel its own line's
// colour at 8 bits, in either byte order, only the index's low four bits counted, nothing
// written between one row's end and the next row's start; at widths that end part-way through
// the sixteen pixels looked up at a time as well as at the screen's own.
TEST(RecordPicture, PackedRgbGivesEachPixelItsLinesColour)
{
    constexpr int Lines = 3;
    for (const int width : {720, 16, 37, 5}) {
        for (const bool bgr : {false, true}) {
            SCOPED_TRACE(std::to_string(width) + (bgr ? " BGR" : " RGB"));
            pc::Frame frame;
            frame.width = width;
            frame.height = Lines;
            frame.pixels.resize(static_cast<std::size_t>(width) * Lines);
            for (std::size_t i = 0; i < frame.pixels.size(); ++i)
                frame.pixels[i] = static_cast<uint8_t>(i * 37 + 11);
            frame.line_palette.resize(Lines);
            for (std::size_t y = 0; y < Lines; ++y)
                for (std::size_t i = 0; i < 16; ++i)
                    frame.line_palette[y][i] = pc::Rgb6{static_cast<uint8_t>((i * 4 + y) & 63),
                                                        static_cast<uint8_t>((i * 7 + 21 * y) & 63),
                                                        static_cast<uint8_t>((63 - i * 3 - y) & 63)};
            const auto row_bytes = static_cast<std::size_t>(width) * 3;
            const std::size_t stride = row_bytes + 5;
            std::vector<uint8_t> out(stride * Lines, 0xa5);
            host::record::frame_packed_rgb(frame, bgr, out.data(), static_cast<std::ptrdiff_t>(stride));
            for (std::size_t y = 0; y < Lines; ++y) {
                for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
                    const pc::Rgb6 c = frame.line_palette[y][frame.pixels[y * static_cast<std::size_t>(width) + x] & 15];
                    const uint8_t* at = &out[y * stride + x * 3];
                    const uint8_t red = bgr ? at[2] : at[0], blue = bgr ? at[0] : at[2];
                    ASSERT_EQ(red, pc::to_8bit(c.r)) << "line " << y << " pixel " << x;
                    ASSERT_EQ(at[1], pc::to_8bit(c.g)) << "line " << y << " pixel " << x;
                    ASSERT_EQ(blue, pc::to_8bit(c.b)) << "line " << y << " pixel " << x;
                }
                for (std::size_t at = row_bytes; at < stride; ++at)
                    ASSERT_EQ(out[y * stride + at], 0xa5) << "line " << y << " byte " << at;
            }
        }
    }
}

// ---- when each frame is shown ----

TEST(RecordTiming, OutroFramesKeepThe70HzClockInEveryContainer)
{
    // Frame 2 is the first of the logo's text mode, which outro sets as it starts.
    constexpr uint64_t First = 2, Last = 300;
    for (const host::RecordFormat& format : host::RecordFormats) {
        const char* extension = format.extension;
        SCOPED_TRACE(extension);
        const std::string file = temp_dir(std::string("timing") + (extension + 1)) + "/outro" + extension;
        const auto run = run_binary("outro", {"--display=headless", "--keys", "@310:Esc", "--record", file, "--record-size",
                                              "160x120", "--record-frames", "2-300"});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<long double> times;
        if (std::string(extension) == ".apng") {
            times = apng_times(file);
        } else {
            const auto video = decode_video(file);
            ASSERT_TRUE(video);
            times = video->times_s;
        }
        std::vector<int64_t> expected;
        for (uint64_t n = First; n <= Last; ++n)
            expected.push_back(start_ns(pc::TextModeTiming, n - First));
        const long double tick_s = 1.0L / format.ticks_per_second;
        const bool every_frame = format.shortest_ticks == 1;
        const auto frames = expect_times(times, expected, tick_s, every_frame);
        if (!every_frame) {
            EXPECT_GE(frames.size(), expected.size() * 2 / 5);
            for (std::size_t i = 1; i < times.size(); ++i)
                EXPECT_GE(times[i] - times[i - 1], tick_s * format.shortest_ticks - 1e-9L) << "picture " << i;
        }
    }
}

// reader's title: text-mode frames from power-on, frame 63 cut short by the mode set, then
// 640x480 frames from the moment of the mode set.
TEST(RecordTiming, ReaderTitleChangesModeOnTheRightFrame)
{
    constexpr uint64_t FirstGraphics = 64;
    const std::string dir = temp_dir("reader_title");
    const std::string file = dir + "/title.mp4";
    const auto run = run_binary("reader",
                                {"--display=headless", "--max-frames", "300", "--record", file, "--record-size", "160x120"});
    ASSERT_EQ(run.status, host::exit_status::MaxFrames) << run.err;
    const auto video = decode_video(file);
    ASSERT_TRUE(video);
    // Frames 1-300 and the screen at exit.
    ASSERT_EQ(video->times_s.size(), 301u);
    const auto mode_set_ns = static_cast<int64_t>(std::llround(video->times_s[FirstGraphics - 1] * 1e9L));
    const int64_t cut_frame_start = start_ns(pc::TextModeTiming, FirstGraphics - 2);
    EXPECT_GT(mode_set_ns, cut_frame_start);
    EXPECT_LT(mode_set_ns, cut_frame_start + start_ns(pc::TextModeTiming, 1)) << "frame 63 ends early";
    std::vector<int64_t> expected;
    for (uint64_t n = 1; n < FirstGraphics; ++n)
        expected.push_back(start_ns(pc::TextModeTiming, n - 1));
    for (uint64_t n = FirstGraphics; n <= 301; ++n)
        expected.push_back(mode_set_ns + start_ns(pc::GraphicsModeTiming, n - FirstGraphics));
    expect_times(video->times_s, expected, 1e-6L);

    // Which picture is where: the last text frame and the first 640x480 one, losslessly at
    // the first frame's size, equal the captures of frames 63 and 64.
    const std::string mkv = dir + "/title.mkv";
    const auto lossless = run_binary("reader", {"--display=headless", "--max-frames", "70", "--record", mkv, "--record-size",
                                                "native", "--capture", dir, "--capture-at", "frame:63,frame:64"});
    ASSERT_EQ(lossless.status, host::exit_status::MaxFrames) << lossless.err;
    const auto pictures = decode_video(mkv);
    ASSERT_TRUE(pictures);
    ASSERT_EQ(pictures->width, 720);
    ASSERT_GE(pictures->rgb.size(), FirstGraphics);
    EXPECT_TRUE(pictures->rgb[FirstGraphics - 2] == capture_rgb(dir, 1));
    const auto graphics = testing_support::decode_png(dir + "/0002.png");
    ASSERT_TRUE(graphics);
    ASSERT_EQ(graphics->height, 480);
    std::vector<uint8_t> fitted;
    host::record::PictureScaler(false, false).scale(graphics->rgb.data(), 640, 480, 720, 400, fitted);
    EXPECT_TRUE(pictures->rgb[FirstGraphics - 1] == fitted);
}

// ---- failures and stops ----

TEST(RecordFailure, BadNamesAndUnwritablePlacesEndWithCannotWrite)
{
    const std::string dir = temp_dir("record_fail");
    struct Case {
        std::string file;
        std::string says;
    };
    for (const Case& c :
         {Case{dir + "/run.xyz", "the formats are " + host::record_format_list()},
          Case{dir + "/no/such/folder/run.mkv", "cannot write " + dir + "/no/such/folder/run.mkv: No such file"}}) {
        SCOPED_TRACE(c.file);
        const auto run = run_binary("outro", {"--display=headless", "--keys", "@5:Esc", "--record", c.file});
        EXPECT_EQ(run.status, host::exit_status::CannotWrite);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(std::filesystem::exists(c.file));
    }
}

// The name is taken only once the recording is finished; a folder in its place is found before
// the run instead.
TEST(RecordFailure, AFolderAtTheNameIsRefusedBeforeTheRun)
{
    const std::string dir = temp_dir("record_folder");
    std::filesystem::create_directory(dir + "/run.mkv");
    const auto run = run_binary("outro", {"--display=headless", "--keys", "@500:Esc", "--record", dir + "/run.mkv"});
    EXPECT_EQ(run.status, host::exit_status::CannotWrite);
    EXPECT_EQ(run.err, "outro: cannot write " + dir + "/run.mkv: Is a directory\n");
    EXPECT_EQ(files_starting(dir, "run"), std::vector<std::string>{"run.mkv"});
}

TEST(RecordFailure, AFullDiskEndsTheRunAndRemovesTheCutFile)
{
    const testing_support::SmallTmpfs disk(256 * 1024);
    if (disk.path().empty())
        GTEST_SKIP() << disk.skip_reason();
    const auto run = run_binary("outro", {"--display=headless", "--keys", "@400:Esc", "--record", disk.path() + "/run.mkv",
                                          "--record-size", "native"});
    EXPECT_EQ(run.status, host::exit_status::CannotWrite);
    EXPECT_NE(run.err.find("No space left on device; the unfinished recording is removed"), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(disk.path())) << "no cut-off file is left behind";
}

// The argument list that runs a program as nobody, when this test runs as root.
std::vector<std::string> as_nobody(std::vector<std::string> argv)
{
    if (geteuid() == 0)
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return argv;
}

// A recording written whole is never deleted: when its name cannot be given at the end, it
// stays under its partial name, and the one line says where. In a sticky folder everyone may
// write to, another user can put a folder at the name of root's recording, or root a file at
// the name of another user's; a folder made read-only refuses the rename too, and the deletion
// of a recording cut short, which the line then owns up to.
TEST(RecordFailure, AWholeRecordingThatCannotTakeItsNameIsKeptUnderItsPartialName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as root against nobody and as nobody against root";
    av_log_set_level(AV_LOG_QUIET);
    struct Case {
        const char* what;
        bool run_as_nobody;
        int keys_frame;
        std::string file_limit;  // ulimit -f, in KiB
        std::function<void(const std::string& dir)> meddle;
        std::string says;    // after "outro: DIR/v.mkv: ", before the partial file's path
        std::string ends;    // after it
        std::size_t frames;  // 0: cut short
    };
    const Case cases[] = {
        {"nobody's folder at root's name", false, 40, "",
         [](const std::string& dir) {
             testing_support::wait_status(testing_support::spawn(as_nobody({"/bin/mkdir", dir + "/v.mkv"}), {}, "", ""));
         },
         "cannot give the finished recording its name: Is a directory; it is kept as ", "", 41},
        {"root's file at nobody's name", true, 40, "",
         [](const std::string& dir) { std::ofstream(dir + "/v.mkv") << "root's"; },
         "cannot give the finished recording its name: Operation not permitted; it is kept as ", "", 41},
        {"the folder made read-only", true, 40, "", [](const std::string& dir) { chmod(dir.c_str(), 0555); },
         "cannot give the finished recording its name: Permission denied; it is kept as ", "", 41},
        {"a file mounted at root's name", false, 40, "",
         [](const std::string& dir) {
             std::ofstream(dir + "/v.mkv") << "under";
             std::ofstream(dir + "/../over") << "over";
             EXPECT_EQ(mount((dir + "/../over").c_str(), (dir + "/v.mkv").c_str(), nullptr, MS_BIND, nullptr), 0)
                 << std::strerror(errno);
         },
         "cannot give the finished recording its name: Device or resource busy; it is kept as ", "", 41},
        {"cut short in a folder made read-only", true, 100000, "2000",
         [](const std::string& dir) { chmod(dir.c_str(), 0555); },
         "cannot write: File too large; the unfinished recording is left as ", " (it cannot be deleted: Permission denied)",
         0},
    };
    // The mount is made in this process's own mount namespace, which the small disk sets up.
    const testing_support::SmallTmpfs namespace_of_our_own(4096);
    if (namespace_of_our_own.path().empty())
        GTEST_SKIP() << namespace_of_our_own.skip_reason();
    // nobody runs a copy of the program and its recorder in a folder anyone may enter: the build
    // folder may be where nobody cannot go (a checkout in root's 0700 home).
    const std::string programs = temp_dir("record_kept_programs");
    chmod(programs.c_str(), 0755);
    for (const char* name : {"outro", "dusik-record.so"})
        std::filesystem::copy_file(std::string(TEST_BIN_DIR) + "/" + name, programs + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string parent = temp_dir("record_kept");
        chmod(parent.c_str(), 0755);
        const std::string dir = parent + "/s";
        std::filesystem::create_directory(dir);
        chmod(dir.c_str(), 01777);
        std::vector<std::string> argv = {(c.run_as_nobody ? programs : std::string(TEST_BIN_DIR)) + "/outro",
                                         "--display=headless",
                                         "--realtime",
                                         "--keys",
                                         "@" + std::to_string(c.keys_frame) + ":Esc",
                                         "--record",
                                         dir + "/v.mkv",
                                         "--record-size",
                                         "640x480"};
        if (!c.file_limit.empty()) {
            // The limit's signal ignored, as a shell can leave it: the write fails instead.
            argv.insert(argv.begin(), {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f " + c.file_limit + "; exec \"$0\" \"$@\""});
        }
        const pid_t pid = testing_support::spawn(c.run_as_nobody ? as_nobody(argv) : argv, {}, "", parent + "/err");
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 400 && files_starting(dir, "v.partial-").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + i / 10));
        c.meddle(dir);
        EXPECT_EQ(testing_support::wait_status_within(pid, 20), host::exit_status::CannotWrite);
        const auto partial = files_starting(dir, "v.partial-");
        ASSERT_EQ(partial.size(), 1u);
        // A file slow to finish (a loaded machine) is first said to be finishing.
        std::string err = read_file(parent + "/err");
        if (const std::string finishing = "outro: finishing the recording to " + dir + "/v.mkv\n";
            err.starts_with(finishing))
            err.erase(0, finishing.size());
        EXPECT_EQ(err, "outro: " + std::string(c.frames ? "" : "recording ") + dir + "/v.mkv: " + c.says + dir + "/"
                           + partial[0] + c.ends + "\n");
        const auto video = decode_video(dir + "/" + partial[0]);
        ASSERT_TRUE(video);
        if (c.frames) {
            EXPECT_EQ(video->rgb.size(), c.frames) << "the whole recording";
        }
        umount2((dir + "/v.mkv").c_str(), MNT_DETACH);
    }
}

TEST(RecordStop, SigtermFinishesTheFile)
{
    const std::string dir = temp_dir("record_sigterm");
    const std::string file = dir + "/outro.mp4";
    // Esc only far ahead: outro runs until it is stopped. The partial file, which takes the
    // final name only at the end, has bytes once the run has opened with the stop signals
    // handled; whatever it is called, it is the one file there beside stderr's.
    const pid_t pid = testing_support::spawn({std::string(TEST_BIN_DIR) + "/outro", "--display=headless", "--realtime",
                                              "--keys", "@100000:Esc", "--record", file, "--record-size", "640x480"},
                                             {}, "", dir + "/err");
    ASSERT_GT(pid, 0);
    const auto partial_written = [&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.path().filename() != "err" && entry.file_size(ec) > 0 && !ec)
                return true;
        return false;
    };
    const auto start = std::chrono::steady_clock::now();
    for (auto pause = std::chrono::milliseconds(1); !partial_written();
         pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
            kill(pid, SIGKILL);
            testing_support::wait_status(pid);
            FAIL() << "no partial file after a minute: " << read_file(dir + "/err");
        }
        std::this_thread::sleep_for(pause);
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(testing_support::wait_status(pid), 128 + SIGTERM);
    const auto video = decode_video(file);
    ASSERT_TRUE(video);
    EXPECT_GT(video->rgb.size(), 0u);
    EXPECT_NE(read_file(dir + "/err").find("recorded"), std::string::npos);
}

// Killed in the middle of a recording, as a crash or a power cut would end it: no file under the
// final name, and the partial one beside it plays, every picture in it whole and the one the
// headless capture of its frame shows. The run is stopped first, so that the kill lands between
// two of its writes (a kill in the middle of one may cut the picture being written).
TEST(RecordCrash, AKilledRecordingLeavesAPartialFileThatPlaysToItsLastWholeFrame)
{
    // FFmpeg's APNG reader remarks on a file without its end chunk; it reads every frame.
    av_log_set_level(AV_LOG_QUIET);
    for (const host::RecordFormat& format : host::RecordFormats) {
        const char* extension = format.extension;
        SCOPED_TRACE(extension);
        const std::string dir = temp_dir(std::string("killed") + (extension + 1));
        std::vector<std::string> args = {std::string(TEST_BIN_DIR) + "/outro",
                                         "--display=headless",
                                         "--keys",
                                         "@100000:Esc",
                                         "--capture",
                                         dir + "/captures",
                                         "--capture-at",
                                         capture_list(2, 2001),
                                         "--record",
                                         dir + "/run" + extension,
                                         "--record-size",
                                         "native",
                                         "--record-frames",
                                         "2-2001"};
        if (!format.lossless)
            args.push_back("--record-lossless");
        const pid_t pid = testing_support::spawn(args, {}, "", dir + "/err");
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 2000 && !std::filesystem::exists(dir + "/captures/0060.json"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(pid, SIGSTOP);
        kill(pid, SIGKILL);
        EXPECT_EQ(testing_support::wait_status(pid), 128 + SIGKILL);

        EXPECT_FALSE(std::filesystem::exists(dir + "/run" + extension));
        // Frame 2 is the first of the logo's text mode, which outro sets as it starts.
        const auto partial = files_starting(dir, "run.partial-");
        ASSERT_EQ(partial.size(), 1u);
        EXPECT_TRUE(partial[0].ends_with(extension)) << partial[0];
        const auto video = decode_video(dir + "/" + partial[0]);
        ASSERT_TRUE(video) << "the partial file opens";
        const bool every_frame = format.shortest_ticks == 1;
        std::vector<int64_t> starts;
        for (uint64_t n = 1; n <= 2000; ++n)
            starts.push_back(start_ns(pc::TextModeTiming, n - 1));
        starts.resize(std::min<std::size_t>(starts.size(), video->times_s.size() * 3 + 3));
        const auto frames = expect_times(video->times_s, starts, std::max(1.0L / format.ticks_per_second, 1e-3L), false);
        ASSERT_GE(frames.size(), 10u) << "what was recorded up to the kill is there";
        if (std::string(extension) == ".apng") {
            // Its frame count is the frames it holds, as players that trust the count need; a
            // kill that lands between a frame's write and the count's leaves it one short (the
            // player stops a frame early), never one too many.
            const std::string png = read_file(dir + "/" + partial[0]);
            const std::size_t actl = png.find("acTL");
            ASSERT_NE(actl, std::string::npos);
            const std::size_t held = apng_times(dir + "/" + partial[0]).size(), counted = be32(png, actl + 4);
            EXPECT_TRUE(counted == held || counted + 1 == held) << counted << " counted, " << held << " held";
        }
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (every_frame) {
                ASSERT_EQ(frames[i], i) << "no picture missing before the cut";
            }
            ASSERT_TRUE(video->rgb[i] == capture_rgb(dir + "/captures", static_cast<int>(frames[i] + 1)))
                << "picture " << i << " of " << frames.size();
        }
    }
}

// Why a kill may leave a hidden temporary in `dir`: a file system without unnamed files
// (O_TMPFILE; overlayfs before Linux 6.6), where files are made under a hidden name instead.
std::string no_unnamed_files_in(const std::string& dir)
{
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return {};
    }
    return "the file system of " + dir
           + " has no unnamed files (O_TMPFILE), so the writer makes its files under hidden names";
}

// The partial file takes its name only once it holds a whole picture: a kill before that leaves
// no file (an empty one was left before), one after it a file that plays.
TEST(RecordCrash, ThePartialFileIsNamedOnlyOnceItHoldsAWholePicture)
{
    av_log_set_level(AV_LOG_QUIET);
    for (const host::RecordFormat& format : host::RecordFormats) {
        const char* extension = format.extension;
        SCOPED_TRACE(extension);
        const std::string dir = temp_dir(std::string("named-") + (extension + 1));
        if (const std::string why = no_unnamed_files_in(dir); !why.empty())
            GTEST_SKIP() << why;
        host::record::VideoWriter writer;
        ASSERT_EQ(writer.open(dir + "/run" + extension, format, false), "");
        std::vector<uint8_t> bgr(64 * 48 * 3);
        for (int n = 0; n < 60 && writer.partial_path().empty(); ++n) {
            std::fill(bgr.begin(), bgr.end(), static_cast<uint8_t>(n * 4));
            AVFrame* picture = nullptr;
            ASSERT_EQ(writer.picture(64, 48, static_cast<std::size_t>(n) % host::record::VideoWriter::PicturesInFlight,
                                     picture),
                      "");
            ASSERT_EQ(writer.convert(bgr.data(), picture), "");
            const int64_t start = writer.ticks_at(n * 40'000'000LL), end = writer.ticks_at((n + 1) * 40'000'000LL);
            ASSERT_EQ(writer.write(picture, start, end - start), "");
            if (writer.partial_path().empty()) {
                EXPECT_TRUE(std::filesystem::is_empty(dir)) << "picture " << n;
            }
        }
        ASSERT_FALSE(writer.partial_path().empty());
        EXPECT_EQ(files_starting(dir, ""), std::vector<std::string>{writer.partial_path().substr(dir.size() + 1)});
        const auto video = decode_video(writer.partial_path());
        ASSERT_TRUE(video) << "the partial file opens as soon as it has its name";
        EXPECT_GE(video->rgb.size(), 1u);
        EXPECT_EQ(writer.finish(), "");
        EXPECT_EQ(files_starting(dir, ""), std::vector<std::string>{std::string("run") + extension});
    }
}

// Killed at any moment, early or late, a recording leaves no file or one partial file that
// plays: never an empty one, nor one that does not decode.
TEST(RecordCrash, AKillAtAnyMomentLeavesNothingOrAFileThatPlays)
{
    av_log_set_level(AV_LOG_QUIET);
    for (const host::RecordFormat& format : host::RecordFormats) {
        const char* extension = format.extension;
        for (const int after_ms : {0, 25, 60, 120}) {
            SCOPED_TRACE(std::string(extension) + " killed after " + std::to_string(after_ms) + " ms");
            const std::string dir = temp_dir(std::string("kill-") + (extension + 1));
            if (const std::string why = no_unnamed_files_in(dir); !why.empty())
                GTEST_SKIP() << why;
            const pid_t pid = testing_support::spawn({std::string(TEST_BIN_DIR) + "/outro", "--display=headless",
                                                      "--realtime", "--keys", "@1000:Esc", "--record",
                                                      dir + "/run" + extension, "--record-size", "160x120"},
                                                     {}, "", "");
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
            kill(pid, SIGKILL);
            EXPECT_EQ(testing_support::wait_status(pid), 128 + SIGKILL);
            const auto left = files_starting(dir, "");
            ASSERT_LE(left.size(), 1u);
            if (!left.empty()) {
                EXPECT_TRUE(left[0].starts_with("run.partial-")) << left[0];
                const auto video = decode_video(dir + "/" + left[0]);
                ASSERT_TRUE(video) << left[0] << " opens";
                EXPECT_GE(video->rgb.size(), 1u);
                if (std::string(extension) == ".apng") {
                    // Players that check chunks' CRCs take the frame count only with its own.
                    const std::string png = read_file(dir + "/" + left[0]);
                    const std::size_t actl = png.find("acTL");
                    ASSERT_NE(actl, std::string::npos);
                    EXPECT_EQ(be32(png, actl + 12), ~av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), ~0u,
                                                            reinterpret_cast<const uint8_t*>(png.data() + actl), 12));
                }
            }
        }
    }
}

// A finished MP4 is an ordinary one with its index in front, in the room kept for it: the
// top-level boxes are the file type, the index, what is left of the room, then the pictures,
// with no fragment left; and every picture plays.
TEST(RecordFinish, AFinishedMp4HasItsIndexInFrontAndNoFragments)
{
    const std::string dir = temp_dir("mp4_index");
    for (const bool lossless : {false, true}) {
        SCOPED_TRACE(lossless ? "lossless" : "default");
        const std::string file = dir + (lossless ? "/lossless.mp4" : "/default.mp4");
        std::vector<std::string> args = {"--display=headless", "--keys", "@30:Esc", "--record", file,
                                         "--record-size", "320x240"};
        if (lossless)
            args.push_back("--record-lossless");
        const auto run = run_binary("outro", args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string mp4 = read_file(file);
        std::vector<std::string> boxes;
        for (std::size_t at = 0; at + 8 <= mp4.size();) {
            const auto size = static_cast<std::size_t>(be32(mp4, at));
            boxes.push_back(mp4.substr(at + 4, 4));
            if (size < 8)
                break;
            at += size;
        }
        ASSERT_GE(boxes.size(), 3u);
        EXPECT_EQ(boxes[0], "ftyp");
        EXPECT_EQ(boxes[1], "moov");
        EXPECT_EQ(boxes.back(), "mdat");
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
        const auto video = decode_video(file);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->rgb.size(), 31u);
    }
}

// Killed while a finished MP4 is copied into an ordinary one, the run leaves one file that
// plays, not the fragmented one beside an empty copy: the copy has no name until it replaces
// the fragmented one in one step.
TEST(RecordCrash, AKillWhileTheMp4IsCopiedLeavesOneFileThatPlays)
{
    av_log_set_level(AV_LOG_QUIET);
    const std::string dir = temp_dir("kill-remux");
    if (const std::string why = no_unnamed_files_in(dir); !why.empty())
        GTEST_SKIP() << why;
    // Copying: the run has two files of the folder open (an unnamed one shows as "#INODE
    // (deleted)", even once it is linked in).
    const auto copying = [&dir](pid_t pid) {
        std::error_code ec;
        std::vector<std::string> files;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
            if (target.starts_with(dir + "/") && std::find(files.begin(), files.end(), target) == files.end())
                files.push_back(target);
        }
        return files.size() >= 2;
    };
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            std::filesystem::remove(entry.path());
        const pid_t pid = testing_support::spawn({std::string(TEST_BIN_DIR) + "/outro", "--display=headless", "--keys",
                                                  "@1000:Esc", "--record", dir + "/run.mp4", "--record-size", "320x240"},
                                                 {}, "", "");
        ASSERT_GT(pid, 0);
        int raw = 0;
        while (waitpid(pid, &raw, WNOHANG) == 0) {
            if (copying(pid)) {
                kill(pid, SIGKILL);
                caught = true;
                break;
            }
        }
        if (!caught)
            continue;
        EXPECT_EQ(testing_support::wait_status(pid), 128 + SIGKILL);
        const auto left = files_starting(dir, "");
        ASSERT_EQ(left.size(), 1u) << "one file, not two";
        EXPECT_TRUE(left[0].starts_with("run.partial-")) << left[0];
        const auto video = decode_video(dir + "/" + left[0]);
        ASSERT_TRUE(video);
        EXPECT_GE(video->rgb.size(), 1000u) << "the whole recording, fragmented";
    }
    if (!caught)
        GTEST_SKIP() << "the copy was never seen under way in five runs (it ended between two looks)";
}

// Two runs recording to one name at once: each writes its own partial file, and the name ends
// up holding one whole recording, whichever finished last.
TEST(RecordCrash, TwoRunsRecordingToOneNameLeaveOneWholeRecording)
{
    const std::string dir = temp_dir("record_both");
    const std::string file = dir + "/both.mkv";
    const auto start = [&](const char* keys, const std::string& err) {
        return testing_support::spawn({std::string(TEST_BIN_DIR) + "/outro", "--display=headless", "--realtime", "--keys",
                                       keys, "--record", file, "--record-size", "160x120"},
                                      {}, "", err);
    };
    const pid_t first = start("@60:Esc", dir + "/first.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const pid_t second = start("@30:Esc", dir + "/second.err");
    EXPECT_EQ(testing_support::wait_status_within(first, 20), 0);
    EXPECT_EQ(testing_support::wait_status_within(second, 20), 0);
    EXPECT_NE(read_file(dir + "/first.err").find("recorded 61 frames"), std::string::npos) << read_file(dir + "/first.err");
    EXPECT_NE(read_file(dir + "/second.err").find("recorded 31 frames"), std::string::npos)
        << read_file(dir + "/second.err");
    EXPECT_EQ(files_starting(dir, "both"), std::vector<std::string>{"both.mkv"}) << "no partial file is left";
    const auto video = decode_video(file);
    ASSERT_TRUE(video);
    EXPECT_TRUE(video->rgb.size() == 61 || video->rgb.size() == 31) << video->rgb.size();
}

// Frame delays of a GIF (graphic control extensions), in hundredths of a second.
std::vector<unsigned> gif_delays(const std::string& path)
{
    const std::string gif = read_file(path);
    std::vector<unsigned> delays;
    for (std::size_t at = gif.find("\x21\xf9\x04"); at != std::string::npos && at + 6 <= gif.size();
         at = gif.find("\x21\xf9\x04", at + 8))
        delays.push_back(static_cast<uint8_t>(gif[at + 4]) | static_cast<unsigned>(static_cast<uint8_t>(gif[at + 5])) << 8);
    return delays;
}

double summary_seconds(const std::string& err)
{
    const std::size_t open = err.find(" (");
    return open == std::string::npos ? -1 : std::stod(err.substr(open + 2));
}

// The last frame is shown for its own period, and the summary says how long the file plays.
TEST(RecordTiming, TheLastFrameLastsItsOwnPeriodAndTheSummaryStatesTheFilesDuration)
{
    const std::string dir = temp_dir("last_frame");
    const long double period_s = static_cast<long double>(start_ns(pc::TextModeTiming, 1)) * 1e-9L;
    {
        const auto run = run_binary("outro", {"--display=headless", "--keys", "@140:Esc", "--record", dir + "/run.apng",
                                              "--record-size", "64x48"});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto times = apng_times(dir + "/run.apng");
        ASSERT_EQ(times.size(), 141u);
        // apng_times gives starts; the file's length is the last start plus the last delay.
        const std::string png = read_file(dir + "/run.apng");
        const std::size_t last = png.rfind("fcTL");
        ASSERT_NE(last, std::string::npos);
        const unsigned num = be16(png, last + 24);
        const unsigned den = be16(png, last + 26);
        ASSERT_GT(den, 0u);
        const long double last_delay = static_cast<long double>(num) / den;
        EXPECT_NEAR(static_cast<double>(last_delay), static_cast<double>(period_s), 1.0 / 65535) << num << "/" << den;
        EXPECT_NEAR(summary_seconds(run.err), static_cast<double>(times.back() + last_delay), 0.0005) << run.err;
    }
    {
        const auto run = run_binary("outro", {"--display=headless", "--keys", "@700:Esc", "--record", dir + "/run.gif",
                                              "--record-size", "64x48"});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto delays = gif_delays(dir + "/run.gif");
        ASSERT_FALSE(delays.empty());
        unsigned total = 0;
        for (const unsigned d : delays)
            total += d;
        EXPECT_GE(delays.back(), 2u) << "a GIF frame lasts two hundredths at least";
        EXPECT_NEAR(summary_seconds(run.err), total / 100.0, 0.0005) << run.err;
    }
    {
        const auto run = run_binary("outro", {"--display=headless", "--keys", "@70:Esc", "--record", dir + "/run.mkv",
                                              "--record-size", "64x48"});
        ASSERT_EQ(run.status, 0) << run.err;
        AVFormatContext* input = nullptr;
        ASSERT_EQ(avformat_open_input(&input, (dir + "/run.mkv").c_str(), nullptr, nullptr), 0);
        avformat_find_stream_info(input, nullptr);
        const double duration = static_cast<double>(input->duration) / AV_TIME_BASE;
        avformat_close_input(&input);
        EXPECT_NEAR(summary_seconds(run.err), duration, 0.0015) << run.err;
    }
    // One frame, cut off by the end of the range: still two hundredths in a GIF.
    const auto one = run_binary("outro", {"--display=headless", "--keys", "@10:Esc", "--record", dir + "/one.gif",
                                          "--record-frames", "5-5", "--record-size", "64x48"});
    EXPECT_NE(one.err.find("recorded 1 frame (0.020 s)"), std::string::npos) << one.err;
}

// The module through its C interface, as the programs reach it: plain frames in, every one of
// them and the screen at the end in the file; settings of another version are refused in one line.
TEST(RecordModule, TakesPlainFramesAndRefusesSettingsOfAnotherVersion)
{
    void* module = dlopen(TEST_BIN_DIR "/dusik-record.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto entry = reinterpret_cast<DusikRecorderEntry>(dlsym(module, DUSIK_RECORDER_ENTRY));
    ASSERT_NE(entry, nullptr);
    const DusikRecorderModule& recorder = *entry();
    ASSERT_EQ(recorder.version, DUSIK_RECORDER_VERSION);
    ASSERT_EQ(recorder.size, sizeof(DusikRecorderModule));

    const std::string file = temp_dir("record_module") + "/run.mp4";
    DusikRecorderSettings settings{};
    settings.version = DUSIK_RECORDER_VERSION + 1;
    settings.size = sizeof settings;
    settings.path = file.c_str();
    settings.width = 64;
    settings.height = 48;
    settings.first_frame = 1;
    settings.last_frame = UINT64_MAX;
    DusikRecording* refused = nullptr;
    EXPECT_EQ(recorder.open(&settings, &refused), 1);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(std::string(recorder.line(refused)), "the recorder is version " + std::to_string(DUSIK_RECORDER_VERSION)
                                                       + ", not " + std::to_string(DUSIK_RECORDER_VERSION + 1)
                                                       + " as this program; reinstall the package dusik-trial-recorder");
    recorder.close(refused);
    EXPECT_FALSE(std::filesystem::exists(file));

    settings.version = DUSIK_RECORDER_VERSION;
    DusikRecording* recording = nullptr;
    ASSERT_EQ(recorder.open(&settings, &recording), 0) << recorder.line(recording);
    const auto plain = [](const pc::Frame& frame) {
        return DusikRecorderFrame{frame.number,
                                  frame.start_ns,
                                  14'268'000,
                                  frame.width,
                                  frame.height,
                                  frame.pixels.data(),
                                  reinterpret_cast<const uint8_t*>(frame.line_palette.data())};
    };
    testing_support::TestPc pc;
    pc.host.on_frame = [&](pc::Machine&, const pc::Frame& frame) {
        const DusikRecorderFrame f = plain(frame);
        EXPECT_EQ(recorder.frame(recording, &f), 0) << recorder.line(recording);
    };
    pc.run([&] {
        for (int i = 0; i < 10; ++i)
            pc.machine.wait_for_next_frame();
    });
    const pc::Frame screen = pc.machine.snapshot();
    const DusikRecorderFrame last = plain(screen);
    // The file is finished on the module's own thread: finish() returns at once and says so.
    EXPECT_EQ(recorder.finish(recording, &last), DUSIK_RECORDER_FINISHING);
    EXPECT_EQ(std::string(recorder.line(recording)), "finishing the recording to " + file);
    EXPECT_EQ(recorder.wait(recording, -1), 0);
    EXPECT_NE(std::string(recorder.line(recording)).find("recorded 11 frames"), std::string::npos)
        << recorder.line(recording);
    recorder.close(recording);
    const auto video = decode_video(file);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->rgb.size(), 11u) << "ten frames and the screen at the end";
}

// A module of another version than the program's, where the program looks for it, is refused
// before anything in it runs: one line and the status of a recorder that is not installed.
TEST(RecordModule, AModuleOfAnotherVersionIsRefusedInOneLine)
{
    const std::string dir = temp_dir("record_wrong_module");
    std::filesystem::copy_file(std::string(TEST_BIN_DIR) + "/outro", dir + "/outro",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(WRONG_VERSION_MODULE, dir + "/dusik-record.so",
                               std::filesystem::copy_options::overwrite_existing);
    const int status = testing_support::wait_status(
        testing_support::spawn({dir + "/outro", "--display=headless", "--keys", "@5:Esc", "--record", dir + "/run.mkv"}, {},
                               "", dir + "/err"));
    EXPECT_EQ(status, host::exit_status::NoRecorder);
    EXPECT_EQ(read_file(dir + "/err"), "outro: --record: cannot load the recorder: " + dir + "/dusik-record.so is version "
                                           + std::to_string(DUSIK_RECORDER_VERSION + 1) + " of the recorder, not "
                                           + std::to_string(DUSIK_RECORDER_VERSION)
                                           + " as this program; reinstall the package " + "dusik-trial-recorder\n");
    EXPECT_TRUE(files_starting(dir, "run").empty());
}

TEST(RecordOptions, ValuesAreCheckedStrictly)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {{"--record", "a.mkv", "--record-frames", "4-67"}, 0, ""},
        {{"--record", "a.mkv", "--record-frames", "5-3"}, 64, "--record-frames must be A-B, each a whole number from 1 to"},
        {{"--record", "a.mkv", "--record-frames", "0-3"}, 64, "--record-frames must be"},
        {{"--record", "a.mkv", "--record-frames", "0x10-20"}, 64, "--record-frames must be"},
        {{"--record", "a.mkv", "--record-frames", "+1-2"}, 64, "--record-frames must be"},
        {{"--record", "a.mkv", "--record-size", "native"}, 0, ""},
        {{"--record", "a.mkv", "--record-size", "15x100"},
         64,
         "--record-size must be WxH with whole numbers from 16 to 7680"},
        {{"--record", "a.mkv", "--record-size", "1440x"}, 64, "--record-size must be"},
        {{"--record", "a.mkv", "--record-size", "1441x1080"}, 0, ""},
        {{"--record", "a.mp4", "--record-size", "1441x1080"}, 64, ".mp4 needs an even width and height"},
        {{"--record", "a.MKV"}, 0, ""},
        {{"--record", "a.xyz"}, 73, "the formats are .mkv"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"outro"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        const auto parsed = host::parse_options(static_cast<int>(argv.size()), argv.data(), "outro");
        SCOPED_TRACE(words.back());
        EXPECT_EQ(parsed.status, c.status) << parsed.message;
        EXPECT_NE(parsed.message.find(c.says), std::string::npos) << parsed.message;
        if (c.status != 0) {
            EXPECT_EQ(std::count(parsed.message.begin(), parsed.message.end(), '\n'), 1) << parsed.message;
        }
    }
}

}  // namespace
