// The art files and terminal recordings of the release's own screens, read by the programs art
// archives and players use: ansilove renders each .xb exactly as the capture's PNG and each .ans
// in the capture's cell colours, and reads their SAUCE; asciinema plays a .cast into tmux to the
// screen the terminal back end leaves there; Chromium reads each .html to the capture's text and
// plays each frame of a recorded .apng as the capture of that frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/options.h"
#include "pc/dac.h"
#include "pc/vga_timing.h"
#include "tests/support/support.h"

namespace {

using testing_support::read_file;
using testing_support::shell;
using testing_support::temp_dir;

bool have(const char* program)
{
    return shell(std::string("command -v ") + program + " >/dev/null 2>&1").first == 0;
}

// Every screen of reader: the title, the menu, each block of both poems, the rules, the credits,
// the goodbye page, and the DOS screen at exit; captured in every format.
const std::string& reader_captures()
{
    static const std::string dir = [] {
        const std::string d = temp_dir("art-reader");
        const auto r = testing_support::run_binary(
            "reader", {"--display=headless", "--capture", d, "--capture-format=png,json,ans,xb,txt,html", "--keys",
                       "Space Enter Space Space Space Down Enter Space Space Space Down Down Enter Space Down Down Down "
                       "Enter Space Up Enter Space"});
        EXPECT_EQ(r.status, 25) << r.err;
        return d;
    }();
    return dir;
}

std::vector<std::string> capture_stems(const std::string& dir)
{
    std::vector<std::string> stems;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".json")
            stems.push_back(dir + "/" + entry.path().stem().string());
    std::sort(stems.begin(), stems.end());
    return stems;
}

nlohmann::json json_of(const std::string& path)
{
    return nlohmann::json::parse(read_file(path));
}

