#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/runner.h"
#include "pc/dos.h"
#include "tests/support.h"

namespace {

using testing_support::read_file;
using testing_support::temp_dir;

// Small programs for driving the headless host; they keep what they saw in statics, as the
// runner only takes a plain entry function.
struct Seen {
    uint16_t word;
    uint64_t frame;
};
std::vector<Seen> seen;

int echo_until_esc()
{
    pc::bios::set_video_mode(0x12);
    for (;;) {
        const uint16_t word = pc::bios::read_key();
        seen.push_back({word, pc::current_machine().frame_number()});
        if ((word & 0xff) == 27)
            return 7;
        pc::bios::write_char(static_cast<uint8_t>(word & 0xff), 0x0d);
    }
}

int poll_forever()
{
    for (;;)
        pc::inp(pc::Port::KbdData);
}

int draw_and_wait()
{
    pc::bios::set_video_mode(0x12);
    pc::bios::set_cursor_position(2, 3);
    pc::bios::write_char(0xdb, 0x0d);
    pc::bios::set_dac_register(0x3d, {1, 2, 3});
    pc::bios::read_key();
    pc::bios::set_video_mode(0x03);
    pc::dos::display_string("bye \xfe\r\nnext$");
    return 0;
}

struct Outcome {
    int status;
    std::string err;
    std::string out;
};

Outcome run_probe(int (*entry)(), std::vector<std::string> args)
{
    seen.clear();
    args.insert(args.begin(), "probe");
    args.insert(args.begin() + 1, "--display=headless");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = host::run_program(static_cast<int>(args.size()), argv.data(), host::ProgramInfo{"probe", entry});
    const std::string out = testing::internal::GetCapturedStdout();
    return Outcome{status, testing::internal::GetCapturedStderr(), out};
}

nlohmann::json json_file(const std::string& path)
{
    return nlohmann::json::parse(read_file(path));
}

TEST(HeadlessKeys, ScriptKeysArriveOneFrameAfterEachIdlePoint)
{
    const Outcome r = run_probe(echo_until_esc, {"--keys", "a wait:5 B Esc"});
    EXPECT_EQ(r.status, 7);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].word, 0x1e61);
    EXPECT_EQ(seen[1].word, 0x3042);
    EXPECT_EQ(seen[2].word, 0x011b);
    // The mode set hands over frame 1; the first wait is in frame 2, its key lands at the
    // hand-over of frame 2 and is read in frame 3. wait:5 lets five whole frames pass first.
    EXPECT_EQ(seen[0].frame, 3u);
    EXPECT_EQ(seen[1].frame, seen[0].frame + 6);
    EXPECT_EQ(seen[2].frame, seen[1].frame + 1);
}

TEST(HeadlessKeys, PinnedKeysArriveAtTheirFrame)
{
    const Outcome r = run_probe(echo_until_esc, {"--keys", "@40:x @40:y @50:Esc"});
    EXPECT_EQ(r.status, 7);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].frame, 41u);
    EXPECT_EQ(seen[1].frame, 41u) << "two keys at one hand-over are both queued";
    EXPECT_EQ(seen[2].frame, 51u);
}

