// The file formats a recording (--record) can be written in, chosen by the file's extension: one
// row each, holding all a format is. The options check a name against it before anything runs,
// the help, the error lines and the docs' table are made from it, and the recorder
// (host/record/video_writer) sets up the muxer and the encoder from it and nothing else. The
// encoder, pixel and option names are FFmpeg's own, as text, so that this table needs none of its
// headers: the programs load FFmpeg only when a run records.
//
// Adding a format is one row here and its case in the tests that read every format back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// How the pictures are encoded: FFmpeg's encoder, the pixel format it is given, and its options
// ("name=value:name=value").
struct RecordCodec {
    const char* encoder = nullptr;
    const char* pixels = nullptr;
    const char* options = "";
};

// How the muxer learns how long the last frame lasts (its `final_delay` option); the others take
// it from the last packet's duration.
enum class FinalDelay : uint8_t {
    FromPacket,
    Ticks,  // in the format's ticks, a whole number
};

// What writes the file: FFmpeg's muxer and encoder, or the recorder's own APNG writer
// (host/record/apng_encoder.h), which takes `codec`'s pixels and leaves FFmpeg out.
enum class RecordWriter : uint8_t {
    Ffmpeg,
    OwnApng,
};

// The picture size a recording has without --record-size: 4:3, with 640x480 graphics at twice
// their size both ways and text dots 1.78 pixels wide on scan lines 2.4 rows tall. 1440x1080
// (text twice as wide) has 1.27 times the pixels, which lossless H.264 takes at 2.5-2.8x real
// time on two cores alone and the recording at 1.9x; at this size the recording goes at 2.2-2.7x.
inline constexpr const char* DefaultRecordSize = "1280x960";

struct RecordFormat {
    const char* extension;   // with the dot, lower case
    const char* codec_name;  // the list of formats says it: "FFV1" (or empty)
    const char* muxer;
    const char* muxer_options = "";  // "name=value:name=value"
    RecordCodec codec;
    // With --record-lossless: lossless RGB in place of `codec` (no encoder: `codec` is lossless).
    RecordCodec lossless_codec{};
    bool lossless = false;  // whatever --record-lossless says
    // Without --record-size: WxH or "native".
    const char* default_size = DefaultRecordSize;
    // The finest time the container keeps: every frame's time is a whole number of these.
    int64_t ticks_per_second = 1000;
    // The shortest a frame may last, in ticks, and still play at its pace.
    int64_t shortest_ticks = 1;
    bool needs_even_size = false;  // 4:2:0 chroma takes two by two pixels
    // A palette codec: the resize takes the nearest source pixel, making no new colours.
    bool exact_colours = false;
    FinalDelay final_delay = FinalDelay::FromPacket;
    // The container's index goes at its end, so a cut file would play nothing: written in
    // fragments while recording (`muxer_options` says how), then once finished copied into an
    // ordinary file with its index in front.
    bool fragmented_then_remuxed = false;
    RecordWriter writer = RecordWriter::Ffmpeg;
    // For docs/recording.md's table.
    const char* what_is_written;
    const char* times_kept_to;
};

