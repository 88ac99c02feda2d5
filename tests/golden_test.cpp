// Golden screens: what each page of the viewer and each stage of the closing screen shows, read
// from the programs' own captures (text, colours, palette, DAC, the background of every scan
// line) and compared whole with the files in tests/golden/. A deliberate change to a page or a
// table shows up here as a diff and is accepted with one command: bash tools/update_golden.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outro/outro.h"
#include "pc/cp437.h"
#include "tests/support/golden.h"
#include "tests/support/support.h"

namespace {

using nlohmann::json;

std::string number(int value, int width)
{
    std::string s = std::to_string(value);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(s.size()))), ' ') + s;
}

std::string rgb(const json& colour)
{
    return number(colour[0].get<int>(), 2) + " " + number(colour[1].get<int>(), 2) + " " + number(colour[2].get<int>(), 2);
}

// The lines of an art file of the program's own (CP437), as the capture's text has them.
std::vector<std::string> asset_lines(const std::string& name)
{
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/../assets/reader/" + name, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> lines(1);
    for (const char c : bytes) {
        if (c == '\n')
            lines.emplace_back();
        else if (c != '\r')
            pc::append_utf8(lines.back(), pc::cp437_to_unicode(static_cast<uint8_t>(c)));
    }
    return lines;
}

std::string without_trailing_blanks(std::string text)
{
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// One grid of a capture (text, or a colour index per cell), each row between bars so that
// trailing blanks survive editors, under a ruler of the columns. A text row that is a whole line
// of one of `assets` (a poem's blocks, drawn from the art files as they are) is named by that
// line instead: the files hold the words once, the golden screen where they land.
void grid(std::string& out, const json& rows, int cols, const std::vector<std::string>& assets = {})
{
    std::vector<std::vector<std::string>> lines;
    for (const std::string& asset : assets)
        lines.push_back(asset_lines(asset));
    std::string ruler = "   |";
    for (int c = 1; c <= cols; ++c)
        ruler += c % 10 == 0 ? static_cast<char>('0' + c / 10 % 10) : c % 5 == 0 ? ':' : '.';
    out += ruler + "|\n";
    int row = 0;
    for (const json& text : rows) {
        out += number(++row, 2);
        const std::string shown = without_trailing_blanks(text.get<std::string>());
        std::string named;
        for (std::size_t a = 0; a < assets.size() && named.empty() && !shown.empty(); ++a)
            if (const auto line = std::find(lines[a].begin(), lines[a].end(), shown); line != lines[a].end())
                named = " = " + assets[a] + " line " + std::to_string(line - lines[a].begin() + 1) + "\n";
        out += named.empty() ? " |" + text.get<std::string>() + "|\n" : named;
    }
}

// A capture as a golden file holds it; `assets`: the art files whose lines its text shows.
std::string describe_screen(const json& capture, const std::vector<std::string>& assets = {})
{
    const int mode = capture["mode"].get<int>();
    const int cols = capture["cols"].get<int>();
    char mode_name[8];
    std::snprintf(mode_name, sizeof mode_name, "%02Xh", static_cast<unsigned>(mode));
    std::string out = "(rows and columns counted from 1, scan lines from 0)\n";
    out += "mode " + std::string(mode_name) + ", " + std::to_string(capture["rows"].get<int>()) + " rows of "
           + std::to_string(cols) + " columns\n";
    const json& cursor = capture["cursor"];
    out += "cursor at row " + std::to_string(cursor["row"].get<int>() + 1) + ", column "
           + std::to_string(cursor["col"].get<int>() + 1) + (cursor["visible"].get<bool>() ? ", shown\n" : ", hidden\n");
    out += "\ntext\n";
    grid(out, capture["text"], cols, assets);
    out += "\nforeground colour of each cell\n";
    grid(out, capture["fg"], cols);
    out += "\nbackground colour of each cell\n";
    grid(out, capture["bg"], cols);
    out += "\npalette (colour: red green blue)\n";
    for (std::size_t i = 0; i < capture["palette"].size(); ++i)
        out += number(static_cast<int>(i), 2) + ": " + rgb(capture["palette"][i]) + "\n";
    out += "\nDAC (entry: red green blue, eight to a line)\n";
    const json& dac = capture["dac"];
    for (std::size_t i = 0; i < dac.size(); i += 8) {
        out += number(static_cast<int>(i), 3) + ":";
        for (std::size_t k = i; k < i + 8 && k < dac.size(); ++k)
            out += (k == i ? " " : " | ") + rgb(dac[k]);
        out += "\n";
    }
    out += "\nbackground colour of each scan line\n";
    const json& lines = capture["line_background"];
    for (std::size_t first = 0; first < lines.size();) {
        std::size_t last = first;
        while (last + 1 < lines.size() && lines[last + 1] == lines[first])
            ++last;
        out += number(static_cast<int>(first), 3) + (first == last ? "    " : "-" + number(static_cast<int>(last), 3)) + ": "
               + rgb(lines[first]) + "\n";
        first = last + 1;
    }
    return out;
}

// Text line by line between bars, a CR as \r and other bytes outside printable ASCII as \xNN.
std::string describe_output(const std::string& bytes)
{
    std::string out, line;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "|" + line + "|\n";
            line.clear();
        } else if (c == '\r') {
            line += "\\r";
        } else if (byte < 0x20 || byte > 0x7e) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            line += escaped;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        out += "|" + line + "| (no line feed after it)\n";
    return out;
}

struct CapturedRun {
    testing_support::CommandResult result;
    std::vector<json> captures;  // in the order taken
};

