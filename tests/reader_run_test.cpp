// The viewer as a user meets it: headless runs of the built program, read back from its idle
// captures (the screen at each key wait) and its palette trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pc/cp437.h"
#include "pc/vga_timing.h"
#include "tests/support/support.h"

namespace {

using nlohmann::json;

constexpr uint8_t Block = 0xdb, Lower = 0xdc, Upper = 0xdf, Square = 0xfe;

// One screen of a capture: code page 437 cells and their colours, (row, column) from 1.
struct Screen {
    std::vector<std::vector<uint8_t>> ch;
    std::vector<std::string> fg;
    json raw;

    explicit Screen(const json& capture) : raw(capture)
    {
        static const std::map<char32_t, uint8_t> to_cp437 = [] {
            std::map<char32_t, uint8_t> m;
            for (int b = 255; b >= 0; --b)
                m[pc::cp437_to_unicode(static_cast<uint8_t>(b))] = static_cast<uint8_t>(b);
            m[U' '] = ' ';  // 00h shows as a blank too; a blank is 20h
            return m;
        }();
        for (const auto& row : capture["text"]) {
            const std::string utf8 = row.get<std::string>();
            std::vector<uint8_t> cells;
            for (std::size_t i = 0; i < utf8.size();) {
                const auto lead = static_cast<unsigned char>(utf8[i]);
                const int n = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
                char32_t cp = n == 1 ? lead : lead & (0x3f >> (n - 1));
                for (int k = 1; k < n; ++k)
                    cp = cp << 6 | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3f);
                cells.push_back(to_cp437.at(cp));
                i += static_cast<std::size_t>(n);
            }
            ch.push_back(cells);
        }
        for (const auto& row : capture["fg"])
            fg.push_back(row.get<std::string>());
    }
    uint8_t at(int row, int column) const { return ch[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)]; }
    int colour(int row, int column) const
    {
        return std::stoi(std::string(1, fg[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)]), nullptr, 16);
    }
    // Row text without trailing blanks, as bytes.
    std::string line(int row) const
    {
        const auto& r = ch[static_cast<std::size_t>(row - 1)];
        std::string s(r.begin(), r.end());
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    bool has(int row, const std::string& text) const { return line(row).find(text) != std::string::npos; }
    int cursor_row() const { return raw["cursor"]["row"].get<int>() + 1; }
    int cursor_column() const { return raw["cursor"]["col"].get<int>() + 1; }
    std::vector<int> palette(int index) const { return raw["palette"][static_cast<std::size_t>(index)].get<std::vector<int>>(); }
};

struct Outcome {
    int status = -1;
    std::vector<Screen> screens;  // one per key wait, in order
    std::vector<json> trace;
};

Outcome run_reader(const std::string& keys)
{
    const std::string dir = testing_support::temp_dir("reader");
    const auto result = testing_support::run_binary(
        "reader", {"--display=headless", "--keys", keys, "--capture", dir, "--capture-at", "idle", "--trace", dir + "/trace"});
    Outcome run;
    run.status = result.status;
    for (int i = 1;; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "/%04d.json", i);
        if (!std::filesystem::exists(dir + name))
            break;
        run.screens.emplace_back(json::parse(testing_support::read_file(dir + name)));
    }
    std::istringstream lines(testing_support::read_file(dir + "/trace"));
    for (std::string line; std::getline(lines, line);)
        run.trace.push_back(json::parse(line));
    std::filesystem::remove_all(dir);
    return run;
}

std::string asset(const std::string& name)
{
    return testing_support::read_file(std::string(TEST_SOURCE_DIR) + "/../assets/reader/" + name);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    lines.push_back(line);
    return lines;
}

// ---- what each key wait shows ----

std::string menu_mark(const Screen& s)
{
    std::string mark;
    for (int entry = 1; entry <= 5; ++entry)
        if (s.at(12 + entry, 31) == Square && s.colour(12 + entry, 31) == 15)
            mark += std::to_string(entry);
    return mark;
}