inline constexpr std::array<RecordFormat, 5> RecordFormats{{
    // Lossless H.264 at its fastest preset: the same exact frames as FFV1 at about a quarter of
    // its time (FFV1 takes 1440x1080 at 0.6-0.8x real time on two cores even in slices on both,
    // this at 2.5x), for files about twice FFV1's size; Ut Video and MagicYUV are no faster at
    // two and a half times the size. An RGB H.264 stream in Matroska plays in every player built
    // on FFmpeg's decoders; few others open it. Without the CRC of every cluster (a tenth of
    // the muxer's work): the codec's data is checked on its own.
    {.extension = ".mkv",
     .codec_name = "H.264 RGB",
     .muxer = "matroska",
     .muxer_options = "write_crc32=0",
     .codec = {"libx264rgb", "bgr24", "preset=ultrafast:qp=0"},
     .lossless = true,
     .what_is_written = "lossless RGB H.264 (`ultrafast` preset, QP 0; fast enough to record a window on two cores)",
     .times_kept_to = "1 ms (Matroska)"},
    {.extension = ".mp4",
     .codec_name = "H.264",
     .muxer = "mp4",
     .muxer_options = "movflags=+frag_custom+empty_moov+delay_moov+default_base_moof",
     // ultrafast: twice superfast's speed (2x real time at 1440x1080 on two cores, against 1.2x),
     // for a file about twice as big at the same CRF.
     .codec = {"libx264", "yuv420p", "preset=ultrafast:crf=16"},
     .lossless_codec = {"libx264rgb", "bgr24", "preset=ultrafast:qp=0"},
     .ticks_per_second = 1'000'000,
     .needs_even_size = true,
     .fragmented_then_remuxed = true,
     .what_is_written = "H.264 4:2:0, `ultrafast` preset, CRF 16, BT.709 (for sharing); lossless RGB H.264 "
                        "(`ultrafast`, QP 0) with `--record-lossless`, which few players open",
     .times_kept_to = "1 µs"},
    // VP9 at libvpx's fastest real-time setting takes 1440x1080 at 1.3-1.5x real time on two
    // cores even alone; 960x720 (under half the pixels) at 2.7x alone and 2.0-2.3x recorded, so
    // by default a window records on two cores without a gap. The picture stays 4:3 with every
    // scan line equally tall; each dot is 1.33 pixels wide, its edges at most one pixel soft.
    {.extension = ".webm",
     .codec_name = "VP9",
     .muxer = "webm",
     .muxer_options = "write_crc32=0",
     .codec = {"libvpx-vp9", "yuv420p", "deadline=realtime:cpu-used=8:row-mt=1:crf=24:b=0"},
     .lossless_codec = {"libvpx-vp9", "gbrp", "deadline=realtime:cpu-used=8:row-mt=1:lossless=1"},
     .default_size = "960x720",
     .needs_even_size = true,
     .what_is_written = "VP9 4:2:0, real-time speed, CRF 24, 960×720 by default; lossless RGB VP9 with "
                        "`--record-lossless`",
     .times_kept_to = "1 ms (Matroska)"},
    // Written by the recorder itself: FFmpeg's APNG encoder works on one thread and deflates
    // each frame two or three times (once for each way of disposing of the one before, keeping
    // the smallest), 1.6x real time at 720x400 alone. Ours writes only the rectangle that
    // changed, Up-filtered, deflated once at zlib level 3. `muxer` and `codec` are
    // FFmpeg's APNG at the same filter and level, which record_bench sets beside it.
    {.extension = ".apng",
     .codec_name = "",
     .muxer = "apng",
     .muxer_options = "plays=0",
     .codec = {"apng", "rgb24", "pred=up:compression_level=3"},
     .lossless = true,
     // 1440x1080 would take ten times as long: the screen's own pixels.
     .default_size = "native",
     .ticks_per_second = 65535,  // frame delays are 16-bit fractions of a second
     .writer = RecordWriter::OwnApng,
     .what_is_written = "animated PNG (each frame the rectangle that changed, Up filter, zlib level 3), lossless, "
                        "looping, with the pHYs pixel aspect; the last frame lasts its own period",
     .times_kept_to = "1/65535 s per frame delay, without drift"},
    // GIF readers, browsers and FFmpeg's alike, show a delay under 2/100 s as 1/10 s.
    {.extension = ".gif",
     .codec_name = "",
     .muxer = "gif",
     .codec = {"gif", "pal8", ""},
     .lossless = true,
     // Enlarged, a palette picture takes the nearest pixel and scan lines differ by a row.
     .default_size = "native",
     .ticks_per_second = 100,
     .shortest_ticks = 2,
     .exact_colours = true,
     .final_delay = FinalDelay::Ticks,
     .what_is_written = "lossless: every frame has a palette of exactly its own colours, looping; the last frame lasts "
                        "its own period (at least 2/100 s, as every GIF frame)",
     .times_kept_to = "1/100 s; see below"},
}};

// The format for a file name by its extension (case-insensitive), or null.
const RecordFormat* record_format_for(std::string_view path);
// ".mkv (FFV1), .mp4 (H.264), ...": for the line that refuses another extension.
std::string record_format_list();
// The same with what is lossless said, for --help.
std::string record_format_help();
// --record-size's help: the defaults.
std::string record_size_help();
// --record-lossless's help: the formats it changes.
std::string record_lossless_help();
// docs/recording.md's table of formats, as Markdown lines.
std::string record_format_table();

}  // namespace host
