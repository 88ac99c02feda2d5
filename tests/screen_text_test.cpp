// The screen in words: what a screen reader is told of hand-made screens (art, dots, blanks,
// menus and their marks), and of the viewer and the closing screen as they run, with the news
// taken at every wait as the web page takes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/key_player.h"
#include "host/key_script.h"
#include "host/screen_text.h"
#include "outro/outro.h"
#include "reader/reader.h"
#include "tests/support/support.h"

namespace {

using host::MarkedEntry;

// An 80x25 screen from rows of code page 437 bytes, grey on black but for the cells marks
// recolour.
struct Mark {
    int row = -1, col = -1;
    uint8_t fg = 7, bg = 0;
};
pc::Frame screen(const std::vector<std::string>& rows, const std::vector<Mark>& marks = {})
{
    pc::Frame frame;
    frame.rows = 25;
    frame.cols = 80;
    frame.cells.assign(25 * 80, pc::Cell{});
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size() && c < 80; ++c)
            frame.cells[r * 80 + c].ch = static_cast<uint8_t>(rows[r][c]);
    }
    for (const Mark& m : marks) {
        pc::Cell& cell = frame.cells[static_cast<std::size_t>(m.row * 80 + m.col)];
        cell.fg = m.fg;
        cell.bg = m.bg;
    }
    return frame;
}

struct SpokenCase {
    const char* what;
    std::vector<std::string> rows;
    std::vector<std::string> said;
};

TEST(ScreenText, SpeaksTheWordsAndLeavesTheArtOut)
{
    const std::vector<SpokenCase> cases = {
        {"blank rows and trailing blanks go, blanks run together",
         {"", "  Hello    world   ", "", "x"},
         {"Hello world", "x"}},
        {"box drawing and blocks go",
         {"\xc9\xcd\xcd\xbb", "\xba Hi \xba",
          "\xc4\xc4\xc4"
          "DUSiK\xc4\xc4\xc4",
          "\xdb\xdf\xdc\xb0\xb1\xb2"},
         {"Hi", "DUSiK"}},
        {"the square is art", {"      \xfe FLiGHT OF ETERNiTY     \xdb \xdb"}, {"FLiGHT OF ETERNiTY"}},
        {"middle dots part words",
         {"\xf9"
          "Flight\xf9of\xf9Integrity\xf9"},
         {"Flight of Integrity"}},
        {"ornaments alone go, inside words they stay",
         {"\xfa\xf9\xf8 Lay Thy Finger \xf8\xf9\xfa", "\x03 \x03love\x03 \x0e\x0e"},
         {"Lay Thy Finger", "\xe2\x99\xa5love\xe2\x99\xa5"}},
        {"code page 437 letters in UTF-8", {"caf\x82 \xe1"}, {"caf\xc3\xa9 \xc3\x9f"}},
        {"a picture with no words says so", {"\xdc\xdc\xdc", " \xdb\xdb\xdb \xf8"}, {"A picture without words."}},
        {"an empty screen says nothing", {}, {}},
    };
    for (const SpokenCase& c : cases)
        EXPECT_EQ(host::spoken_lines(screen(c.rows)), c.said) << c.what;
}

struct MenuCase {
    const char* what;
    std::vector<std::string> rows;
    std::vector<Mark> colours;
    std::optional<MarkedEntry> marked;
};

TEST(ScreenText, FindsTheMarkedEntryByItsColour)
{
    const std::vector<std::string> menu = {
        "\xdb     \xfe One          \xdb",
        "\xdb     \xfe Two words    \xdb",
        "\xdb     \xfe Three        \xdb",
        "\xdb     \xfe Four         \xdb",
    };
    const auto markers = [](std::vector<uint8_t> fg) {
        std::vector<Mark> marks;
        for (std::size_t i = 0; i < fg.size(); ++i)
            marks.push_back({static_cast<int>(i), 6, fg[i], 0});
        return marks;
    };
    const std::vector<MenuCase> cases = {
        {"one bright marker among grey ones", menu, markers({8, 8, 15, 8}), MarkedEntry{"Three", 3, 4}},
        {"the first", menu, markers({15, 8, 8, 8}), MarkedEntry{"One", 1, 4}},
        {"the last", menu, markers({8, 8, 8, 15}), MarkedEntry{"Four", 4, 4}},
        {"a background of its own marks too, a label of two words", menu, {{1, 6, 7, 1}}, MarkedEntry{"Two words", 2, 4}},
        {"all alike: no mark", menu, markers({8, 8, 8, 8}), std::nullopt},
        {"two odd ones: no mark", menu, markers({15, 8, 15, 8}), std::nullopt},
        {"three colours: no mark", {menu[0], menu[1], menu[2]}, markers({1, 2, 3}), std::nullopt},
        {"two entries are no menu", {menu[0], menu[1]}, markers({15, 8}), std::nullopt},
        {"letters are no markers", {"a One", "a Two", "a Six"}, {{1, 0, 15, 0}}, std::nullopt},
        {"art is no marker", {"\xdb One", "\xdb Two", "\xdb Six"}, {{1, 0, 15, 0}}, std::nullopt},
        {"a marker with no words behind it is no entry",
         {"- One", "- \xdb", "- Six", "- Ten"},
         {{0, 0, 15, 0}},
         std::nullopt},
        {"dashes before words", {"", "  - One", "  - Two", "  - Six"}, {{3, 2, 14, 0}}, MarkedEntry{"Six", 3, 3}},
    };
    for (const MenuCase& c : cases)
        EXPECT_EQ(host::find_marked_entry(screen(c.rows, c.colours)), c.marked) << c.what;
    EXPECT_EQ(host::spoken_entry(MarkedEntry{"RULE OF DUSiK", 3, 5}), "RULE OF DUSiK, 3 of 5");
}

