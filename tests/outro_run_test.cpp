// Whole runs of the closing screen, headless, read back from the captures and the DAC trace.
// colour_pass keeps its state in static storage for the whole run, so every run here is a
// process of its own: the built binary, or a forked child.
//
// Frames and passes: the machine starts at t=0 on line 0 of frame 1, the DOS prompt. The
// program's first mode set ends that frame at once (frame 1 is the prompt, untouched) and
// frame 2 begins: the logo, white on black (copied as the mode set's millisecond ends, so from
// line 32 down), while pass 1 waits for frame 2's retrace. Pass p
// then draws frame p + 2, and all of its DAC writes are traced with that frame number (its
// first one lands on line 412, the retrace that ended frame p + 1). A key pinned to frame K
// arrives at that frame's hand-over, during the retrace wait of pass K - 1, whose poll then
// sees it: Esc at K gives K - 1 passes, frames 3 to K + 1 with the bar, and the second mode
// set starting frame K + 2.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "outro/colour_pass.h"
#include "outro/outro.h"
#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/keys.h"
#include "tests/support/support.h"

namespace {

using nlohmann::json;
using testing_support::read_file;
using testing_support::run_binary;
using testing_support::temp_dir;

constexpr uint64_t FirstBarFrame = 3;
constexpr uint32_t RetraceLine = 412;

json rgb(outro::PaletteColour c)
{
    return json::array({c.red, c.green, c.blue});
}
json grey(int level)
{
    return json::array({level, level, level});
}

// The bar's first line for pass p (from 1): the initial bar_start, then the bounce curve.
int bar_line(uint64_t pass)
{
    const int start = pass == 1 ? 15 : outro::bounce_table[(pass - 2) % 64];
    return start + outro::BarLineOffset;
}

// Grey level of pass p: 1 up to 62 and back to 1, then again, a period of 123 passes.
int pulse_level(uint64_t pass)
{
    const auto q = static_cast<int>((pass - 1) % 123);
    return q < 62 ? q + 1 : 123 - q;
}

// Text as the farewell leaves it on the screen after the second mode set.
std::vector<std::string> farewell_screen()
{
    std::vector<std::string> rows(25, std::string(80, ' '));
    const std::pair<int, std::pair<int, std::string>> placed[] = {
        {3, {35, "DUSiK"}},
        {4, {32, "PRODUCTIONS"}},
        {5, {36, "`94"}},
        {6, {33, "Jz[DUSiK]"}},
        {7, {32, "Ascii: Plyx"}},
        {9, {30, "Kr:  Thanks for"}},
        {10, {30, "All the help !!"}},
    };
    for (const auto& [row, text] : placed)
        rows[static_cast<std::size_t>(row)].replace(static_cast<std::size_t>(text.first), text.second.size(), text.second);
    return rows;
}

// stdout as the runner hands it on: the message without its CRs and its "$".
std::string farewell_stdout()
{
    std::string out;
    for (char c : outro::farewell_message)
        if (c != '\r' && c != '$')
            out.push_back(c);
    return out;
}

struct Trace {
    std::vector<uint64_t> mode_set_frames;
    struct Write {
        uint32_t line;
        int dac;
        json colour;
    };
    std::map<uint64_t, std::vector<Write>> writes;  // by frame
};

Trace read_trace(const std::string& path)
{
    Trace trace;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        const json j = json::parse(line);
        if (j.contains("mode"))
            trace.mode_set_frames.push_back(j["frame"].get<uint64_t>());
        else
            trace.writes[j["frame"].get<uint64_t>()].push_back({j["line"].get<uint32_t>(), j["dac"].get<int>(), j["rgb"]});
    }
    return trace;
}

struct RunRecord {
    std::string dir;
    testing_support::CommandResult result;
    Trace trace;
    std::map<uint64_t, std::string> captures;  // frame -> path without extension
    std::string exit_capture;
};