uint32_t rgb_at(const testing_support::DecodedPng& png, int x, int y)
{
    const uint8_t* p = &png.rgb[static_cast<std::size_t>((y * png.width + x) * 3)];
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

uint32_t standard_rgb(int index)
{
    const pc::Rgb6 c = pc::standard_dac()[static_cast<std::size_t>(index < 8 ? (index == 6 ? 20 : index) : index + 48)];
    return uint32_t{pc::to_8bit(c.r)} << 16 | uint32_t{pc::to_8bit(c.g)} << 8 | pc::to_8bit(c.b);
}

int hex(char c)
{
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

TEST(ArtClients, AnsiloveShowsEveryXbinOfReaderAsItsCaptureAndEveryAnsiInItsColours)
{
    if (!have("ansilove"))
        GTEST_SKIP() << "ansilove is not installed (tools/setup.sh --test installs it)";
    const std::vector<std::string> stems = capture_stems(reader_captures());
    ASSERT_GE(stems.size(), 14u);
    const pc::Font& font = testing_support::vga_font();
    std::set<std::string> texts;
    for (const std::string& stem : stems) {
        SCOPED_TRACE(stem);
        const nlohmann::json capture = json_of(stem + ".json");
        const auto shot = testing_support::decode_png(stem + ".png");
        ASSERT_TRUE(shot);
        const int rows = capture["rows"], cols = capture["cols"];
        const bool text_mode = capture["mode"] == 3;
        for (const auto& row : capture["text"])
            texts.insert(row.get<std::string>());

        // The XBin, with its own palette and font: the capture's pixels, but for text mode's
        // ninth dot column, which XBin letters do not have.
        ASSERT_EQ(shell("ansilove -q -o " + testing_support::shell_quoted(stem + ".xb.png") + " "
                        + testing_support::shell_quoted(stem + ".xb"))
                      .first,
                  0);
        const auto xb = testing_support::decode_png(stem + ".xb.png");
        ASSERT_TRUE(xb);
        ASSERT_EQ(xb->width, cols * 8);
        ASSERT_EQ(xb->height, rows * 16);
        int differing = 0;
        for (int y = 0; y < xb->height; ++y)
            for (int x = 0; x < xb->width; ++x)
                differing += rgb_at(*xb, x, y) != rgb_at(*shot, text_mode ? x / 8 * 9 + x % 8 : x, y);
        EXPECT_EQ(differing, 0);

        // The ANSI file in the standard colours, in ansilove's own font: each cell shows its
        // background, and its foreground where its glyph has dots. Rows after the last one
        // written are blank, and ansilove leaves them out.
        ASSERT_EQ(shell("ansilove -q -o " + testing_support::shell_quoted(stem + ".ans.png") + " "
                        + testing_support::shell_quoted(stem + ".ans"))
                      .first,
                  0);
        const auto ans = testing_support::decode_png(stem + ".ans.png");
        ASSERT_TRUE(ans);
        ASSERT_EQ(ans->width, cols * 8);
        ASSERT_LE(ans->height, rows * 16);
        int wrong_cells = 0;
        const std::string xbin = read_file(stem + ".xb");
        for (int r = 0; r < rows; ++r) {
            const std::string fg = capture["fg"][static_cast<std::size_t>(r)],
                              bg = capture["bg"][static_cast<std::size_t>(r)];
            for (int c = 0; c < cols; ++c) {
                const int f = hex(fg[static_cast<std::size_t>(c)]), b = hex(bg[static_cast<std::size_t>(c)]);
                std::set<uint32_t> shown;
                if (r * 16 < ans->height) {
                    for (int y = 0; y < 16; ++y)
                        for (int x = 0; x < 8; ++x)
                            shown.insert(rgb_at(*ans, c * 8 + x, r * 16 + y));
                } else {
                    shown.insert(standard_rgb(0));
                }
                // Which glyph the cell holds comes from the XBin (its cells are the capture's).
                const auto ch = static_cast<uint8_t>(xbin[static_cast<std::size_t>(11 + 48 + 4096 + (r * cols + c) * 2)]);
                const bool written_blank = ch == 0x1b || ch == 0x1a || ch == 0x0a || ch == 0x0d || ch == 0x09;
                bool dots = false, gaps = written_blank;
                for (const uint8_t line : font.glyphs[ch]) {
                    dots = dots || (line != 0 && !written_blank);
                    gaps = gaps || line != 0xff;
                }
                std::set<uint32_t> want;
                if (dots)
                    want.insert(standard_rgb(f));
                if (gaps)
                    want.insert(standard_rgb(b));
                wrong_cells += shown != want;
            }
        }
        EXPECT_EQ(wrong_cells, 0);

        // SAUCE as ansilove reads it.
        const auto [status, sauce] = shell("ansilove -s " + testing_support::shell_quoted(stem + ".ans"));
        ASSERT_EQ(status, 0);
        for (const std::string& field :
             {std::string("Title: DUSiK TRiAL "), std::string("Author: JaK ZoT "), std::string("Group: DUSiK "),
              std::string("Date: 19940101\n"), std::string("Datatype: 1\n"), std::string("Filetype: 1\n"),
              std::string(text_mode ? "Flags: 0b00001100\n" : "Flags: 0b00010010\n"), std::string("Tinfo1: 80\n"),
              "Tinfo2: " + std::to_string(rows) + "\n", std::string("Tinfos: IBM VGA\n")})
            EXPECT_NE(sauce.find(field), std::string::npos) << field << "\n" << sauce;
        const auto [xb_status, xb_sauce] = shell("ansilove -s " + testing_support::shell_quoted(stem + ".xb"));
        EXPECT_NE(xb_sauce.find("Datatype: 6\n"), std::string::npos) << xb_sauce;

        EXPECT_EQ(read_file(stem + ".txt"), [&] {
            std::string joined;
            for (const auto& row : capture["text"])
                joined += row.get<std::string>() + "\n";
            return joined;
        }());
    }
    // The credits SAUCE gives are the ones the release's own screens show.
    const auto shown = [&](const std::string& words) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.find(words) != std::string::npos; });
    };
    EXPECT_TRUE(shown("Code: JaK ZoT"));
    EXPECT_TRUE(shown("[DUSiK TRiAL]"));
    EXPECT_TRUE(shown("JaK ZoT '94"));
}

