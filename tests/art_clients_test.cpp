// The art files and terminal recordings of the release's own screens, read by the programs art
// archives and players use: ansilove renders each .xb exactly as the capture's PNG and each .ans
// in the capture's cell colours, and reads their SAUCE; asciinema plays a .cast into tmux to the
// screen the terminal back end leaves there; Chromium reads each .html to the capture's text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "pc/dac.h"
#include "tests/support.h"

namespace {

using testing_support::read_file;
using testing_support::temp_dir;

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// stdout of a shell command, and its status.
std::pair<int, std::string> shell(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return {-1, out};
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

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

nlohmann::json json_of(const std::string& path) { return nlohmann::json::parse(read_file(path)); }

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

int hex(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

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
        ASSERT_EQ(shell("ansilove -q -o " + quote(stem + ".xb.png") + " " + quote(stem + ".xb")).first, 0);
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
        ASSERT_EQ(shell("ansilove -q -o " + quote(stem + ".ans.png") + " " + quote(stem + ".ans")).first, 0);
        const auto ans = testing_support::decode_png(stem + ".ans.png");
        ASSERT_TRUE(ans);
        ASSERT_EQ(ans->width, cols * 8);
        ASSERT_LE(ans->height, rows * 16);
        int wrong_cells = 0;
        const std::string xbin = read_file(stem + ".xb");
        for (int r = 0; r < rows; ++r) {
            const std::string fg = capture["fg"][static_cast<std::size_t>(r)], bg = capture["bg"][static_cast<std::size_t>(r)];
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
        const auto [status, sauce] = shell("ansilove -s " + quote(stem + ".ans"));
        ASSERT_EQ(status, 0);
        for (const std::string& field :
             {std::string("Title: DUSiK TRiAL "), std::string("Author: JaK ZoT "), std::string("Group: DUSiK "),
              std::string("Date: 19940101\n"), std::string("Datatype: 1\n"), std::string("Filetype: 1\n"),
              std::string(text_mode ? "Flags: 0b00001100\n" : "Flags: 0b00010010\n"), std::string("Tinfo1: 80\n"),
              "Tinfo2: " + std::to_string(rows) + "\n", std::string("Tinfos: IBM VGA\n")})
            EXPECT_NE(sauce.find(field), std::string::npos) << field << "\n" << sauce;
        const auto [xb_status, xb_sauce] = shell("ansilove -s " + quote(stem + ".xb"));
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
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(words) != std::string::npos; });
    };
    EXPECT_TRUE(shown("Code: JaK ZoT"));
    EXPECT_TRUE(shown("[DUSiK TRiAL]"));
    EXPECT_TRUE(shown("JaK ZoT '94"));
}

}  // namespace