std::string screen_name(const Screen& s)
{
    static const std::vector<std::string> poem_one_2 = lines_of(asset("poem_one_2.txt"));
    static const std::vector<std::string> poem_two_1 = lines_of(asset("poem_two_1.txt"));
    if (s.has(21, "Lay Thy Finger"))
        return "title";
    if (s.has(26, "All Crazy Sarcastic"))
        return "menu:" + menu_mark(s);
    if (s.line(5) == "\xf9""Flight\xf9of\xf9Integrity\xf9")
        return "poem_one:1";
    if (s.line(27) == "JaK ZoT '94 (C)")
        return "poem_one:3";
    if (s.line(1) == poem_one_2[1])
        return "poem_one:2";
    if (s.line(5) == "\xf9""Emerging\xf9")
        return "poem_two:1";
    if (s.line(29) == "JaK ZoT '94 (C) [DUSiK TRiAL]")
        return "poem_two:3";
    if (s.line(1) == poem_two_1.back())
        return "poem_two:2";
    if (s.has(9, "By Reading"))
        return "rules";
    if (s.has(12, "Code: JaK ZoT"))
        return "credits";
    if (s.has(23, "[DUSiK TRiAL]"))
        return "goodbye";
    if (s.has(13, "SYSTEM MALFUNCTiON"))
        return "malfunction";
    return "?";
}

std::vector<std::string> names(const Outcome& run)
{
    std::vector<std::string> out;
    for (const Screen& s : run.screens)
        out.push_back(screen_name(s));
    return out;
}

// ---- expected layouts ----

// Every cell of a screen: exact glyphs (colour checked where not blank), free areas of the
// drawings that are ours to make (any of some glyphs in some colours), blank everywhere else.
class Layout {
public:
    struct Choice {
        std::string glyphs;
        std::set<int> colours;
    };

    // colours: "12" for the whole text, or "24:10 25-26:2 ..." by column.
    Layout& text(int row, int column, const std::string& bytes, const std::string& colours)
    {
        std::map<int, int> by_column;
        std::istringstream in(colours);
        for (std::string token; in >> token;) {
            const auto colon = token.find(':');
            if (colon == std::string::npos) {
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    by_column[column + static_cast<int>(i)] = std::stoi(token);
                continue;
            }
            const std::string range = token.substr(0, colon);
            const auto dash = range.find('-');
            const int from = std::stoi(range.substr(0, dash));
            const int to = dash == std::string::npos ? from : std::stoi(range.substr(dash + 1));
            for (int c = from; c <= to; ++c)
                by_column[c] = std::stoi(token.substr(colon + 1));
        }
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const int c = column + static_cast<int>(i);
            const auto ch = static_cast<uint8_t>(bytes[i]);
            const auto it = by_column.find(c);
            EXPECT_TRUE(ch == ' ' || it != by_column.end()) << "no colour given for row " << row << " column " << c;
            cell(row, c) = Expect{ch, {Choice{std::string(1, static_cast<char>(ch)), {it == by_column.end() ? -1 : it->second}}}, false};
        }
        return *this;
    }
    Layout& run(int row, int from, int to, uint8_t glyph, const std::string& colours)
    {
        return text(row, from, std::string(static_cast<std::size_t>(to - from + 1), static_cast<char>(glyph)), colours);
    }
    // A cell that must hold one of the choices; blank allowed only where said.
    Layout& area(int top, int bottom, int left, int right, std::vector<Choice> choices, bool blank_allowed = true)
    {
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c <= right; ++c)
                cell(r, c) = Expect{std::nullopt, choices, blank_allowed};
        return *this;
    }

    void check(const Screen& s) const
    {
        int faults = 0;
        for (int r = 1; r <= 30; ++r) {
            for (int c = 1; c <= 80; ++c) {
                const Expect& e = cells_[static_cast<std::size_t>((r - 1) * 80 + c - 1)];
                const uint8_t got = s.at(r, c);
                bool ok = got == ' ' && e.blank_allowed;
                for (const Choice& choice : e.choices)
                    ok = ok || (choice.glyphs.find(static_cast<char>(got)) != std::string::npos
                                && (got == ' ' || choice.colours.count(-1) || choice.colours.count(s.colour(r, c))));
                if (!ok && ++faults <= 12)
                    ADD_FAILURE() << "row " << r << " column " << c << ": glyph 0x" << std::hex << int{got} << " colour "
                                  << std::dec << s.colour(r, c);
            }
        }
        EXPECT_EQ(faults, 0);
    }