// Waits for a condition with growing pauses, up to a limit that the sanitizers' slowness fits in.
bool wait_until(const std::function<bool()>& done, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto pause = std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(500));
    }
    return done();
}

// A tmux server of its own with one 80x30 pane running `command`.
class Pane {
public:
    Pane(const std::string& name, const std::string& command, const std::string& dir)
        : socket_("release-art-" + std::to_string(getpid()) + "-" + name)
    {
        const std::string env = "env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=" + dir
                                + " TERM=tmux-256color COLORTERM=truecolor LANG=C.UTF-8 ";
        shell(tmux("-f /dev/null new-session -d -s main -x 80 -y 30 "
                   + testing_support::shell_quoted(env + "sh -c " + testing_support::shell_quoted(command)))
              + " >/dev/null 2>&1");
        shell(tmux("set-option -g status off") + " >/dev/null 2>&1");
    }
    ~Pane() { shell(tmux("kill-server") + " >/dev/null 2>&1"); }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;
    std::string tmux(const std::string& args) const { return "env -u TMUX tmux -L " + socket_ + " " + args; }
    // The pane's cells with their colours as escape sequences.
    std::string screen() const { return shell(tmux("capture-pane -e -p -t main")).second; }
    void keys(const std::string& names) const { shell(tmux("send-keys -t main " + names) + " >/dev/null 2>&1"); }
    bool shows(const std::string& text) const
    {
        return wait_until([&] { return screen().find(text) != std::string::npos; });
    }
    // The screen once it shows `text` and has stopped changing.
    std::string settled_on(const std::string& text) const
    {
        std::string last;
        wait_until([&] {
            const std::string now = screen();
            const bool settled = now == last && now.find(text) != std::string::npos;
            last = now;
            return settled;
        });
        return last;
    }

private:
    std::string socket_;
};

TEST(ArtClients, AsciinemaPlaysACastIntoTmuxToTheScreenTheTerminalBackEndLeaves)
{
    if (!have("asciinema") || !have("tmux"))
        GTEST_SKIP() << "asciinema or tmux is not installed (tools/setup.sh --test installs them)";
    const std::string dir = temp_dir("art-cast");
    const std::string cast = dir + "/menu.cast";
    const auto r = testing_support::run_binary("reader", {"--display=headless", "--keys", "Space", "--record", cast});
    ASSERT_EQ(r.status, 125) << r.err;
    EXPECT_NE(r.err.find("reader: recorded "), std::string::npos) << r.err;

    // The file as asciicast v2 has it: a header, then events in time order, each [t, "o", text].
    std::istringstream lines(read_file(cast));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::json header = nlohmann::json::parse(line);
    EXPECT_EQ(header["version"], 2);
    EXPECT_EQ(header["width"], 80);
    EXPECT_EQ(header["height"], 30);
    EXPECT_TRUE(header["timestamp"].is_number_integer());
    EXPECT_EQ(header["title"], "DUSiK TRiAL '94 - reader");
    EXPECT_TRUE(header["env"]["TERM"].is_string());
    double last = 0;
    int events = 0;
    while (std::getline(lines, line)) {
        const nlohmann::json event = nlohmann::json::parse(line);
        ASSERT_EQ(event.size(), 3u);
        ASSERT_TRUE(event[0].is_number());
        EXPECT_GE(event[0].get<double>(), last);
        last = event[0].get<double>();
        EXPECT_EQ(event[1], "o");
        EXPECT_TRUE(event[2].is_string());
        ++events;
    }
    EXPECT_GT(events, 100);
    // Virtual time: the title's fades and flashes take seconds of it, however fast the run went.
    EXPECT_GT(last, 1.0);

    const Pane terminal("terminal", std::string(TEST_BIN_DIR) + "/reader --display=terminal; sleep 600", dir);
    // The title is not waited on to settle: that its key prompt is there is enough.
    ASSERT_TRUE(terminal.shows("Upon A Key"));
    terminal.keys("Space");
    const std::string shown = terminal.settled_on("ABANDON LiFE");
    const Pane player("player", "asciinema cat " + cast + "; sleep 600", dir);
    const std::string played = player.settled_on("ABANDON LiFE");
    EXPECT_NE(shown.find("38;2;"), std::string::npos) << "the colours are in what is compared";
    EXPECT_EQ(played, shown);
}

