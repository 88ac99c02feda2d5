// The viewer as a user meets it: headless runs of the built program, read back from its idle
// captures (the screen at each key wait) and its palette trace. Here, which screen follows which
// key and how the palette steps; what each screen holds, cell by cell, is in golden_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pc/cp437.h"
#include "pc/vga_timing.h"
#include "tests/support/support.h"

namespace {

using nlohmann::json;

// The glyph in front of each menu entry; menu_mark looks for it in white.
constexpr uint8_t Square = 0xfe;

// One screen of a capture: code page 437 cells and their colours, (row, column) from 1.
struct Screen {
    // The rows of ch hold one byte per cell, those of fg one hexadecimal digit per cell. The
    // capture is kept whole in raw for tests that compare or read other parts of it.
    std::vector<std::vector<uint8_t>> ch;
    std::vector<std::string> fg;
    json raw;

    explicit Screen(const json& capture)
        : raw(capture)
    {
        // Turns the code page table round, once for all screens. Counting down from 255 lets the
        // lowest byte win wherever two bytes show the same character.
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
                // The lead byte gives the length of a UTF-8 sequence. The text is taken to be well
                // formed: continuation bytes are not checked.
                const int n = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
                // The mask keeps the payload bits of the lead byte. For E2 96 A0, n is 3 and the
                // mask 0x0f leaves 2; adding 0x16 and then 0x20, six bits at a time, gives 0x25A0,
                // the square that is byte 0xfe.
                char32_t cp = n == 1 ? lead : lead & (0x3f >> (n - 1));
                for (int k = 1; k < n; ++k)
                    cp = cp << 6 | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3f);
                // A character outside the code page makes at() throw, so it cannot pass as some
                // other glyph.
                cells.push_back(to_cp437.at(cp));
                i += static_cast<std::size_t>(n);
            }
            ch.push_back(cells);
        }
        for (const auto& row : capture["fg"])
            fg.push_back(row.get<std::string>());
    }
    // Takes positions from 1 and does not check them: row and column must lie on the captured
    // screen.
    uint8_t at(int row, int column) const
    {
        return ch[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
    }
    int colour(int row, int column) const
    {
        // The digit is put in a string of its own because stoi reads as many digits as it finds; f
        // gives 15.
        return std::stoi(std::string(1, fg[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)]),
                         nullptr, 16);
    }
    // Row text without trailing blanks, as bytes.
    std::string line(int row) const
    {
        const auto& r = ch[static_cast<std::size_t>(row - 1)];
        std::string s(r.begin(), r.end());
        // In a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the result is
        // an empty string.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    bool has(int row, const std::string& text) const { return line(row).find(text) != std::string::npos; }
};

// The status stays -1 until the program's own status is stored.
struct Outcome {
    int status = -1;
    std::vector<Screen> screens;  // one per key wait, in order
    std::vector<json> trace;
};

// Runs the program once with the given key script and loads all it wrote into memory. Nothing is
// checked here, so callers look at the status themselves.
Outcome run_reader(const std::string& keys)
{
    const std::string dir = testing_support::temp_dir("reader");
    const auto result = testing_support::run_binary("reader", {"--display=headless", "--keys", keys, "--capture", dir,
                                                               "--capture-at", "idle", "--trace", dir + "/trace"});
    Outcome run;
    run.status = result.status;
    // Captures are numbered from 0001 without gaps, so the first missing number ends the list.
    for (int i = 1;; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "/%04d.json", i);
        if (!std::filesystem::exists(dir + name))
            break;
        run.screens.emplace_back(json::parse(testing_support::read_file(dir + name)));
    }
    // The trace holds one JSON object per line, in the order the events happened.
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

// The text after the last line feed is always added, even when empty: "\nab\n" gives "", "ab" and
// "". So back() is the last line of text only if the file does not end with a line feed.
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
    // Collects every entry marked in white, not just the first. No mark gives "menu:" and two give
    // a name such as "menu:13", and neither matches an expected screen.
    std::string mark;
    for (int entry = 1; entry <= 5; ++entry)
        if (s.at(12 + entry, 31) == Square && s.colour(12 + entry, 31) == 15)
            mark += std::to_string(entry);
    return mark;
}

