// The table of recording formats against what reads it: this FFmpeg has every muxer, encoder and
// pixel format a row names and takes its options, and the docs show the table as it is.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
}

#include <memory>
#include <string>

#include "host/record_formats.h"
#include "tests/support/support.h"

namespace {

// Whether the encoder opens on `pixels` with the row's options, using every one of them.
void expect_codec(const host::RecordCodec& codec, int64_t ticks_per_second)
{
    SCOPED_TRACE(codec.encoder);
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec.encoder);
    ASSERT_NE(encoder, nullptr);
    const AVPixelFormat pixels = av_get_pix_fmt(codec.pixels);
    ASSERT_NE(pixels, AV_PIX_FMT_NONE) << codec.pixels;
    // Owned from here on, because a failed ASSERT returns from this function early and the context
    // must still be freed.
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(avcodec_alloc_context3(encoder),
                                                                       [](AVCodecContext* c) { avcodec_free_context(&c); });
    context->width = 64;
    context->height = 64;
    context->pix_fmt = pixels;
    context->time_base = AVRational{1, static_cast<int>(ticks_per_second)};
    AVDictionary* options = nullptr;
    // The row's options are key=value pairs joined by colons.
    ASSERT_GE(av_dict_parse_string(&options, codec.options, "=", ":", 0), 0) << codec.options;
    // Opening takes the entries it recognises out of the dictionary and leaves the rest in it, so
    // whatever remains is an option nobody used.
    const int opened = avcodec_open2(context.get(), encoder, &options);
    EXPECT_GE(opened, 0) << codec.pixels << " " << codec.options;
    // An empty key with the ignore-suffix flag matches every entry, and passing the previous one
    // back moves on to the next.
    for (const AVDictionaryEntry* left = nullptr; (left = av_dict_get(options, "", left, AV_DICT_IGNORE_SUFFIX));)
        ADD_FAILURE() << "the encoder does not know " << left->key;
    av_dict_free(&options);
}

TEST(RecordFormats, EveryRowIsOneThisFfmpegWrites)
{
    for (const host::RecordFormat& format : host::RecordFormats) {
        SCOPED_TRACE(format.extension);
        EXPECT_NE(av_guess_format(format.muxer, nullptr, nullptr), nullptr) << format.muxer;
        // A failed ASSERT in there ends only that call, so the remaining checks and rows still
        // run.
        expect_codec(format.codec, format.ticks_per_second);
        if (format.lossless_codec.encoder)
            expect_codec(format.lossless_codec, format.ticks_per_second);
        // Compares addresses, so the lookup must return the table's own element and the loop must
        // bind by reference. Two rows with one extension would fail here too.
        EXPECT_EQ(host::record_format_for(std::string("run") + format.extension), &format);
        EXPECT_NE(host::record_format_help().find(format.extension), std::string::npos);
    }
    EXPECT_EQ(host::record_format_for("RUN.MKV"), host::record_format_for("run.mkv"));
    // The extension counts only at the end of the name: here .mkv belongs to a folder.
    EXPECT_EQ(host::record_format_for("run.mkv/x"), nullptr);
    EXPECT_EQ(host::record_format_for("run"), nullptr);
}

TEST(RecordFormats, TheDocsShowTheTable)
{
    const std::string docs = testing_support::read_file(std::string(TEST_SOURCE_DIR) + "/../docs/recording.md");
    // An exact substring match, spacing included; on failure the message prints the text to paste
    // into the docs.
    EXPECT_NE(docs.find(host::record_format_table()), std::string::npos)
        << "docs/recording.md's table of formats should read:\n"
        << host::record_format_table();
}

}  // namespace