CapturedRun run_captured(const std::string& program, std::vector<std::string> args, const std::string& moments)
{
    const std::string dir = testing_support::temp_dir("golden");
    args.insert(args.end(), {"--display=headless", "--capture", dir, "--capture-at", moments});
    CapturedRun run{testing_support::run_binary(program, args), {}};
    for (int i = 1;; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "/%04d.json", i);
        if (!std::filesystem::exists(dir + name))
            break;
        run.captures.push_back(json::parse(testing_support::read_file(dir + name)));
    }
    std::filesystem::remove_all(dir);
    return run;
}

std::string quoted_keys(const std::string& keys)
{
    return "--keys \"" + keys + "\"";
}

void expect_golden(const std::string& name, const std::string& header, const std::string& body)
{
    const std::string problem = testing_support::compare_golden(name, "# " + header + "\n\n" + body);
    EXPECT_TRUE(problem.empty()) << problem;
}

// The art files of the poem a golden screen shows (reader_poem_two_3.txt: poem_two_1.txt to
// poem_two_3.txt, since a block scrolls the ones before it up), or none.
std::vector<std::string> poem_blocks(const std::string& golden)
{
    const std::string prefix = "reader_poem_";
    if (!golden.starts_with(prefix))
        return {};
    const std::string poem = golden.substr(prefix.size(), golden.rfind('_') - prefix.size());
    std::vector<std::string> blocks;
    for (int block = 1; block <= 3; ++block)
        blocks.push_back("poem_" + poem + "_" + std::to_string(block) + ".txt");
    return blocks;
}

// Two walks through the menu stop at every page; the screen at each key wait is compared.
TEST(Golden, ReaderScreensAtTheirKeyWaits)
{
    struct Walk {
        std::string keys;
        std::size_t waits;
        std::vector<std::pair<std::size_t, std::string>> goldens;  // key wait (from 1), file
    };
    const Walk walks[] = {
        {"Space Enter a b c Down Enter a b c Esc x",
         12,
         {{1, "reader_title.txt"},
          {2, "reader_menu_1.txt"},
          {3, "reader_poem_one_1.txt"},
          {4, "reader_poem_one_2.txt"},
          {5, "reader_poem_one_3.txt"},
          {7, "reader_menu_2.txt"},
          {8, "reader_poem_two_1.txt"},
          {9, "reader_poem_two_2.txt"},
          {10, "reader_poem_two_3.txt"},
          {12, "reader_malfunction.txt"}}},
        {"Space Down Down Enter x Up Up Enter x Up Enter x",
         12,
         {{5, "reader_rules.txt"}, {9, "reader_credits.txt"}, {12, "reader_goodbye.txt"}}},
    };
    for (const Walk& walk : walks) {
        SCOPED_TRACE(walk.keys);
        const CapturedRun run = run_captured("reader", {"--keys", walk.keys}, "idle");
        EXPECT_EQ(run.result.status, 25) << run.result.err;
        ASSERT_EQ(run.captures.size(), walk.waits) << "key waits";
        for (const auto& [wait, name] : walk.goldens)
            expect_golden(name,
                          "reader " + quoted_keys(walk.keys) + ": the screen at key wait " + std::to_string(wait) + " of "
                              + std::to_string(walk.waits),
                          describe_screen(run.captures[wait - 1], poem_blocks(name)));
    }
}

// Esc at frame 70: passes 1 to 69 draw frames 3 to 71. Frame 3 is the first pass whole; frames
// 3 to 68 (passes 1 to 66) take every entry of the bounce once and the first again.
TEST(Golden, OutroScreensFromTheFirstPassToTheFarewell)
{
    constexpr int FirstFrame = 3, LastFrame = 68;
    const std::string keys = "@70:Esc";
    std::string moments;
    for (int frame = FirstFrame; frame <= LastFrame; ++frame)
        moments += "frame:" + std::to_string(frame) + ",";
    const CapturedRun run = run_captured("outro", {"--keys", keys}, moments + "exit");
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.captures.size(), static_cast<std::size_t>(LastFrame - FirstFrame + 2));

    expect_golden("outro_first_pass.txt", "outro " + quoted_keys(keys) + ": frame 3, the first pass of the bar",
                  describe_screen(run.captures.front()));

    // The bar's place and the letters' level frame by frame: the end of the black at the top
    // (the bar's first line), what stays below it, and colour 15.
    std::string frames;
    for (int frame = FirstFrame; frame <= LastFrame; ++frame) {
        const json& capture = run.captures[static_cast<std::size_t>(frame - FirstFrame)];
        const json& lines = capture["line_background"];
        std::size_t black = 0;
        while (black < lines.size() && lines[black] == json::array({0, 0, 0}))
            ++black;
        frames += "frame " + number(frame, 2) + ": black on lines 0-" + number(static_cast<int>(black) - 1, 3)
                  + ", last line " + rgb(lines.back()) + ", colour 15 " + rgb(capture["palette"][15]) + "\n";
    }
    expect_golden("outro_frames.txt",
                  "outro " + quoted_keys(keys) + ": frames " + std::to_string(FirstFrame) + " to "
                      + std::to_string(LastFrame)
                      + ": the end of the black at the top (the bar's first line), the last line, colour 15",
                  frames);

    // Standard output drops the CRs, so the message's own bytes are kept here too.
    expect_golden("outro_farewell.txt",
                  "outro " + quoted_keys(keys) + ": the screen at exit, standard output, and the message DOS was given",
                  describe_screen(run.captures.back()) + "\nstandard output\n" + describe_output(run.result.out)
                      + "\nfarewell_message\n"
                      + describe_output(std::string(outro::farewell_message.begin(), outro::farewell_message.end())));
}

}  // namespace
