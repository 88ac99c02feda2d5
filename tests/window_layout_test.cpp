// The window's picture: its size at each scale, the scale a screen fits, where it goes in a
// window of any size with either scaling, the names screenshots get, and its pixels against the
// capture's and against the recorder's sharp pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "host/capture.h"
#include "host/sharp_scale.h"
#include "host/window/window_layout.h"
#include "host/window/window_pixels.h"
#include "tests/support/support.h"

namespace {

using host::Aspect;
using host::window::Rect;
using host::window::Size;

constexpr Size Text{720, 400};
constexpr Size Graphics{640, 480};

TEST(WindowLayout, PictureSizesAndTheScaleThatFits)
{
    struct Case {
        Size frame;
        Aspect aspect;
        Size room;
        int scale;
        Size window;
    };
    const Case cases[] = {
        {Text, Aspect::FourThree, {1280, 976}, 2, {1067, 800}},
        {Graphics, Aspect::FourThree, {1280, 976}, 2, {1280, 960}},
        {Text, Aspect::FourThree, {2560, 1392}, 3, {1600, 1200}},
        {Graphics, Aspect::FourThree, {2560, 1392}, 2, {1280, 960}},
        {Text, Aspect::Square, {1280, 976}, 1, {720, 400}},
        {Text, Aspect::Square, {1920, 1032}, 2, {1440, 800}},
        {Graphics, Aspect::FourThree, {800, 552}, 1, {640, 480}},
        {Graphics, Aspect::FourThree, {300, 200}, 1, {640, 480}},  // nothing fits: the smallest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frame.w << 'x' << c.frame.h << " in " << c.room.w << 'x' << c.room.h);
        const int scale = host::window::fitting_scale(c.frame, c.aspect, c.room);
        EXPECT_EQ(scale, c.scale);
        EXPECT_EQ(host::window::picture_size(c.frame, c.aspect, scale), c.window);
    }
}

TEST(WindowLayout, LetterboxKeepsThePictureShape)
{
    struct Case {
        Size output;
        Size shape;
        Rect expected;
    };
    const Case cases[] = {
        {{1067, 800}, {4, 3}, {0, 0, 1067, 800}},       {{1280, 960}, {4, 3}, {0, 0, 1280, 960}},
        {{1920, 1080}, {4, 3}, {240, 0, 1440, 1080}},   {{800, 1000}, {4, 3}, {0, 200, 800, 600}},
        {{1280, 960}, {720, 400}, {0, 124, 1280, 711}}, {{0, 0}, {4, 3}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Rect r = host::window::letterbox(c.output, c.shape);
        EXPECT_EQ(r, c.expected) << c.output.w << 'x' << c.output.h << " got " << r.x << ',' << r.y << ' ' << r.w << 'x'
                                 << r.h;
    }
}

TEST(WindowLayout, SharpFillsTheWindowAndIntegerKeepsWholeMultiples)
{
    struct Case {
        Size output;
        Size frame;
        Aspect aspect;
        host::Scaling scaling;
        Rect expected;
    };
    using host::Scaling;
    const Case cases[] = {
        {{1920, 1080}, Text, Aspect::FourThree, Scaling::Sharp, {240, 0, 1440, 1080}},
        {{1920, 1080}, Graphics, Aspect::FourThree, Scaling::Sharp, {240, 0, 1440, 1080}},
        {{1920, 1080}, Text, Aspect::FourThree, Scaling::Integer, {426, 140, 1067, 800}},
        {{1920, 1080}, Graphics, Aspect::FourThree, Scaling::Integer, {320, 60, 1280, 960}},
        {{1067, 800}, Text, Aspect::FourThree, Scaling::Sharp, {0, 0, 1067, 800}},  // the window as it opens
        {{1067, 800}, Text, Aspect::FourThree, Scaling::Integer, {0, 0, 1067, 800}},
        {{1000, 700}, Text, Aspect::FourThree, Scaling::Sharp, {33, 0, 933, 700}},  // resized by hand
        {{1000, 700}, Text, Aspect::FourThree, Scaling::Integer, {233, 150, 533, 400}},
        {{300, 200}, Graphics, Aspect::FourThree, Scaling::Integer, {16, 0, 267, 200}},  // not even x1 fits
        {{1920, 1080}, Text, Aspect::Square, Scaling::Sharp, {0, 6, 1920, 1067}},
        {{1920, 1080}, Text, Aspect::Square, Scaling::Integer, {240, 140, 1440, 800}},
    };
    for (const Case& c : cases) {
        const Rect r = host::window::picture_rect(c.output, c.frame, c.aspect, c.scaling);
        EXPECT_EQ(r, c.expected) << c.frame.w << 'x' << c.frame.h << " in " << c.output.w << 'x' << c.output.h << " got "
                                 << r.x << ',' << r.y << ' ' << r.w << 'x' << r.h;
    }
}

TEST(WindowLayout, SamplingTakesEachFramePixelsCentre)
{
    // A 3x2 frame shown 2.5 times wide and twice high, each window pixel holding the frame pixel
    // its centre falls in (the nearest-neighbour rule).
    const Size frame{3, 2}, picture{8, 4};
    std::vector<uint8_t> rgb(static_cast<std::size_t>(picture.w * picture.h * 3));
    for (int y = 0; y < picture.h; ++y)
        for (int x = 0; x < picture.w; ++x) {
            const int fx = (2 * x + 1) * frame.w / (2 * picture.w), fy = (2 * y + 1) * frame.h / (2 * picture.h);
            rgb[static_cast<std::size_t>((y * picture.w + x) * 3)] = static_cast<uint8_t>(fy * 10 + fx);
        }
    const std::vector<uint8_t> sampled = host::window::sample_picture(rgb, picture, frame);
    ASSERT_EQ(sampled.size(), 18u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sampled[static_cast<std::size_t>(i * 3)], (i / 3) * 10 + i % 3) << i;
}

}  // namespace

// ---- pixels ----

namespace {

using host::window::PixelLayout;

// A frame with every index on every line and a different palette on each line.
pc::Frame patterned_frame(int width, int height, int shift = 0)
{
    pc::Frame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(static_cast<std::size_t>(width * height));
    frame.line_palette.resize(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            frame.pixels[static_cast<std::size_t>(y * width + x)] = static_cast<uint8_t>((x / 3 + y * 5 + shift) % 16);
        for (int i = 0; i < 16; ++i)
            frame.line_palette[static_cast<std::size_t>(y)][static_cast<std::size_t>(i)] =
                pc::Rgb6{static_cast<uint8_t>((i * 4 + y) % 64), static_cast<uint8_t>((i * 7 + 2 * y) % 64),
                         static_cast<uint8_t>((63 - i * 3 + y) % 64)};
    }
    return frame;
}

// 32-bit pixels (red at bit 16 and so on) to 8-bit RGB.
std::vector<uint8_t> rgb_of(const std::vector<uint32_t>& pixels)
{
    std::vector<uint8_t> rgb;
    for (const uint32_t p : pixels)
        rgb.insert(rgb.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)});
    return rgb;
}