private:
    struct Expect {
        std::optional<uint8_t> exact;
        std::vector<Choice> choices;
        bool blank_allowed = true;
    };
    Expect& cell(int row, int column) { return cells_[static_cast<std::size_t>((row - 1) * 80 + column - 1)]; }
    std::vector<Expect> cells_ = std::vector<Expect>(30 * 80, Expect{std::nullopt, {}, true});
};

std::string repeat(uint8_t glyph, int n) { return std::string(static_cast<std::size_t>(n), static_cast<char>(glyph)); }

// ---- the title ----

// The palette steps the whole run makes, in order: DAC entry and grey level. Colour 12 lives in
// DAC 3Ch, colour 6 in DAC 14h.
std::vector<std::pair<int, int>> title_steps()
{
    std::vector<std::pair<int, int>> steps;
    auto fade = [&](int dac, bool up) {
        for (int i = 0; i < (up ? 64 : 63); ++i)
            steps.emplace_back(dac, up ? i : 63 - i);
    };
    fade(7, false);
    steps.emplace_back(0x3c, 0);
    steps.emplace_back(0x14, 0);
    fade(0, true);
    fade(0, false);
    fade(0x3c, true);
    fade(0x14, true);
    fade(0x14, false);
    fade(0x3c, false);
    fade(0, false);
    return steps;
}

TEST(ReaderRun, PaletteTraceOfTheWholeRunIsTheTitleFadesOneStepPerFrame)
{
    const Outcome run = run_reader("Space Esc Enter");
    ASSERT_EQ(run.status, 25);
    std::vector<std::pair<int, int>> steps;
    std::vector<uint64_t> frames, modes_at;
    std::vector<int> modes;
    for (const json& t : run.trace) {
        if (t.contains("mode")) {
            modes.push_back(t["mode"].get<int>());
            modes_at.push_back(steps.size());
            continue;
        }
        const auto rgb = t["rgb"].get<std::vector<int>>();
        EXPECT_TRUE(rgb[0] == rgb[1] && rgb[1] == rgb[2]) << "only grey levels";
        steps.emplace_back(t["dac"].get<int>(), rgb[0]);
        frames.push_back(t["frame"].get<uint64_t>());
        const bool text_mode = modes.empty() || modes.back() == 3;
        EXPECT_EQ(t["line"].get<uint32_t>(),
                  text_mode ? pc::TextModeTiming.vretrace_start_line : pc::GraphicsModeTiming.vretrace_start_line)
            << "each change lands at the start of a vertical retrace";
    }
    EXPECT_EQ(steps, title_steps()) << "nothing after the title touches the palette";
    EXPECT_EQ(modes, (std::vector<int>{0x12, 0x03}));
    ASSERT_EQ(modes_at.size(), 2u);
    EXPECT_EQ(modes_at[0], 63u) << "the prompt darkens before the mode set";
    EXPECT_EQ(modes_at[1], steps.size()) << "the start-up mode comes back at the very end";
    // One step per frame, except across the mode set and the key wait between the fades.
    const std::size_t after_wait = 63 + 2 + 64 + 63 + 64 + 64;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (i == 63)
            continue;
        if (i == after_wait)
            EXPECT_GT(frames[i], frames[i - 1] + 1) << "the title waits for its key here";
        else
            EXPECT_EQ(frames[i], frames[i - 1] + 1) << "step " << i;
    }
}