TEST(ArtClients, ChromiumReadsEachHtmlPageToItsCapturesText)
{
    if (!have("chromium"))
        GTEST_SKIP() << "chromium is not installed (tools/setup.sh --test installs it)";
    const std::vector<std::string> stems = capture_stems(reader_captures());
    ASSERT_GE(stems.size(), 14u);
    int pages = 0;
    std::set<std::string> kinds;
    for (const std::string& stem : stems) {
        const nlohmann::json capture = json_of(stem + ".json");
        std::string rows;
        for (const auto& row : capture["text"])
            rows += (rows.empty() ? "" : "\n") + row.get<std::string>();
        // One screen of each kind is enough: the title, the menu, the credits, the goodbye page,
        // and the first of the others (a poem's block).
        std::string kind = "other";
        for (const char* words : {"Upon A Key", "ABANDON LiFE", "Code: JaK ZoT", "[DUSiK TRiAL]"})
            if (rows.find(words) != std::string::npos)
                kind = words;
        if (capture["mode"] != 18 || !kinds.insert(kind).second)
            continue;
        ++pages;
        SCOPED_TRACE(stem);
        const std::string profile = temp_dir("chromium");
        const auto [status, dom] = shell(
            "HOME=" + profile + " chromium --headless --no-sandbox --disable-gpu --user-data-dir=" + profile + " --dump-dom "
            + testing_support::shell_quoted("file://" + stem + ".html") + " 2>/dev/null");
        std::filesystem::remove_all(profile);
        ASSERT_EQ(status, 0);
        const auto open = dom.find("<pre>"), close = dom.find("</pre>");
        ASSERT_NE(open, std::string::npos) << dom;
        ASSERT_NE(close, std::string::npos);
        // The text of the <pre> as the browser parsed it: its markup taken out, its entities read.
        std::string text;
        for (std::size_t i = open + 5; i < close; ++i) {
            if (dom[i] == '<') {
                i = dom.find('>', i);
                continue;
            }
            if (dom[i] == '&') {
                const std::size_t end = dom.find(';', i);
                const std::string entity = dom.substr(i + 1, end - i - 1);
                text += entity == "amp"    ? "&"
                        : entity == "lt"   ? "<"
                        : entity == "gt"   ? ">"
                        : entity == "nbsp" ? "\u00a0"
                                           : "?";
                i = end;
                continue;
            }
            text.push_back(dom[i]);
        }
        EXPECT_EQ(text, rows);
    }
    EXPECT_EQ(pages, 5);
}