TEST(WindowPixels, ConvertedFramesHaveTheCapturesColours)
{
    for (const Size size : {Text, Graphics}) {
        const pc::Frame frame = patterned_frame(size.w, size.h);
        std::vector<uint32_t> pixels(static_cast<std::size_t>(size.w * size.h));
        host::window::convert_frame(frame, PixelLayout{}, reinterpret_cast<uint8_t*>(pixels.data()), size.w * 4);
        EXPECT_TRUE(rgb_of(pixels) == host::frame_rgb(frame));
        EXPECT_EQ(pixels[0] >> 24, 0xffu);
    }
}

TEST(WindowPixels, ScaledFramesSampleBackToTheCapture)
{
    struct Case {
        Size frame;
        Size picture;
    };
    const Case cases[] = {
        {Text, {1067, 800}},                             // 4:3 at x2
        {Graphics, {1280, 960}},  {Text, {1600, 1200}},  // x3: up to three window pixels per frame pixel
        {Text, {720, 400}},                              // one to one
        {Graphics, {5120, 3840}},                        // very large
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.picture.w << 'x' << c.picture.h);
        pc::Frame frame = patterned_frame(c.frame.w, c.frame.h);
        std::vector<uint32_t> window(static_cast<std::size_t>(c.picture.w * c.picture.h), 0x12345678);
        host::window::Scaler scaler;
        const auto& runs = scaler.scale(frame, PixelLayout{}, c.picture, reinterpret_cast<uint8_t*>(window.data()),
                                        c.picture.w * 4);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0], std::make_pair(0, c.picture.h));
        EXPECT_TRUE(host::window::sample_picture(rgb_of(window), c.picture, c.frame) == host::frame_rgb(frame));
        EXPECT_EQ(std::count(window.begin(), window.end(), 0x12345678u), 0);
        // The next frame, other indices on every line: nothing of the last one's stays.
        frame = patterned_frame(c.frame.w, c.frame.h, 7);
        scaler.scale(frame, PixelLayout{}, c.picture, reinterpret_cast<uint8_t*>(window.data()), c.picture.w * 4);
        EXPECT_TRUE(host::window::sample_picture(rgb_of(window), c.picture, c.frame) == host::frame_rgb(frame));
    }
}