TEST(ReaderRun, IntroScreenAtItsKeyWait)
{
    const Outcome run = run_reader("Space Esc Enter");
    ASSERT_FALSE(run.screens.empty());
    const Screen& s = run.screens[0];
    const std::string drawing = {char(0xdb), char(0xdc), char(0xdd), char(0xde), char(0xdf), char(0xfe)};
    Layout layout;
    layout.area(8, 24, 16, 66, {{drawing, {12}}})
        .run(14, 8, 12, 0xcd, "12")
        .area(14, 14, 13, 70, {{drawing + "\xc4", {12}}}, false)
        .run(14, 71, 75, 0xcd, "12")
        .text(18, 29, "    JaK ZoT '94 (C)  ", "33:13 34:8 35:13 37:13 38:8 39:13 41-43:12 45:8 46:14 47:8")
        .text(21, 41, "\xfa\xf9\xf8 Lay Thy Finger \xf8\xf9\xfa", "6")
        .text(22, 43, "\xf8\xf9\xfa Upon A Key \xfa\xf9\xf8", "6");
    layout.check(s);
    for (const int row : {8, 24})
        EXPECT_NE(s.line(row), "") << "the drawing spans rows 8 to 24";
    int strokes_left_of_signature = 0;
    for (int c = 24; c <= 28; ++c)
        strokes_left_of_signature += s.at(18, c) != ' ';
    EXPECT_GT(strokes_left_of_signature, 0);
    EXPECT_NE(s.at(18, 50), ' ') << "the drawing goes on from column 50";
    EXPECT_EQ(s.cursor_row(), 25);
    EXPECT_EQ(s.cursor_column(), 1);
    // At the wait: drawing and prompt faded up to white on grey level 1.
    EXPECT_EQ(s.palette(12), (std::vector<int>{63, 63, 63}));
    EXPECT_EQ(s.palette(6), (std::vector<int>{63, 63, 63}));
    EXPECT_EQ(s.palette(0), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(s.palette(13), (std::vector<int>{63, 21, 63}));
    EXPECT_EQ(s.palette(8), (std::vector<int>{21, 21, 21}));
    EXPECT_EQ(s.palette(14), (std::vector<int>{63, 63, 21}));
}

// ---- the menu ----

int side_colour(int column, int row)
{
    const std::map<int, std::pair<std::set<int>, int>> grey = {
        {22, {{14, 15, 17}, 16}}, {24, {{13, 14, 16, 17}, 15}}, {56, {{14, 16, 17}, 15}}, {58, {{13, 15, 16}, 14}}};
    const auto& [light, white] = grey.at(column);
    return row == white ? 15 : light.count(row) ? 7 : 8;
}

Layout menu_layout(int marked)
{
    Layout l;
    const std::string dash = "\xc4";
    l.text(4, 38, "'94", "8")
        .run(5, 17, 63, Lower, "8")
        .run(6, 17, 63, Block, "15")
        .run(7, 17, 63, Upper, "7")
        .text(8, 27, "\xfa  " + dash + " " + dash + dash + " " + dash + dash + dash, "8")
        .text(8, 38, "DUSiK", "38:15 39:7 40:15 41:7 42:15")
        .text(8, 43, dash + dash + dash + " " + dash + dash + " " + dash + "  \xfa", "8")
        .run(9, 23, 57, Lower, "23-29:8 30-36:7 37-44:15 45-51:7 52-57:8")
        .run(10, 25, 55, Lower, "25-30:8 31-37:7 38-45:15 46-52:7 53-55:8")
        .text(11, 24, "\xdb\xdf", "8")
        .text(11, 55, "\xdf\xdb", "8")
        .text(20, 24, "\xdf\xdb" + repeat(Lower, 29) + "\xdb\xdf", "24-28:8 29-35:7 36-44:15 45-50:7 51-56:8")
        .text(21, 22, "\xdf" + repeat(Lower, 35) + "\xdf", "22-29:8 30-36:7 37-45:15 46-51:7 52-58:8")
        .run(23, 17, 63, Lower, "7")
        .run(24, 17, 63, Block, "15")
        .run(25, 17, 63, Upper, "8")
        .text(26, 17, "All Crazy Sarcastic 3l33+3 Font on Purpose  `Jz", "8");
    for (int row = 10; row <= 20; ++row)
        for (const int column : {22, 58})
            l.run(row, column, column, Block, std::to_string(side_colour(column, row)));
    for (int row = 12; row <= 19; ++row)
        for (const int column : {24, 56})
            l.run(row, column, column, Block, std::to_string(side_colour(column, row)));
    const char* const labels[] = {"FLiGHT OF ETERNiTY", "EMERGiNG", "RULE OF DUSiK", "CREDiTS", "ABANDON LiFE"};
    for (int i = 0; i < 5; ++i)
        l.text(13 + i, 31, std::string("\xfe ") + labels[i],
               "31:" + std::to_string(i + 1 == marked ? 15 : 8) + " 33-50:" + (i % 2 == 0 ? "13" : "5"));
    return l;
}

TEST(ReaderRun, MenuBackdropAndListWithTheFirstEntryMarked)
{
    const Outcome run = run_reader("Space Down Esc Enter");
    ASSERT_EQ(run.screens.size(), 4u);
    menu_layout(1).check(run.screens[1]);
    menu_layout(2).check(run.screens[2]);
    EXPECT_EQ(run.screens[1].palette(0), (std::vector<int>{1, 1, 1})) << "the background keeps the title's grey level 1";
}

// The user's way through the menu, one name per key wait.
TEST(ReaderRun, MenuFlows)
{
    struct Case {
        const char* name;
        const char* keys;
        std::vector<std::string> screens;
    };
    const Case cases[] = {
        {"Esc shows the malfunction page, a key ends", "Space Esc Enter", {"title", "menu:1", "malfunction"}},
        {"Up wraps to entry 5, Enter leaves", "Space Up Enter x", {"title", "menu:1", "menu:5", "goodbye"}},
        {"Down wraps to 1, Space chooses", "Space Down Down Down Down Down Up Space x",
         {"title", "menu:1", "menu:2", "menu:3", "menu:4", "menu:5", "menu:1", "menu:5", "goodbye"}},
        {"rules, then back with entry 1 marked", "Space Down Down Enter x Esc x",
         {"title", "menu:1", "menu:2", "menu:3", "rules", "menu:1", "malfunction"}},
        {"credits, then back with entry 1 marked", "Space Up Up Enter Esc Esc x",
         {"title", "menu:1", "menu:5", "menu:4", "credits", "menu:1", "malfunction"}},
        {"a letter, digit, Tab and Backspace are dropped", "Space a 1 Tab Backspace Esc x",
         {"title", "menu:1", "menu:1", "menu:1", "menu:1", "menu:1", "malfunction"}},
        {"Left chooses the marked entry", "Space Down Left a b c Esc x",
         {"title", "menu:1", "menu:2", "poem_two:1", "poem_two:2", "poem_two:3", "menu:1", "malfunction"}},
        {"F1 chooses the marked entry", "Space Up F1 x", {"title", "menu:1", "menu:5", "goodbye"}},
        {"an extended key with second code 27 is Esc", "Space Down Alt+] x", {"title", "menu:1", "menu:2", "malfunction"}},
        {"the title's key is discarded", "Down Enter a b c Esc x",
         {"title", "menu:1", "poem_one:1", "poem_one:2", "poem_one:3", "menu:1", "malfunction"}},
        {"an extended title key is discarded whole", "Up Enter a b c Esc x",
         {"title", "menu:1", "poem_one:1", "poem_one:2", "poem_one:3", "menu:1", "malfunction"}},
        {"one key press leaves a poem's last block", "Space Down Enter Esc Enter Space Esc x",
         {"title", "menu:1", "menu:2", "poem_two:1", "poem_two:2", "poem_two:3", "menu:1", "malfunction"}},
        {"an arrow on block 1 brings blocks 2 and 3", "Space Enter Down Esc Esc x",
         {"title", "menu:1", "poem_one:1", "poem_one:3", "menu:1", "malfunction"}},
        {"an arrow on block 2 leaves the poem", "Space Enter a Down Esc x",
         {"title", "menu:1", "poem_one:1", "poem_one:2", "menu:1", "malfunction"}},
        {"an arrow leaving block 3 never moves the mark", "Space Enter a b Down Esc x",
         {"title", "menu:1", "poem_one:1", "poem_one:2", "poem_one:3", "menu:1", "malfunction"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = run_reader(c.keys);
        EXPECT_EQ(run.status, 25) << "the rows of the restored 80x25 mode";
        EXPECT_EQ(names(run), c.screens);
    }
}

TEST(ReaderRun, ADroppedKeyRedrawsNothing)
{
    const Outcome run = run_reader("Space a Esc x");
    ASSERT_EQ(run.screens.size(), 4u);
    EXPECT_EQ(run.screens[1].raw["text"], run.screens[2].raw["text"]);
    EXPECT_EQ(run.screens[1].raw["fg"], run.screens[2].raw["fg"]);
}

// Keys pinned to one frame land at the same hand-over while the menu waits.
TEST(ReaderRun, KeysTypedTogetherInTheMenu)
{
    const Outcome probe = run_reader("Space Esc Enter");
    ASSERT_EQ(names(probe).at(1), "menu:1");
    const uint64_t waiting = probe.screens[1].raw["frame"].get<uint64_t>() + 3;
    struct Case {
        const char* name;
        std::vector<std::string> together;
        std::vector<std::string> screens;
    };
    const Case cases[] = {
        {"the second arrow is discarded after the redraw", {"Down", "Down"},
         {"title", "menu:1", "menu:2", "poem_two:1", "poem_two:2", "poem_two:3", "menu:1", "malfunction"}},
        {"a dropped letter discards nothing", {"a", "Down"},
         {"title", "menu:1", "menu:2", "poem_two:1", "poem_two:2", "poem_two:3", "menu:1", "malfunction"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string keys = "Space wait:10 Enter x y z Esc x";
        for (const std::string& k : c.together)
            keys += " @" + std::to_string(waiting) + ":" + k;
        const Outcome run = run_reader(keys);
        EXPECT_EQ(run.status, 25);
        EXPECT_EQ(names(run), c.screens);
    }
}

// ---- the pages ----

TEST(ReaderRun, RulesPage)
{
    const Outcome run = run_reader("Space Down Down Enter x Esc x");
    ASSERT_EQ(names(run).at(4), "rules");
    const Screen& s = run.screens[4];
    Layout l;
    // Upper bar: light grey over dark grey; lower bar the other way round.
    l.run(6, 6, 6, Lower, "8").run(6, 11, 71, Lower, "7").run(6, 75, 75, Lower, "15");
    l.run(7, 5, 5, Lower, "15").text(7, 10, "\xdf" + repeat(Block, 60) + "\xdc", "15").run(7, 76, 76, Lower, "15");
    l.run(8, 8, 8, Lower, "7").run(8, 11, 71, Upper, "8").run(8, 74, 74, Lower, "7");
    l.text(9, 24, "By Reading  this, you  now  hearbY", "24:10 25-26:2 27-35:8 36:7 37-42:15 43-46:7 47-55:8 56:2 57:10");
    l.text(10, 24, "Agree to follow and obide  by, alL", "24:10 25:2 26-33:8 34-36:7 37-43:15 44-45:7 46-55:8 56:2 57:10");
    l.text(11, 24, "Rules, regulations, and harrasmenT", "24:10 25:2 26-33:8 34-36:7 37-43:15 44-45:7 46-55:8 56:2 57:10");
    l.text(12, 24, "That we feel needed.. Amongst theE", "24:10 25:2 26-33:8 34-36:7 37-42:15 43-45:7 46-55:8 56:2 57:10");
    l.run(13, 6, 6, Lower, "7").run(13, 11, 71, Lower, "8").run(13, 75, 75, Lower, "7");
    l.run(14, 5, 5, Lower, "15").text(14, 10, "\xdc" + repeat(Block, 60) + "\xdc", "15").run(14, 76, 76, Lower, "15");
    l.run(15, 8, 8, Lower, "8").run(15, 11, 71, Upper, "7").run(15, 74, 74, Lower, "8");
    l.text(16, 37, "DUSiK", "37:15 38:7 39:8 40:7 41:15");
    l.text(17, 33, "AMONGST  THEE", "33:10 34-35:2 36-37:10 38-42:15 43-45:2");
    l.text(18, 34, "ONCE A GAiN", "34:1 35:9 36:3 37-41:11 42:3 43:9 44:1");
    l.text(19, 37, "\xfa\xfa\xfa\xfa", "37:8 38-39:15 40:8");
    l.check(s);
    EXPECT_EQ(s.cursor_row(), 20);
    EXPECT_EQ(s.cursor_column(), 1);
}

TEST(ReaderRun, CreditsPage)
{
    const Outcome run = run_reader("Space Up Up Enter x Esc x");
    ASSERT_EQ(names(run).at(4), "credits");
    const Screen& s = run.screens[4];
    const std::set<int> greens = {2, 10};
    const Layout::Choice broken{"\xf9\xfa:", greens};
    const std::string names_colours = "37:15 38:3 39-40:11 41-42:14 43:13 44:8 45-47:13 48:8 49:13";
    Layout l;
    l.area(9, 9, 54, 54, {{"\xfa", greens}}, false)
        .area(10, 10, 32, 32, {{"\xda", greens}}, false)
        .area(10, 10, 33, 47, {{"\xc4", greens}}, false)
        .area(10, 10, 48, 56, {broken})
        .area(11, 12, 32, 32, {{"\xb3", greens}}, false)
        .area(11, 12, 54, 54, {broken}, false)
        .text(12, 37, "Code: JaK ZoT", names_colours)
        .text(13, 37, "Gfx : JaK ZoT", names_colours)
        .area(13, 14, 32, 32, {broken}, false)
        .area(13, 14, 54, 54, {{"\xb3", greens}}, false)
        .area(15, 15, 30, 38, {broken})
        .area(15, 15, 39, 53, {{"\xc4", greens}}, false)
        .area(15, 15, 54, 54, {{"\xd9", greens}}, false)
        .area(16, 16, 32, 32, {{"\xfa", greens}}, false)
        .text(14, 32, ":", "2");  // after the SGR 2 at the end of row 13: still green
    l.check(s);
    EXPECT_EQ(s.cursor_row(), 17);
    EXPECT_EQ(s.cursor_column(), 1);
}

TEST(ReaderRun, GoodbyePage)
{
    const Outcome run = run_reader("Space Up Enter x");
    ASSERT_EQ(names(run).back(), "goodbye");
    const Screen& s = run.screens.back();
    const std::string outline = "\xdb\xdc\xdf\xde", shading = "\xb0\xb1\xb2";
    const std::vector<Layout::Choice> x_left = {{outline, {8, 15}}, {shading, {13}}};
    const std::vector<Layout::Choice> x_right = {{outline, {15, 8}}, {shading, {13}}};
    Layout l;
    for (const auto& [top, bottom] : {std::pair{10, 14}, std::pair{16, 20}}) {
        l.area(top, bottom, 17, 30, x_left);
        l.area(top, bottom, 54, 67, x_right);
    }
    l.area(9, 22, 36, 47, {{outline, {7}}, {shading, {10}}});
    l.text(22, 52, "JaK ZoT", "52:13 53:8 54-56:13 57:8 58:13");
    l.text(23, 49, "[DUSiK TRiAL]", "49:15 50:14 51-53:8 54-56:15 57-59:8 60:14 61:15");
    l.check(s);
    for (const auto& [row, column] : {std::pair{10, 17}, std::pair{15, 36}, std::pair{9, 36}, std::pair{10, 54}}) {
        bool any = false;
        for (int c = column; c < column + 12; ++c)
            any = any || s.at(row, c) != ' ';
        EXPECT_TRUE(any) << "a figure on row " << row << " from column " << column;
    }
    EXPECT_EQ(s.cursor_row(), 24);
}

TEST(ReaderRun, MalfunctionPage)
{
    const Outcome run = run_reader("Space Esc Enter");
    ASSERT_EQ(names(run).at(2), "malfunction");
    const Screen& s = run.screens[2];
    Layout l;
    l.text(13, 33, "SYSTEM MALFUNCTiON", "33:10 34:2 35-48:8 49:2 50:10");
    l.text(14, 36, "Or SomethinG.", "36:10 37-38:2 39-45:8 46:2 47:10 48:15");
    l.check(s);
    EXPECT_EQ(s.cursor_row(), 15);
}

// The blocks as they are cut: first and last byte, line feeds, widths.
TEST(ReaderRun, PoemBlocksAreCutToTheScreen)
{
    struct Case {
        const char* file;
        bool starts_with_lf;
        int lfs;
        bool ends_with_lf;
        std::size_t longest;
    };
    const Case cases[] = {
        {"poem_one_1.txt", true, 29, false, 45}, {"poem_one_2.txt", true, 30, true, 47}, {"poem_one_3.txt", false, 24, true, 46},
        {"poem_two_1.txt", true, 29, false, 43}, {"poem_two_2.txt", true, 29, true, 36}, {"poem_two_3.txt", false, 4, true, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = asset(c.file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.front() == '\n', c.starts_with_lf);
        EXPECT_EQ(text.back() == '\n', c.ends_with_lf);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.lfs);
        std::size_t longest = 0;
        for (const std::string& line : lines_of(text))
            longest = std::max(longest, line.size());
        EXPECT_EQ(longest, c.longest);
        EXPECT_EQ(text.find_first_of("\r\t%\x1b"), std::string::npos);
    }
}

// The screen after each block: which line of which block stands on each row.
TEST(ReaderRun, PoemScreensAfterEachBlock)
{
    const auto one_1 = lines_of(asset("poem_one_1.txt")), one_2 = lines_of(asset("poem_one_2.txt")),
               one_3 = lines_of(asset("poem_one_3.txt")), two_1 = lines_of(asset("poem_two_1.txt")),
               two_2 = lines_of(asset("poem_two_2.txt")), two_3 = lines_of(asset("poem_two_3.txt"));
    // rows[r - 1]: the text of row r
    auto rows_of = [](std::vector<std::pair<const std::vector<std::string>*, std::pair<int, int>>> parts) {
        std::vector<std::string> rows;
        for (const auto& [lines, range] : parts)
            for (int i = range.first; i <= range.second; ++i)
                rows.push_back((*lines)[static_cast<std::size_t>(i)]);
        while (rows.size() < 30)
            rows.push_back("");
        return rows;
    };
    const std::vector<std::vector<std::string>> expected = {
        rows_of({{&one_1, {0, 29}}}),
        rows_of({{&one_2, {1, 29}}}),
        rows_of({{&one_2, {25, 29}}, {&one_3, {0, 23}}}),
        rows_of({{&two_1, {0, 29}}}),
        rows_of({{&two_1, {29, 29}}, {&two_2, {1, 28}}}),
        rows_of({{&two_2, {4, 28}}, {&two_3, {0, 3}}}),
    };
    const Outcome run = run_reader("Space Enter a b c Down Enter a b c Esc x");
    ASSERT_EQ(names(run), (std::vector<std::string>{"title", "menu:1", "poem_one:1", "poem_one:2", "poem_one:3", "menu:1",
                                                    "menu:2", "poem_two:1", "poem_two:2", "poem_two:3", "menu:1", "malfunction"}));
    const std::size_t at[] = {2, 3, 4, 7, 8, 9};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(names(run)[at[i]]);
        const Screen& s = run.screens[at[i]];
        for (int r = 1; r <= 30; ++r) {
            EXPECT_EQ(s.line(r), expected[i][static_cast<std::size_t>(r - 1)]) << "row " << r;
            for (int c = 1; c <= 80; ++c) {
                if (s.at(r, c) != ' ') {
                    EXPECT_EQ(s.colour(r, c), 15) << r << "," << c;
                }
            }
        }
    }
    // The quoted lines, where they stand.
    const Screen& one_end = run.screens[4];
    EXPECT_EQ(run.screens[2].line(5), "\xf9""Flight\xf9of\xf9Integrity\xf9");
    EXPECT_EQ(run.screens[7].line(5), "\xf9""Emerging\xf9");
    EXPECT_EQ(one_end.line(26), "");
    EXPECT_EQ(one_end.line(27), "JaK ZoT '94 (C)");
    EXPECT_EQ(one_end.line(28), "[DUSiK TRiAL]");
    EXPECT_EQ(one_end.line(29), "Enjoy.");
    EXPECT_EQ(run.screens[9].line(28), "");
    EXPECT_EQ(run.screens[9].line(29), "JaK ZoT '94 (C) [DUSiK TRiAL]");
    // What scrolled away: nothing of poem one's first block is left after the first key; poem
    // two keeps its first block's last line on row 1.
    for (int r = 1; r <= 30; ++r)
        for (const std::string& line : one_1) {
            if (!line.empty()) {
                EXPECT_NE(run.screens[3].line(r), line) << r;
            }
        }
    EXPECT_EQ(run.screens[8].line(1), two_1[29]);
}

}  // namespace