TEST(ArtClients, ChromiumPlaysEachApngFrameAsItsCapture)
{
    if (!have("chromium"))
        GTEST_SKIP() << "chromium is not installed (tools/setup.sh --test installs it)";
    ASSERT_TRUE(have("node")) << "node is not installed; run tools/setup.sh --test";
    ASSERT_TRUE(std::filesystem::exists(std::string(TEST_SOURCE_DIR) + "/web/node_modules/puppeteer-core"))
        << "tests/web/node_modules is missing; run tools/setup.sh --test";
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
        int first, last;  // the frames recorded and captured
        const pc::ModeTiming& timing;
        int width, height;
    };
    // Outro's opening: the bar moves and the pulse changes in each frame, a small box over the
    // frame before. reader's title fading in, on the 640x480 screen: the whole picture changes
    // in each frame.
    const Case cases[] = {
        {"outro", {"--keys", "@40:Esc"}, 0, 4, 30, pc::TextModeTiming, 720, 400},
        {"reader", {"--max-frames", "131"}, host::exit_status::MaxFrames, 100, 130, pc::GraphicsModeTiming, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const int frames = c.last - c.first + 1;
        const std::string dir = temp_dir("art-apng");
        std::string at;
        for (int n = c.first; n <= c.last; ++n)
            at += (at.empty() ? "frame:" : ",frame:") + std::to_string(n);
        const std::string file = dir + "/" + c.program + ".apng";
        std::vector<std::string> args = {"--display=headless", "--capture",     dir,      "--capture-at",
                                         at,                   "--record",      file,     "--record-size",
                                         "native",             "--record-frames", std::to_string(c.first) + "-" + std::to_string(c.last)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = testing_support::run_binary(c.program, args);
        ASSERT_EQ(r.status, c.status) << r.err;

        const std::string decoded = dir + "/chromium";
        std::filesystem::create_directory(decoded);
        const auto [status, out] =
            shell("HOME=" + dir + " node " + testing_support::shell_quoted(std::string(TEST_SOURCE_DIR) + "/web/apng_frames.mjs")
                  + " " + testing_support::shell_quoted(file) + " " + testing_support::shell_quoted(decoded) + " 2>&1");
        ASSERT_EQ(status, 0) << out;
        const nlohmann::json info = json_of(decoded + "/frames.json");
        EXPECT_EQ(info["type"], std::string("image/png"));
        EXPECT_EQ(info["complete"], true);
        EXPECT_EQ(info["animated"], true);
        EXPECT_EQ(info["repetitionCount"], std::string("Infinity"));
        ASSERT_EQ(info["frameCount"], frames);
        ASSERT_EQ(info["frames"].size(), static_cast<std::size_t>(frames));

        // The delays as the file gives them, in the order of its frames: fractions of a second
        // that add up to the VGA clock's frame times within 1/65535 s, to the last frame.
        const std::vector<long double> delays_s = testing_support::apng_delays_s(read_file(file));
        ASSERT_EQ(delays_s.size(), static_cast<std::size_t>(frames));

        long double start_s = 0;
        int64_t shown_us = 0;
        for (int i = 0; i < frames; ++i) {
            SCOPED_TRACE("frame " + std::to_string(c.first + i));
            const long double delay_s = delays_s[static_cast<std::size_t>(i)];
            start_s += delay_s;
            const long double vga_s =
                static_cast<long double>(pc::dots_to_ns(c.timing, static_cast<uint64_t>(i + 1) * c.timing.dots_per_frame())) * 1e-9L;
            EXPECT_LE(std::fabs(start_s - vga_s), 1.0L / 65535);
            // Chromium keeps a frame's delay in whole milliseconds, cut down.
            const nlohmann::json& frame = info["frames"][static_cast<std::size_t>(i)];
            const auto duration_us = frame["duration_us"].get<int64_t>();
            EXPECT_EQ(duration_us, static_cast<int64_t>(delay_s * 1000) * 1000);
            EXPECT_EQ(frame["timestamp_us"].get<int64_t>(), shown_us);
            shown_us += duration_us;
            EXPECT_EQ(frame["opaque"], true);
            ASSERT_EQ(frame["width"], c.width);
            ASSERT_EQ(frame["height"], c.height);
            char name[16];
            std::snprintf(name, sizeof name, "/%04d", i + 1);
            const std::string rgb = read_file(decoded + name + ".rgb");
            const auto capture = testing_support::decode_png(dir + name + ".png");
            ASSERT_TRUE(capture);
            ASSERT_EQ(rgb.size(), capture->rgb.size());
            int differing = 0;
            for (std::size_t p = 0; p < rgb.size(); p += 3)
                differing += std::memcmp(rgb.data() + p, capture->rgb.data() + p, 3) != 0;
            EXPECT_EQ(differing, 0);
        }
    }
}

}  // namespace