RunRecord run_outro(const std::string& keys, std::vector<uint64_t> frames = {}, std::vector<std::string> extra = {})
{
    const std::string dir = temp_dir("outro");
    std::vector<std::string> args = {"--display=headless", "--keys", keys, "--trace", dir + "/trace.jsonl"};
    if (!frames.empty()) {
        std::string moments;
        for (uint64_t f : frames)
            moments += "frame:" + std::to_string(f) + ",";
        args.insert(args.end(), {"--capture", dir + "/cap", "--capture-at", moments + "exit"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    RunRecord run{dir, run_binary("outro", args), read_trace(dir + "/trace.jsonl"), {}, {}};
    // Captures are numbered in the order taken: the frames ascending, then the exit.
    for (std::size_t i = 0; i <= frames.size() && !frames.empty(); ++i) {
        char stem[16];
        std::snprintf(stem, sizeof stem, "/%04zu", i + 1);
        (i < frames.size() ? run.captures[frames[i]] : run.exit_capture) = dir + "/cap" + stem;
    }
    return run;
}

struct RemoveOnExit {
    explicit RemoveOnExit(std::string path)
        : dir(std::move(path))
    {
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};

json load_json(const std::string& stem)
{
    return json::parse(read_file(stem + ".json"));
}

// Esc at frame 200: passes 1-199 in frames 3-201. Captures cover the prompt, the logo, the
// first 66 passes (one whole bounce and the start of the next) and the last few.
const RunRecord& main_run()
{
    static const RunRecord run = [] {
        std::vector<uint64_t> frames;
        for (uint64_t f = 1; f <= 68; ++f)
            frames.push_back(f);
        for (uint64_t f = 198; f <= 201; ++f)
            frames.push_back(f);
        return run_outro("@200:Esc", frames);
    }();
    static const RemoveOnExit cleanup{run.dir};
    return run;
}
constexpr uint64_t MainLastBarFrame = 201;

TEST(OutroRun, PromptThenLogoWhiteOnBlackBeforeTheFirstPass)
{
    const RunRecord& run = main_run();
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.trace.mode_set_frames.front(), 2u) << "the first mode set ends frame 1";
    EXPECT_EQ(run.trace.writes.begin()->first, FirstBarFrame) << "nothing is written to the DAC before pass 1";

    const json prompt = load_json(run.captures.at(1));
    EXPECT_EQ(prompt["text"][0].get<std::string>().substr(0, 9), "C:\\>outro");

    const json logo = load_json(run.captures.at(2));
    for (std::size_t row = 0; row < 25; ++row) {
        std::string text, fg(80, 'f');
        for (std::size_t col = 0; col < 80; ++col)
            pc::append_utf8(text, pc::cp437_to_unicode(outro::logo_image[2 * (80 * row + col)]));
        if (row == 0)
            fg[0] = '0';
        EXPECT_EQ(logo["text"][row], text) << "row " << row;
        EXPECT_EQ(logo["fg"][row], fg) << "row " << row;
        EXPECT_EQ(logo["bg"][row], std::string(80, '0')) << "row " << row;
    }
    for (const json& line : logo["line_background"])
        ASSERT_EQ(line, grey(0));
    EXPECT_EQ(logo["palette"][15], grey(63));
}

TEST(OutroRun, EachFrameShowsItsPassBarAtTheBouncePosition)
{
    const RunRecord& run = main_run();
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const int first_positions[] = {72, 231, 230, 228, 225, 222, 218};
    for (uint64_t pass = 1; pass <= std::size(first_positions); ++pass)
        EXPECT_EQ(bar_line(pass), first_positions[pass - 1]);

    for (const auto& [frame, stem] : run.captures) {
        if (frame < FirstBarFrame)
            continue;
        const uint64_t pass = frame - 2;
        const int n = bar_line(pass);
        const json j = load_json(stem);
        const json& lines = j["line_background"];
        ASSERT_EQ(lines.size(), 400u);
        for (int y = 0; y < 400; ++y) {
            json expected = y <= n       ? grey(0)
                            : y < n + 62 ? rgb(outro::bar_colours[static_cast<std::size_t>(y - n)])
                                         : rgb({4, 0, 0});
            ASSERT_EQ(lines[static_cast<std::size_t>(y)], expected) << "frame " << frame << " line " << y << " N " << n;
        }
        EXPECT_EQ(lines[static_cast<std::size_t>(n + 1)], rgb({4, 0, 0})) << "first coloured line";
        EXPECT_EQ(lines[static_cast<std::size_t>(n + 31)], rgb({63, 63, 0})) << "the yellow peak";
        // The letters (colour 15, DAC 63) end the frame at the pass's pulse level.
        EXPECT_EQ(j["palette"][15], grey(pulse_level(pass))) << "frame " << frame;
    }
}

// Colour 0 takes exactly the bar's colours, each in the blank at the end of the line before it:
// black at the retrace, then entries 0-62 on lines N-1 to N+61. The pulse follows, below the bar.
TEST(OutroRun, TraceShowsOneWholePassPerFrame)
{
    const RunRecord& run = main_run();
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.trace.writes.size(), MainLastBarFrame - FirstBarFrame + 1) << "no frame without its pass";
    std::vector<int> levels;
    for (uint64_t frame = FirstBarFrame; frame <= MainLastBarFrame; ++frame) {
        ASSERT_TRUE(run.trace.writes.count(frame)) << "frame " << frame << " has no pass";
        const auto& writes = run.trace.writes.at(frame);
        const uint64_t pass = frame - 2;
        const int n = bar_line(pass);
        ASSERT_EQ(writes.size(), 64u + 255u) << "frame " << frame;
        EXPECT_EQ(writes[0].dac, 0);
        EXPECT_EQ(writes[0].line, RetraceLine);
        EXPECT_EQ(writes[0].colour, grey(0));
        for (std::size_t k = 0; k < 63; ++k) {
            const auto& w = writes[k + 1];
            ASSERT_EQ(w.dac, 0);
            ASSERT_EQ(w.line, static_cast<uint32_t>(n - 1) + k) << "frame " << frame << " entry " << k;
            ASSERT_EQ(w.colour, rgb(outro::bar_colours[k])) << "frame " << frame << " entry " << k;
        }
        for (std::size_t i = 0; i < 255; ++i) {
            const auto& w = writes[64 + i];
            ASSERT_EQ(w.dac, static_cast<int>(i) + 1);
            ASSERT_GE(w.line, static_cast<uint32_t>(n + 61));
            ASSERT_LT(w.line, RetraceLine) << "the pulse ends before the retrace";
            ASSERT_EQ(w.colour, writes[64].colour);
        }
        levels.push_back(writes[64].colour[0].get<int>());
        EXPECT_EQ(writes[64].colour, grey(levels.back()));
    }
    // 1, 2, ..., 62, 61, ..., 1, 1, 2, ...: 62 once at the top, 1 twice at the bottom.
    for (std::size_t i = 0; i < levels.size(); ++i)
        EXPECT_EQ(levels[i], pulse_level(i + 1)) << "pass " << i + 1;
    EXPECT_EQ(std::vector<int>(levels.begin() + 59, levels.begin() + 66), (std::vector<int>{60, 61, 62, 61, 60, 59, 58}));
    EXPECT_EQ(std::vector<int>(levels.begin() + 120, levels.begin() + 127), (std::vector<int>{3, 2, 1, 1, 2, 3, 4}));
    EXPECT_EQ(std::count(levels.begin(), levels.end(), 0), 0);
    EXPECT_EQ(std::count(levels.begin(), levels.end(), 63), 0);
}

// The cursor blinks on in frames 1-16; in cell 0 it is drawn in colour 0 and so never shows.
// Frame 2 is left out: its top 32 lines go by during the mode set's millisecond, before the
// logo is copied, and show the cleared screen with the BIOS's cursor.
TEST(OutroRun, NoCursorInTheLogo)
{
    const RunRecord& run = main_run();
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    for (uint64_t frame = FirstBarFrame; frame <= 16; ++frame) {
        const json j = load_json(run.captures.at(frame));
        EXPECT_EQ(j["cursor"]["row"], 0);
        EXPECT_EQ(j["cursor"]["col"], 0);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, (run.captures.at(frame) + ".png").c_str()));
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
        ASSERT_EQ(image.width, 720u);
        for (int y = 0; y < 16; ++y) {
            const json& bg = j["line_background"][static_cast<std::size_t>(y)];
            for (int x = 0; x < 9; ++x) {
                const uint8_t* p = &rgb[static_cast<std::size_t>(3 * (y * 720 + x))];
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(p[c], pc::to_8bit(bg[static_cast<std::size_t>(c)].get<uint8_t>()))
                        << "frame " << frame << " pixel " << x << "," << y;
            }
        }
    }
}