// Types a key script as headless runs do and keeps the news of every wait, as the web page
// takes it; stops when the script runs out.
class NewsHost : public pc::Host {
public:
    explicit NewsHost(const std::string& keys)
        : keys_(std::get<host::KeyScript>(host::parse_key_script(keys)))
    {
    }
    void frame_done(pc::Machine& machine, const pc::Frame& frame) override
    {
        keys_.deliver(machine, frame.number);
        ++frames;
    }
    void idle(pc::Machine& machine, pc::IdleKind /*kind*/) override
    {
        if (auto news = screen_news_.look(machine))
            told.push_back(*news);
        if (!keys_.idle(machine, false))
            throw pc::HostStop{125, "the key script ran out"};
    }
    uint64_t readings() const { return screen_news_.readings(); }
    std::vector<host::ScreenNews::News> told;
    uint64_t frames = 0;

private:
    host::KeyPlayer keys_;
    host::ScreenNews screen_news_;
};

bool says(const host::ScreenNews::News& news, const std::string& line)
{
    return ("\n" + news.spoken + "\n").find("\n" + line + "\n") != std::string::npos;
}

TEST(ScreenText, TheViewerIsToldScreenByScreenAndMarkByMark)
{
    // Title, menu, Down, an ignored key, Up, Up (round to the last), Down, Down, then the three
    // blocks of the second poem.
    NewsHost host("Space Down a Up Up Down Down Enter a a");
    pc::Machine machine(testing_support::vga_font(), host);
    machine.run(&reader::run);
    const auto& told = host.told;
    ASSERT_EQ(told.size(), 10u);
    EXPECT_EQ(host.readings(), 10u) << "the ignored key changed nothing, so nothing was read";

    EXPECT_TRUE(says(told[0], "JaK ZoT '94 (C)")) << told[0].spoken;
    EXPECT_TRUE(says(told[0], "Lay Thy Finger")) << told[0].spoken;
    EXPECT_TRUE(says(told[1], "DUSiK")) << told[1].spoken;
    EXPECT_TRUE(says(told[1], "RULE OF DUSiK")) << told[1].spoken;
    EXPECT_TRUE(told[1].spoken.ends_with("\nFLiGHT OF ETERNiTY, 1 of 5")) << told[1].spoken;
    const std::vector<std::string> moves = {"EMERGiNG, 2 of 5", "FLiGHT OF ETERNiTY, 1 of 5", "ABANDON LiFE, 5 of 5",
                                            "FLiGHT OF ETERNiTY, 1 of 5", "EMERGiNG, 2 of 5"};
    for (std::size_t i = 0; i < moves.size(); ++i) {
        EXPECT_EQ(told[2 + i].spoken, moves[i]);
        EXPECT_EQ(told[2 + i].rows, told[1].rows) << "only the mark's colour changed";
    }
    // A new screen is heard whole, its title first; a screen that scrolled on, from where it was.
    EXPECT_TRUE(told[7].spoken.starts_with("Emerging\nOut of the dark I was folded and kept,\n")) << told[7].spoken;
    EXPECT_TRUE(told[8].spoken.starts_with("It starts as a crack in the shell,\n")) << told[8].spoken;
    EXPECT_EQ(told[9].spoken, "and is waiting to see\nwhat you turn out to be.\nJaK ZoT '94 (C) [DUSiK TRiAL]");
    for (std::size_t i = 7; i < told.size(); ++i)
        EXPECT_EQ(told[i].spoken.find(" of 5"), std::string::npos) << "a poem has no menu";

    for (const auto& news : told) {
        // Nothing from box drawing, blocks, shades or geometric shapes (U+2500-U+25FF: E2 94-97).
        for (std::size_t i = 0; i + 1 < news.spoken.size(); ++i)
            ASSERT_FALSE(news.spoken[i] == '\xe2' && news.spoken[i + 1] >= '\x94' && news.spoken[i + 1] <= '\x97')
                << news.spoken;
        // The rows are the screen's, all of them, every column.
        EXPECT_EQ(std::count(news.rows.begin(), news.rows.end(), '\n'), 29);
    }
}

// outro polls port 60h every frame; its screen is read once, not once a frame. Its pass keeps
// state for the whole process, so this runs in a child, which reports on stderr.
void run_outro_counting_news()
{
    NewsHost host("@300:Esc");
    pc::Machine machine(testing_support::vga_font(), host);
    machine.run(&outro::run);
    std::fprintf(stderr, "frames=%llu readings=%llu told=%zu first=[%s]\n", static_cast<unsigned long long>(host.frames),
                 static_cast<unsigned long long>(host.readings()), host.told.size(),
                 host.told.empty() ? "" : host.told[0].spoken.c_str());
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(ScreenText, TheClosingScreenIsReadOnceThoughItPollsEveryFrame)
{
    EXPECT_EXIT(run_outro_counting_news(), testing::ExitedWithCode(0),
                "frames=30[0-9] readings=1 told=1 first=\\[A picture without words.\\]");
}

}  // namespace