TEST(HeadlessRun, EndsWithDistinctStatusesInsteadOfHanging)
{
    struct Case {
        const char* name;
        int (*entry)();
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"port poller without script", poll_forever, {}, host::exit_status::ScriptExhausted, "key script ran out"},
        {"script exhausted", echo_until_esc, {"--keys", "a"}, host::exit_status::ScriptExhausted, "key script ran out"},
        {"no script at all", echo_until_esc, {}, host::exit_status::ScriptExhausted, "key script ran out"},
        {"frame limit", poll_forever, {"--max-frames", "5", "--keys", "@1000:x"}, host::exit_status::MaxFrames, "after 5 frames"},
        {"bad key name", echo_until_esc, {"--keys", "a Entr"}, host::exit_status::Usage, "'Entr'"},
        {"bad wait", echo_until_esc, {"--keys", "wait:x"}, host::exit_status::Usage, "'wait:x'"},
        {"unknown option", echo_until_esc, {"--colour"}, host::exit_status::Usage, "--colour"},
        {"bad capture moment", echo_until_esc, {"--capture-at", "idle,frame:0"}, host::exit_status::Usage, "frame:0"},
        {"unwritable capture folder", echo_until_esc, {"--capture", "/proc/no/such"}, host::exit_status::CannotWrite, "/proc/no/such"},
        {"missing font", echo_until_esc, {"--font", "/no/such.psf"}, host::exit_status::BadFont, "/no/such.psf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run_probe(c.entry, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(HeadlessRun, RefusesAFontThatIsNotEightBySixteen)
{
    const std::string dir = temp_dir("font");
    const std::string path = dir + "/small.psf";
    std::ofstream(path, std::ios::binary) << std::string("\x36\x04\x00\x08", 4) << std::string(256 * 8, '\0');
    const Outcome r = run_probe(echo_until_esc, {"--font", path});
    EXPECT_EQ(r.status, host::exit_status::BadFont);
    EXPECT_NE(r.err.find("8x8"), std::string::npos) << r.err;
}

TEST(HeadlessCapture, WritesPngAndJsonAtIdleAndExit)
{
    const std::string dir = temp_dir("capture");
    const Outcome r = run_probe(draw_and_wait, {"--keys", "x", "--capture", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bye \u25a0\nnext") << "display-string text after the last mode set goes to stdout";

    const nlohmann::json idle = json_file(dir + "/0001.json");
    EXPECT_EQ(idle["mode"], 18);
    EXPECT_EQ(idle["rows"], 30);
    EXPECT_EQ(idle["cols"], 80);
    ASSERT_EQ(idle["text"].size(), 30u);
    EXPECT_EQ(idle["text"][2].get<std::string>().substr(0, 8), "   \u2588  ");
    EXPECT_EQ(idle["fg"][2].get<std::string>().substr(0, 5), "000d0");
    EXPECT_EQ(idle["bg"][2].get<std::string>().substr(0, 5), "00000");
    EXPECT_EQ(idle["palette"][13], nlohmann::json::parse("[1,2,3]"));
    EXPECT_EQ(idle["palette"][14], nlohmann::json::parse("[63,63,21]"));
    EXPECT_EQ(idle["dac"].size(), 256u);
    EXPECT_EQ(idle["line_background"].size(), 480u);
    EXPECT_EQ(idle["cursor"]["visible"], false);

    const nlohmann::json exit = json_file(dir + "/0002.json");
    EXPECT_EQ(exit["mode"], 3);
    EXPECT_EQ(exit["line_background"].size(), 400u);
    EXPECT_EQ(exit["text"][0].get<std::string>().substr(0, 7), "bye \u25a0");
    EXPECT_EQ(exit["cursor"], nlohmann::json::parse(R"({"row":1,"col":4,"visible":true})"));
    EXPECT_GT(exit["frame"].get<int>(), idle["frame"].get<int>());

    struct Png {
        const char* file;
        uint32_t width, height, per_unit_x, per_unit_y;
    };
    for (const Png& p : {Png{"0001.png", 640, 480, 1920, 1920}, Png{"0002.png", 720, 400, 2160, 1600}}) {
        SCOPED_TRACE(p.file);
        const std::string png = read_file(dir + "/" + p.file);
        ASSERT_GT(png.size(), 33u);
        auto be32 = [&](std::size_t at) {
            return uint32_t{static_cast<uint8_t>(png[at])} << 24 | uint32_t{static_cast<uint8_t>(png[at + 1])} << 16
                   | uint32_t{static_cast<uint8_t>(png[at + 2])} << 8 | uint32_t{static_cast<uint8_t>(png[at + 3])};
        };
        EXPECT_EQ(png.substr(1, 3), "PNG");
        EXPECT_EQ(be32(16), p.width);
        EXPECT_EQ(be32(20), p.height);
        const auto phys = png.find("pHYs");
        ASSERT_NE(phys, std::string::npos);
        EXPECT_EQ(be32(phys + 4), p.per_unit_x);
        EXPECT_EQ(be32(phys + 8), p.per_unit_y);
    }
}

TEST(HeadlessCapture, FrameMomentsAndTrace)
{
    const std::string dir = temp_dir("trace");
    const std::string trace = dir + "/trace.jsonl";
    const Outcome r = run_probe(draw_and_wait, {"--keys", "wait:20 x", "--capture", dir, "--capture-at", "frame:3,frame:9",
                                      "--trace", trace});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_file(dir + "/0001.json")["frame"], 3);
    EXPECT_EQ(json_file(dir + "/0002.json")["frame"], 9);
    EXPECT_FALSE(std::filesystem::exists(dir + "/0003.json"));

    std::ifstream in(trace);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["mode"], 18);
    EXPECT_EQ(lines[1]["dac"], 0x3d);
    EXPECT_EQ(lines[1]["rgb"], nlohmann::json::parse("[1,2,3]"));
    EXPECT_TRUE(lines[1].contains("line"));
    EXPECT_EQ(lines[2]["mode"], 3);
    EXPECT_GT(lines[2]["frame"].get<int>(), 20);
}

}  // namespace