TEST(OutroRun, EscRestoresTheTextModeAndPrintsTheFarewell)
{
    const RunRecord& run = main_run();
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, farewell_stdout());
    EXPECT_EQ(run.trace.mode_set_frames, (std::vector<uint64_t>{2, MainLastBarFrame + 1}));

    const json j = load_json(run.exit_capture);
    EXPECT_EQ(j["mode"], 3);
    EXPECT_EQ(j["text"].get<std::vector<std::string>>(), farewell_screen());
    EXPECT_EQ(j["fg"][3], std::string(80, '7'));
    EXPECT_EQ(j["cursor"]["row"], 11);
    EXPECT_EQ(j["cursor"]["col"], 0);
    // The standard palette is back: black background, white colour 15.
    for (const json& line : j["line_background"])
        ASSERT_EQ(line, grey(0));
    EXPECT_EQ(j["palette"][15], grey(63));
    EXPECT_EQ(j["palette"][7], grey(42));
}

// Which keys end the loop. Only a 01h read from port 60h does: the break code 81h, other keys,
// Ctrl+Break (the BIOS never sees it with interrupts off) and no key at all leave it running.
TEST(OutroRun, OnlyEscMakeCodeEndsTheLoop)
{
    struct Case {
        const char* name;
        std::string keys;
        std::vector<std::string> extra;
        int status;
        uint64_t last_bar_frame;
    };
    const Case cases[] = {
        {"Esc pinned to frame 50", "@50:Esc", {}, 0, 51},
        // Typed at the first poll (pass 1): it lands at frame 3's retrace, the poll of pass 2 sees it.
        {"Esc as soon as the loop polls", "Esc", {}, 0, 4},
        // Pressed before the first pass and released at frame 2: the first poll reads 81h.
        {"Esc pressed and released between polls", "@1:Esc @30:Esc", {}, 0, 31},
        {"Ctrl+Break during the loop", "@10:Ctrl+Break @11:Ctrl+C @20:Esc", {}, 0, 21},
        {"other keys", "@10:A @11:Space @12:Enter @13:Up @14:F1 @15:Alt+X @40:Esc", {}, 0, 41},
        {"no key until the frame limit", "@500:Esc", {"--max-frames", "150"}, 124, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunRecord run = run_outro(c.keys, {}, c.extra);
        const RemoveOnExit cleanup{run.dir};
        EXPECT_EQ(run.result.status, c.status) << run.result.err;
        ASSERT_FALSE(run.trace.writes.empty());
        EXPECT_EQ(run.trace.writes.begin()->first, FirstBarFrame);
        EXPECT_EQ(run.trace.writes.rbegin()->first, c.last_bar_frame);
        EXPECT_EQ(run.trace.writes.size(), c.last_bar_frame - FirstBarFrame + 1) << "one pass per frame";
        for (const auto& [frame, writes] : run.trace.writes)
            ASSERT_EQ(writes.size(), 64u + 255u) << "frame " << frame;
        if (c.status == 0) {
            EXPECT_EQ(run.trace.mode_set_frames, (std::vector<uint64_t>{2, c.last_bar_frame + 1}));
            EXPECT_EQ(run.result.out, farewell_stdout());
        } else {
            EXPECT_EQ(run.trace.mode_set_frames, (std::vector<uint64_t>{2}));
            EXPECT_EQ(run.result.out, "");
        }
    }
}

// The controller already holds Esc's make code when the program starts, in whatever mode: the
// first poll ends the loop after one pass, and the program still ends in mode 03h. Runs in a
// child process, so the pass state starts fresh and dies with it; the child reports on stderr.
void run_with_esc_latched(uint8_t start_mode)
{
    testing_support::RecordingHost host;
    pc::Machine machine(testing_support::vga_font(), host);
    machine.run([start_mode] {
        pc::bios::set_video_mode(start_mode);
        return 0;
    });
    machine.key_press(*pc::named_key(pc::KeyId::Esc));
    const pc::RunResult result = machine.run(&outro::run);
    std::size_t background_writes = 0;
    for (const auto& w : host.dac_writes)
        background_writes += w.index == 0;
    const pc::Frame screen = machine.snapshot();
    const bool message = machine.display_output() + "$"
                         == std::string(outro::farewell_message.begin(), outro::farewell_message.end());
    std::fprintf(stderr, "status=%d passes=%zu mode=%d cursor=%d,%d message=%d\n", result.status, background_writes / 64,
                 machine.video().mode(), screen.cursor.row, screen.cursor.col, message);
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(OutroRun, EscLatchedBeforeStartEndsAfterTheFirstPass)
{
    for (const uint8_t start_mode : {pc::TextMode, pc::GraphicsMode}) {
        SCOPED_TRACE(static_cast<int>(start_mode));
        EXPECT_EXIT(run_with_esc_latched(start_mode), testing::ExitedWithCode(0),
                    "status=0 passes=1 mode=3 cursor=11,0 message=1");
    }
}

}  // namespace