// Names a screen by one telling row, and the first match wins. Poem blocks are told apart by how
// far the text has scrolled, so these rows depend on the number of line feeds in the files.
std::string screen_name(const Screen& s)
{
    static const std::vector<std::string> poem_one_2 = lines_of(asset("poem_one_2.txt"));
    static const std::vector<std::string> poem_two_1 = lines_of(asset("poem_two_1.txt"));
    if (s.has(21, "Lay Thy Finger"))
        return "title";
    if (s.has(26, "All Crazy Sarcastic"))
        return "menu:" + menu_mark(s);
    // The literal is split after \xf9 because a hexadecimal escape takes in every hex digit that
    // follows, and the F of Flight is one. The same goes for the E of Emerging below.
    if (s.line(5)
        == "\xf9"
           "Flight\xf9of\xf9Integrity\xf9")
        return "poem_one:1";
    if (s.line(27) == "JaK ZoT '94 (C)")
        return "poem_one:3";
    // The file opens with a line feed, so element 0 is empty. Finding element 1 in row 1 means
    // that the empty line has scrolled off.
    if (s.line(1) == poem_one_2[1])
        return "poem_one:2";
    if (s.line(5)
        == "\xf9"
           "Emerging\xf9")
        return "poem_two:1";
    if (s.line(29) == "JaK ZoT '94 (C) [DUSiK TRiAL]")
        return "poem_two:3";
    // Block 1 does not end with a line feed, so back() is its last line, on row 30. The 29 line
    // feeds of block 2 lift it to row 1.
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
    // An unknown screen gets a name that no test expects, so it shows up as a difference in the
    // list.
    return "?";
}

std::vector<std::string> names(const Outcome& run)
{
    std::vector<std::string> out;
    for (const Screen& s : run.screens)
        out.push_back(screen_name(s));
    return out;
}

// ---- the title ----

// The palette steps the whole run makes, in order: DAC entry and grey level. Colour 12 lives in
// DAC 3Ch, colour 6 in DAC 14h.
std::vector<std::pair<int, int>> title_steps()
{
    std::vector<std::pair<int, int>> steps;
    auto fade = [&](int dac, bool up) {
        // Up runs from 0 to 63 in 64 steps, down from 63 to 1 in 63: a fade-out stops at level 1
        // and never writes 0.
        for (int i = 0; i < (up ? 64 : 63); ++i)
            steps.emplace_back(dac, up ? i : 63 - i);
    };
    fade(7, false);
    // Right after the mode set both colours go to black in one step each, and stay there until
    // their own fades, once the background has risen and fallen.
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
    // The trace mixes mode changes and DAC writes. For a mode change the number of steps so far is
    // kept, which places it between two palette steps.
    for (const json& t : run.trace) {
        if (t.contains("mode")) {
            modes.push_back(t["mode"].get<int>());
            modes_at.push_back(steps.size());
            continue;
        }
        // The steps are compared by one number, which stands for the colour only if all three
        // components are equal.
        const auto rgb = t["rgb"].get<std::vector<int>>();
        EXPECT_TRUE(rgb[0] == rgb[1] && rgb[1] == rgb[2]) << "only grey levels";
        steps.emplace_back(t["dac"].get<int>(), rgb[0]);
        frames.push_back(t["frame"].get<uint64_t>());
        // Until the first mode change is seen the machine is in its start-up text mode, whose
        // retrace begins on a different line from that of the graphics mode.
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
    // Step 63 is the first after the mode set, and its distance is left unchecked. Step 320 is the
    // first after the key wait and must come more than one frame later; all others follow
    // directly.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (i == 63)
            continue;
        if (i == after_wait)
            EXPECT_GT(frames[i], frames[i - 1] + 1) << "the title waits for its key here";
        else
            EXPECT_EQ(frames[i], frames[i - 1] + 1) << "step " << i;
    }
}

// ---- the menu ----