TEST(WindowPixels, OnlyChangedLinesAreDrawnAgain)
{
    pc::Frame frame = patterned_frame(Text.w, Text.h);
    // Line 10 shows only indices 0 and 1.
    for (int x = 0; x < Text.w; ++x)
        frame.pixels[static_cast<std::size_t>(10 * Text.w + x)] = static_cast<uint8_t>(x % 2);
    host::LineTracker tracker;
    std::vector<uint8_t> changed;
    EXPECT_EQ(tracker.update(frame, changed), Text.h);  // a first frame: all of it
    EXPECT_EQ(tracker.update(frame, changed), 0);

    frame.line_palette[10][5] = pc::Rgb6{1, 2, 3};  // a colour line 10 does not use
    EXPECT_EQ(tracker.update(frame, changed), 0);
    frame.line_palette[10][1] = pc::Rgb6{1, 2, 3};
    frame.pixels[static_cast<std::size_t>(300 * Text.w + 7)] ^= 1;
    EXPECT_EQ(tracker.update(frame, changed), 2);
    EXPECT_EQ(changed[10], host::LineTracker::Colours);
    EXPECT_EQ(changed[300], host::LineTracker::Indices);

    // Drawing just those lines writes just their window rows.
    const Size picture{1067, 800};
    std::vector<uint32_t> window(static_cast<std::size_t>(picture.w * picture.h), 0);
    host::window::Scaler scaler;
    const auto& runs = scaler.scale(frame, PixelLayout{}, picture, reinterpret_cast<uint8_t*>(window.data()), picture.w * 4,
                                    &changed);
    const std::vector<std::pair<int, int>> expected{{20, 22}, {600, 602}};
    EXPECT_EQ(runs, expected);
    EXPECT_NE(window[static_cast<std::size_t>(20 * picture.w)], 0u);
    EXPECT_EQ(window[static_cast<std::size_t>(22 * picture.w)], 0u);

    tracker.reset();
    EXPECT_EQ(tracker.update(frame, changed), Text.h);
}

}  // namespace

// ---- sharp scaling ----