// The user's way through the menu, one name per key wait.
TEST(ReaderRun, MenuFlows)
{
    struct Case {
        const char* name;
        const char* keys;
        std::vector<std::string> screens;
    };
    // Outside the menu, a page is left by one code, and an extended key has two. An arrow on poem
    // block 1 ends that block with its 0 and block 2 with its scan code, so block 2 never waits
    // and is not captured. On block 3 the scan code is left over when the menu is drawn, and is
    // discarded there, so the mark stays on entry 1.
    const Case cases[] = {
        {"Esc shows the malfunction page, a key ends", "Space Esc Enter", {"title", "menu:1", "malfunction"}},
        {"Up wraps to entry 5, Enter leaves", "Space Up Enter x", {"title", "menu:1", "menu:5", "goodbye"}},
        {"Down wraps to 1, Space chooses",
         "Space Down Down Down Down Down Up Space x",
         {"title", "menu:1", "menu:2", "menu:3", "menu:4", "menu:5", "menu:1", "menu:5", "goodbye"}},
        {"rules, then back with entry 1 marked",
         "Space Down Down Enter x Esc x",
         {"title", "menu:1", "menu:2", "menu:3", "rules", "menu:1", "malfunction"}},
        {"credits, then back with entry 1 marked",
         "Space Up Up Enter Esc Esc x",
         {"title", "menu:1", "menu:5", "menu:4", "credits", "menu:1", "malfunction"}},
        {"a letter, digit, Tab and Backspace are dropped",
         "Space a 1 Tab Backspace Esc x",
         {"title", "menu:1", "menu:1", "menu:1", "menu:1", "menu:1", "malfunction"}},
        {"Left chooses the marked entry",
         "Space Down Left a b c Esc x",
         {"title", "menu:1", "menu:2", "poem_two:1", "poem_two:2", "poem_two:3", "menu:1", "malfunction"}},
        {"F1 chooses the marked entry", "Space Up F1 x", {"title", "menu:1", "menu:5", "goodbye"}},
        {"an extended key with second code 27 is Esc", "Space Down Alt+] x", {"title", "menu:1", "menu:2", "malfunction"}},
        {"the title's key is discarded",
         "Down Enter a b c Esc x",
         {"title", "menu:1", "poem_one:1", "poem_one:2", "poem_one:3", "menu:1", "malfunction"}},
        {"an extended title key is discarded whole",
         "Up Enter a b c Esc x",
         {"title", "menu:1", "poem_one:1", "poem_one:2", "poem_one:3", "menu:1", "malfunction"}},
        {"one key press leaves a poem's last block",
         "Space Down Enter Esc Enter Space Esc x",
         {"title", "menu:1", "menu:2", "poem_two:1", "poem_two:2", "poem_two:3", "menu:1", "malfunction"}},
        {"an arrow on block 1 brings blocks 2 and 3",
         "Space Enter Down Esc Esc x",
         {"title", "menu:1", "poem_one:1", "poem_one:3", "menu:1", "malfunction"}},
        {"an arrow on block 2 leaves the poem",
         "Space Enter a Down Esc x",
         {"title", "menu:1", "poem_one:1", "poem_one:2", "menu:1", "malfunction"}},
        {"an arrow leaving block 3 never moves the mark",
         "Space Enter a b Down Esc x",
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
    // The next lines read screens 1 and 2, the menu before and after the dropped key, so the count
    // has to hold first.
    ASSERT_EQ(run.screens.size(), 4u);
    EXPECT_EQ(run.screens[1].raw["text"], run.screens[2].raw["text"]);
    EXPECT_EQ(run.screens[1].raw["fg"], run.screens[2].raw["fg"]);
}

// Keys pinned to one frame land at the same hand-over while the menu waits.
TEST(ReaderRun, KeysTypedTogetherInTheMenu)
{
    const Outcome probe = run_reader("Space Esc Enter");
    ASSERT_EQ(names(probe).at(1), "menu:1");
    // The probe run finds the frame of the menu's first wait. Three frames later the real run is
    // still in that wait, as both runs start with the same key and reach the menu at the same
    // frame.
    const uint64_t waiting = probe.screens[1].raw["frame"].get<uint64_t>() + 3;
    struct Case {
        const char* name;
        std::vector<std::string> together;
        std::vector<std::string> screens;
    };
    // Both cases end on entry 2 but for different reasons. Had the second Down survived the
    // redraw, the mark would be on 3 and Enter would open the rules instead of the poem.
    const Case cases[] = {
        {"the second arrow is discarded after the redraw",
         {"Down", "Down"},
         {"title", "menu:1", "menu:2", "poem_two:1", "poem_two:2", "poem_two:3", "menu:1", "malfunction"}},
        {"a dropped letter discards nothing",
         {"a", "Down"},
         {"title", "menu:1", "menu:2", "poem_two:1", "poem_two:2", "poem_two:3", "menu:1", "malfunction"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string keys = "Space wait:10 Enter x y z Esc x";
        // All keys of a case are pinned to the same frame, ahead of the Enter that follows the
        // wait in the script.
        for (const std::string& k : c.together)
            keys += " @" + std::to_string(waiting) + ":" + k;
        const Outcome run = run_reader(keys);
        EXPECT_EQ(run.status, 25);
        EXPECT_EQ(names(run), c.screens);
    }
}

// ---- the pages ----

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
    // 29 line feeds from row 1 reach row 30 and fill the screen without scrolling, as block 1 of
    // each poem does. The later blocks then scroll by as many rows as they have line feeds.
    const Case cases[] = {
        {"poem_one_1.txt", true, 29, false, 45}, {"poem_one_2.txt", true, 30, true, 47},
        {"poem_one_3.txt", false, 24, true, 46}, {"poem_two_1.txt", true, 29, false, 43},
        {"poem_two_2.txt", true, 29, true, 36},  {"poem_two_3.txt", false, 4, true, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = asset(c.file);
        // front() and back() need at least one character, so an empty file ends the test here.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.front() == '\n', c.starts_with_lf);
        EXPECT_EQ(text.back() == '\n', c.ends_with_lf);
        // One line feed more or less would shift the whole screen by a row, and screen_name would
        // no longer find its rows.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.lfs);
        std::size_t longest = 0;
        // The longest line has 47 bytes, well below 80, so no line wraps and the line feeds alone
        // decide how far the screen scrolls.
        for (const std::string& line : lines_of(text))
            longest = std::max(longest, line.size());
        EXPECT_EQ(longest, c.longest);
        // A carriage return would send the text back to column 1 to overwrite its own row, and an
        // escape byte would start a colour sequence in print_ansi.
        EXPECT_EQ(text.find_first_of("\r\t%\x1b"), std::string::npos);
    }
}

}  // namespace