namespace {

using host::ScaleRule;

// The window's sharp picture is the recorder's (the one rule, host/sharp_scale.h), to within
// the rounding of its weights (128ths for enlargements, 256ths for reductions; a level each way):
// for enlargements and for a picture smaller than the frame, and again after only some lines
// changed (the kept lines and the mixed rows between them redrawn right, the same picture as
// drawn whole).
TEST(WindowSharp, PicturesAreTheRecordersAndStayRightAsLinesChange)
{
    struct Case {
        Size frame;
        Size picture;
    };
    const Case cases[] = {
        {Text, {1440, 1080}},                          // fullscreen on 1920x1080: twice as wide, 2.7 rows per line
        {Graphics, {1440, 1080}},                      // 2.25 both ways
        {Text, {1067, 800}},                           // the window as it opens: whole rows, mixed columns
        {Graphics, {1000, 750}},  {Text, {600, 333}},  // smaller than the frame
        {Graphics, {1280, 960}},                       // whole multiples: the nearest picture, drawn that cheaper way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frame.w << 'x' << c.frame.h << " to " << c.picture.w << 'x' << c.picture.h);
        pc::Frame frame = patterned_frame(c.frame.w, c.frame.h);
        const auto size = static_cast<std::size_t>(c.picture.w * c.picture.h);
        std::vector<uint32_t> window(size, 0x12345678);
        host::window::Scaler scaler(ScaleRule::Prescaled);
        host::LineTracker tracker;
        std::vector<uint8_t> changed;
        tracker.update(frame, changed);
        scaler.scale(frame, PixelLayout{}, c.picture, reinterpret_cast<uint8_t*>(window.data()), c.picture.w * 4, &changed);
        auto expect_the_recorders = [&](const std::vector<uint32_t>& shown) {
            std::vector<uint8_t> recorded;
            host::RgbScaler(ScaleRule::Prescaled, false)
                .scale(host::frame_rgb(frame).data(), c.frame.w, c.frame.h, c.picture.w, c.picture.h, recorded);
            const std::vector<uint8_t> rgb = rgb_of(shown);
            int worst = 0;
            for (std::size_t i = 0; i < rgb.size(); ++i)
                worst = std::max(worst, std::abs(rgb[i] - recorded[i]));
            EXPECT_LE(worst, 2);
        };
        expect_the_recorders(window);
        EXPECT_EQ(window[0] >> 24, 0xffu);

        // A colour of one line and the indices of another change, then all indices shift.
        for (int step = 0; step < 2; ++step) {
            if (step == 0) {
                frame.line_palette[10][static_cast<std::size_t>(frame.pixels[10 * static_cast<std::size_t>(c.frame.w)])] =
                    pc::Rgb6{63, 0, 63};
                frame.pixels[static_cast<std::size_t>(200 * c.frame.w + 100)] ^= 5;
            } else {
                frame = patterned_frame(c.frame.w, c.frame.h, 7);
            }
            const int marked = tracker.update(frame, changed);
            EXPECT_EQ(marked, step == 0 ? 2 : c.frame.h);
            scaler.scale(frame, PixelLayout{}, c.picture, reinterpret_cast<uint8_t*>(window.data()), c.picture.w * 4,
                         &changed);
            std::vector<uint32_t> fresh(size, 0);
            host::window::Scaler(ScaleRule::Prescaled)
                .scale(frame, PixelLayout{}, c.picture, reinterpret_cast<uint8_t*>(fresh.data()), c.picture.w * 4);
            EXPECT_TRUE(window == fresh) << "step " << step;
            expect_the_recorders(window);
        }
    }
}

// One lit scan line (or dot column) at a time, across every size a window takes: it keeps at
// least one window row (column) wholly its own, is mixed into at most one row at each edge,
// and covers its share of the picture to within one row (a repeated picture reduced: lines
// are the whole rows of their share, give or take one).
TEST(WindowSharp, EveryLineKeepsAPureRowAndEdgesAreOneRowSoft)
{
    struct Case {
        int source, out;
    };
    const Case cases[] = {{400, 1080}, {400, 800},  {400, 1000}, {480, 1080}, {480, 800},  {400, 937},
                          {720, 1067}, {640, 1067}, {720, 1440}, {640, 1440}, {720, 1280}, {720, 760}};
    for (const Case c : cases) {
        for (const bool down : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.source << " to " << c.out << (down ? " rows" : " columns"));
            pc::Frame frame;
            frame.width = down ? 16 : c.source;
            frame.height = down ? c.source : 16;
            frame.line_palette.resize(static_cast<std::size_t>(frame.height));
            for (auto& palette : frame.line_palette)
                palette[1] = pc::Rgb6{63, 63, 63};
            const Size picture = down ? Size{32, c.out} : Size{c.out, 32};
            const double share = static_cast<double>(c.out) / c.source;
            std::vector<uint32_t> window(static_cast<std::size_t>(picture.w * picture.h));
            host::window::Scaler scaler(ScaleRule::Prescaled);
            for (int lit = 0; lit < c.source; ++lit) {
                frame.pixels.assign(static_cast<std::size_t>(frame.width * frame.height), 0);
                for (int i = 0; i < 16; ++i)
                    frame.pixels[static_cast<std::size_t>(down ? lit * 16 + i : i * c.source + lit)] = 1;
                scaler.scale(frame, PixelLayout{}, picture, reinterpret_cast<uint8_t*>(window.data()), picture.w * 4);
                double covered = 0;
                int first = -1, last = -1, pure = 0;
                for (int at = 0; at < c.out; ++at) {
                    const auto level = static_cast<uint8_t>(window[static_cast<std::size_t>(down ? at * picture.w : at)]);
                    if (level == 0)
                        continue;
                    covered += level / 255.0;
                    pure += level == 255;
                    if (first < 0)
                        first = at;
                    last = at;
                }
                ASSERT_GE(pure, 1) << "line " << lit;
                ASSERT_LE(last - first + 1 - pure, 2) << "line " << lit;  // the mixed ones, one each side
                ASSERT_NEAR(covered, share, 1.0) << "line " << lit;
            }
        }
    }
}

}  // namespace
