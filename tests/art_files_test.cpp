// A screen as art files (.ans, .xb, .txt, .html) and as a terminal recording (.cast): how each is
// laid out, on small screens made by hand, and then the files of reader's and outro's own screens
// read by the programs that art archives and players use (ansilove, asciinema in tmux, Chromium).
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "host/art/ansi_file.h"
#include "host/art/html_file.h"
#include "host/art/sauce.h"
#include "host/art/text_file.h"
#include "host/art/xbin_file.h"
#include "host/capture_formats.h"
#include "host/cast/cast_file.h"
#include "host/options.h"
#include "pc/dac.h"
#include "pc/video.h"
#include "tests/support/child_process.h"
#include "tests/support/support.h"

namespace {

using testing_support::read_file;
using testing_support::temp_dir;

// A blank screen of the mode with the standard colours, and a few cells set.
pc::Frame screen(uint8_t mode, int rows = 0)
{
    // With rows left at 0 the mode sets the count, 25 or 30. A count passed in changes only the
    // cell grid: screen(pc::GraphicsMode, 2) has 160 cells but still 640x480 pixels, so such a
    // frame suits only code that works from the cells.
    pc::Frame f;
    f.mode = mode;
    f.rows = rows > 0 ? rows : mode == pc::TextMode ? 25 : 30;
    f.cols = 80;
    f.width = mode == pc::TextMode ? 720 : 640;
    f.height = mode == pc::TextMode ? 400 : 480;
    f.cells.assign(static_cast<std::size_t>(f.rows * f.cols), pc::Cell{0x20, 7, 0});
    // The 16 text colours are not the first 16 DAC entries: 0 to 5 and 7 map to themselves, 6
    // (brown) to 20, and 8 to 15 to 56 to 63, so colour 9 reads entry 57.
    for (std::size_t i = 0; i < 16; ++i)
        f.palette[i] = pc::standard_dac()[i < 8 ? (i == 6 ? 20 : i) : i + 48];
    // Each scan line gets its own copy of the palette, so a test that later changes f.palette
    // leaves these at the standard colours.
    f.line_palette.assign(static_cast<std::size_t>(f.height), f.palette);
    f.pixels.assign(static_cast<std::size_t>(f.width * f.height), 0);
    return f;
}

// Sets one cell per byte of text, so code page bytes such as 0xdb go in unchanged. The index is
// linear and unchecked: text running past column 79 continues on the next row, and the caller must
// keep it inside the grid.
void put(pc::Frame& f, int row, int col, std::string_view text, uint8_t fg, uint8_t bg)
{
    for (const char c : text)
        f.cells[static_cast<std::size_t>(row * f.cols + col++)] = pc::Cell{static_cast<uint8_t>(c), fg, bg};
}

// The record's fields as plain values. Strings come without their padding, except the date, which
// is kept as its eight characters.
struct SauceFields {
    std::string title, author, group, date, font;
    uint32_t file_size = 0;
    int data_type = 0, file_type = 0, tinfo1 = 0, tinfo2 = 0, flags = 0;
};

// The record at the end of a file, read by the layout alone; the EOF byte must stand before it.
std::optional<SauceFields> read_sauce(const std::string& file)
{
    // The tail is 129 bytes, the EOF byte and then the 128-byte record. The size is tested first
    // because the subtractions after it would wrap round on a shorter file.
    if (file.size() < 129 || file[file.size() - 129] != '\x1a' || file.compare(file.size() - 128, 7, "SAUCE00") != 0)
        return std::nullopt;
    const std::string r = file.substr(file.size() - 128);
    // The cast to uint8_t comes before the widening to int, so that a byte above 0x7f does not
    // turn negative and spoil the shifts below.
    const auto u8 = [&](std::size_t at) { return static_cast<int>(static_cast<uint8_t>(r[at])); };
    // Padding may be spaces or zero bytes; both are cut from the end, so an all-padding field
    // becomes an empty string.
    const auto trimmed = [&](std::size_t at, std::size_t n) {
        std::string s = r.substr(at, n);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
            s.pop_back();
        return s;
    };
    // Filled in the order the struct declares its members: title, author, group, date, font.
    // Reordering the members would silently put the strings in the wrong fields.
    SauceFields s{trimmed(7, 35), trimmed(42, 20), trimmed(62, 20), r.substr(82, 8), trimmed(106, 22)};
    // Numbers are stored low byte first: a width of 80 is the bytes 0x50 0x00.
    s.file_size = static_cast<uint32_t>(u8(90) | u8(91) << 8 | u8(92) << 16 | u8(93) << 24);
    s.data_type = u8(94);
    s.file_type = u8(95);
    s.tinfo1 = u8(96) | u8(97) << 8;
    s.tinfo2 = u8(98) | u8(99) << 8;
    s.flags = u8(105);
    return s;
}

// The part of an ANSI file before its EOF byte.
std::string ansi_body(const std::string& file)
{
    // Drops exactly the 129 bytes read_sauce checks, so the escape sequences can be compared
    // whole. It does not look for the record itself, so it needs a file that has one.
    return file.substr(0, file.size() - 129);
}

TEST(ArtSauce, NamesTheReleaseAndTheModesLettersAndAspect)
{
    struct Case {
        uint8_t mode;
        int rows;
        int flags;
    };
    // Bit 0 of the flags is iCE colours, bits 1 and 2 the letter spacing, bits 3 and 4 the aspect.
    // Text mode is 720/80 = 9 dots per letter on non-square pixels, hence 10 and 01; graphics mode
    // is 640/80 = 8 dots on square ones, hence 01 and 10.
    for (const Case c : {Case{pc::TextMode, 25, 0b01100}, Case{pc::GraphicsMode, 30, 0b10010}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        pc::Frame f = screen(c.mode);
        put(f, 0, 0, "x", 15, 0);
        const std::string file = host::art::ansi_file(f);
        const auto s = read_sauce(file);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->title, "DUSiK TRiAL");
        EXPECT_EQ(s->author, "JaK ZoT");
        EXPECT_EQ(s->group, "DUSiK");
        EXPECT_EQ(s->date, "19940101");
        // The size in the record counts the art alone, without the EOF byte or the record.
        EXPECT_EQ(s->file_size, file.size() - 129);
        EXPECT_EQ(s->data_type, 1);
        EXPECT_EQ(s->file_type, 1);
        EXPECT_EQ(s->tinfo1, 80);
        EXPECT_EQ(s->tinfo2, c.rows);
        EXPECT_EQ(s->flags, c.flags);
        EXPECT_EQ(s->font, "IBM VGA");

        const std::string xb = host::art::xbin_file(f, testing_support::vga_font());
        const auto x = read_sauce(xb);
        ASSERT_TRUE(x);
        // The same frame as an XBin has another data type, and its flags and font name stay empty,
        // since the file carries its own font and blink setting.
        EXPECT_EQ(x->data_type, 6);
        EXPECT_EQ(x->file_type, 0);
        EXPECT_EQ(x->flags, 0);
        EXPECT_EQ(x->font, "");
        EXPECT_EQ(x->file_size, xb.size() - 129);
        EXPECT_EQ(x->tinfo2, c.rows);
    }
}

TEST(ArtAnsi, ColoursAsSgrBrightBackgroundsAsIceAndRowsAsViewersWrapThem)
{
    struct Case {
        const char* what;
        std::function<void(pc::Frame&)> draw;
        std::string body;
        bool ice;
    };
    // A viewer wraps by itself after column 80, so a line break after a full row would show as an
    // extra empty row.
    const std::string full_row(80, 'W');
    // Screen colours have blue in bit 0 and red in bit 2, while SGR has them the other way round.
    // Foreground 12 is 8 + 4, bright red, so it becomes bold and 31; background 6 becomes 43.
    const Case cases[] = {
        {"bright foreground is bold; trailing blanks left out", [](pc::Frame& f) { put(f, 0, 2, "Hi", 12, 0); },
         "\x1b[0m  \x1b[1;31mHi\r\n\x1b[0m", false},
        {"bright background is blink, flagged iCE; back to dark resets",
         [](pc::Frame& f) {
             // Background 9 is 8 + 1: blink stands for the bright bit and 44 for blue. The next
             // cell has the same hues without blink, so the attributes are reset with 0 and both
             // colours sent again.
             put(f, 0, 0, "A", 1, 9);
             put(f, 0, 1, "B", 1, 1);
         },
         "\x1b[0m\x1b[5;34;44mA\x1b[0;34;44mB\r\n\x1b[0m", true},
        {"a blank keeps the foreground; a coloured blank at the end is kept",
         [](pc::Frame& f) {
             // The blank's foreground 5 cannot be seen, so no code is sent for it; only the
             // background changes. That background is also why this blank is not trimmed from the
             // end of the row.
             put(f, 0, 0, "a", 2, 0);
             put(f, 0, 1, " ", 5, 6);
         },
         "\x1b[0m\x1b[32ma\x1b[43m \r\n\x1b[0m", false},
        {"bytes viewers act on become blanks", [](pc::Frame& f) { put(f, 0, 0, "\x1b\x1a\n\rZ", 7, 0); },
         "\x1b[0m    Z\r\n\x1b[0m", false},
        {"a full row ends without a line break", [&](pc::Frame& f) { put(f, 0, 0, full_row, 7, 0); },
         "\x1b[0m" + full_row + "\x1b[0m", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second row stays blank in each case, so the exact comparison also shows that blank
        // rows at the end write nothing.
        pc::Frame f = screen(pc::GraphicsMode, 2);
        c.draw(f);
        const std::string file = host::art::ansi_file(f);
        EXPECT_EQ(ansi_body(file), c.body);
        ASSERT_TRUE(read_sauce(file));
        EXPECT_EQ(read_sauce(file)->flags & 1, c.ice ? 1 : 0);
    }
}

TEST(ArtXbin, CarriesThePaletteTheFontAndEveryCell)
{
    pc::Frame f = screen(pc::GraphicsMode);
    // A value unlike the standard black, so the palette in the file can only match if it was taken
    // from the frame.
    f.palette[0] = pc::Rgb6{1, 1, 1};
    // The last cell of the screen, so its two bytes must be the last ones before the SAUCE tail.
    put(f, 29, 79, "\xdb", 14, 9);
    const pc::Font& font = testing_support::vga_font();
    const std::string xb = host::art::xbin_file(f, font);
    // Header, 16 palette entries of 3 bytes, 256 glyphs of 16 lines, two bytes per cell, and the
    // tail: 9084 bytes in all. Cells are stored uncompressed, which is what lets them be found by
    // offset below.
    ASSERT_EQ(xb.size(), 11u + 48 + 256 * 16 + 80 * 30 * 2 + 129);
    EXPECT_EQ(xb.substr(0, 5), "XBIN\x1a");
    // Width and height are low byte first, and 0x0b sets bits 0, 1 and 3. The length 6 is given
    // because the literal holds zero bytes, which would otherwise end the string early.
    EXPECT_EQ(xb.substr(5, 6), std::string("\x50\x00\x1e\x00\x10\x0b", 6)) << "80x30, 16 lines, palette+font+non-blink";
    EXPECT_EQ(xb.substr(11, 3), std::string("\x01\x01\x01", 3));
    // Palette levels stay in the DAC's six bits, 0 to 63, and are not scaled to 255: yellow is 63,
    // 63, 21.
    EXPECT_EQ(xb.substr(11 + 14 * 3, 3), "\x3f\x3f\x15");
    EXPECT_EQ(xb.substr(59 + 0x41 * 16, 16), std::string(font.glyphs[0x41].begin(), font.glyphs[0x41].end()));
    // The character comes first, then the attribute with the background in the high half: 9 and 14
    // make 0x9e. As blinking is off, the top bit is free to mean a bright background.
    EXPECT_EQ(xb.substr(59 + 4096 + (29 * 80 + 79) * 2, 2), "\xdb\x9e");
}

TEST(ArtText, HtmlHoldsTheTextRowsEscapedInTheScreensColours)
{
    pc::Frame f = screen(pc::TextMode);
    put(f, 0, 0, "<a&b>", 14, 1);
    // Cell 80 is row 1, column 0.
    f.cells[80] = pc::Cell{0xdb, 4, 0};
    f.palette[4] = pc::Rgb6{63, 0, 0};
    const std::string txt = host::art::text_file(f);
    // The blank after the text shows that rows keep their trailing blanks, unlike those of the
    // ANSI file.
    EXPECT_EQ(txt.substr(0, 6), "<a&b> ");
    EXPECT_EQ(std::count(txt.begin(), txt.end(), '\n'), 25);
    // Row 0 is 80 one-byte characters and a line break, so row 1 starts at byte 81; the full block
    // takes three bytes in UTF-8.
    EXPECT_EQ(txt.substr(81, 3), "\u2588");
    const std::string html = host::art::html_file(f);
    EXPECT_NE(html.find("<pre><span class=\"f14 b1\">&lt;a&amp;b&gt;</span>"), std::string::npos) << html;
    // Here levels are scaled to eight bits: 63 becomes ff.
    EXPECT_NE(html.find(".f4 { color: #ff0000; }"), std::string::npos);
    // The 79 blanks have foreground 7, not 4, but share background 0, and a blank shows nothing of
    // its foreground, so no new span is opened for them.
    EXPECT_NE(html.find("\n<span class=\"f4 b0\">\u2588" + std::string(79, ' ') + "</span>\n"), std::string::npos)
        << "blanks join the run before them";
    EXPECT_EQ(html.find("src="), std::string::npos) << "nothing loaded from elsewhere";
}

TEST(CaptureFormats, ListsAreCheckedAndKeptInTheTablesOrder)
{
    struct Case {
        const char* list;
        std::vector<std::string> names;
        const char* error;
    };
    // An empty error marks a list that must parse. The second case has both rules at once: the
    // names come back in the table's order, and the repeated xb only once.
    const Case cases[] = {
        {"png,json", {"png", "json"}, ""},
        {"xb,ans,png,xb", {"png", "ans", "xb"}, ""},
        {"html", {"html"}, ""},
        {"png,,json", {}, "empty item in 'png,,json'"},
        {"", {}, "empty item in ''"},
        {"gif", {}, "expected png, json, ans, xb, txt, html; got 'gif'"},
        {"PNG", {}, "expected png, json, ans, xb, txt, html; got 'PNG'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        const auto parsed = host::parse_capture_formats(c.list);
        if (*c.error) {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_EQ(std::get<std::string>(parsed), c.error);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(parsed));
            EXPECT_EQ(std::get<std::vector<std::string>>(parsed), c.names);
        }
    }
    for (const host::CaptureFormat& f : host::CaptureFormats)
        EXPECT_NE(host::capture_formats_help().find(std::string(f.name) + " ("), std::string::npos) << f.name;
}

TEST(CastEncoder, EventsOnlyForChangesAndAHeaderThatParses)
{
    host::cast::CastEncoder encoder(host::terminal::ColourDepth::TrueColour);
    pc::Frame f = screen(pc::TextMode);
    // A quote and a backslash on the screen must be escaped in the event, or the JSON parser below
    // would throw.
    put(f, 0, 0, "\"\\", 15, 0);
    const auto first = nlohmann::json::parse(encoder.event(0, f));
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], 0.0);
    EXPECT_EQ(first[1], "o");
    EXPECT_NE(first[2].get<std::string>().find("\x1b[2J"), std::string::npos) << "the first event draws everything";
    // The encoder remembers the screen it last sent, so the order of these calls matters: the same
    // frame again yields an empty string, and a changed one an event without the clear.
    EXPECT_EQ(encoder.event(14'000'000, f), "") << "nothing changed, nothing sent";
    put(f, 1, 0, "x", 15, 0);
    const auto second = nlohmann::json::parse(encoder.event(28'571'428, f));
    // Times go in as nanoseconds and come out as seconds with six decimals: 28,571,428 ns is
    // 0.028571.
    EXPECT_DOUBLE_EQ(second[0].get<double>(), 0.028571);
    EXPECT_EQ(second[2].get<std::string>().find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(encoder.width(), 80);
    EXPECT_EQ(encoder.height(), 25);
    const auto header = nlohmann::json::parse(host::cast::cast_header(80, 30, 1700000000, "a \"b\""));
    EXPECT_EQ(header["version"], 2);
    EXPECT_EQ(header["width"], 80);
    EXPECT_EQ(header["height"], 30);
    EXPECT_EQ(header["title"], "a \"b\"");
    // Only the last extension counts, in either case; a dot in a directory name does not matter,
    // and a bare "cast" has no extension.
    EXPECT_TRUE(host::is_cast_file("dir.x/F.CAST"));
    EXPECT_FALSE(host::is_cast_file("cast"));
    EXPECT_FALSE(host::is_cast_file("a.cast.mkv"));
}

TEST(ArtRuns, RefusalsAndFailuresSayWhatAndTheFilesOfEarlierRunsGo)
{
    const std::string dir = temp_dir("art-runs");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {{"--capture", dir + "/c", "--capture-format=png,gif"},
         64,
         "reader: --capture-format: expected png, json, ans, xb, txt, html; got 'gif'\n"},
        {{"--capture", dir + "/c", "--capture-format=png,,ans"}, 64, "reader: --capture-format: empty item in 'png,,ans'\n"},
        {{"--record", dir + "/x.ans"}, 73, ".gif, .cast (asciicast)\n"},
        {{"--record", dir + "/missing/x.cast"}, 73, "reader: cannot record to "},
        {{"--record", dir + "/none.cast", "--record-frames", "900000-900001", "--max-frames", "5"},
         124,
         "reader: nothing recorded: no frame of --record-frames was shown; "},
        {{"--trace", dir + "/c/0001.xb", "--capture", dir + "/c"}, 64, "is one of the files --capture"},
    };
    // Each message is looked for as a part of the error output, so the cases give only the stretch
    // that tells one failure from another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args{"--display=headless", "--keys", "Space"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = testing_support::run_binary("reader", args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/none.cast"));
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos) << entry.path();

    // A run that captures in some formats leaves none of an earlier run's, of any format.
    const std::string shots = dir + "/shots";
    std::filesystem::create_directory(shots);
    // The first three have the form of captures, four digits and a known extension, and must go
    // even where the new run does not write their format. The last two do not have that form and
    // must stay.
    for (const char* name : {"0001.ans", "0007.html", "0002.txt", "keep.ans", "01.xb"})
        std::ofstream(shots + "/" + name) << "old";
    const auto r = testing_support::run_binary("reader",
                                               {"--display=headless", "--capture", shots, "--capture-format=xb,txt",
                                                "--capture-at", "exit", "--max-frames", "3"});
    EXPECT_EQ(r.status, 124) << r.err;
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(shots))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"0001.txt", "0001.xb", "01.xb", "keep.ans"}));
}

TEST(ArtRuns, ACastNeedsNoRecorderAndAKilledOneLeavesAPartialFileThatPlays)
{
    const std::string dir = temp_dir("art-cast-runs");
    // A program with no recorder module beside it writes a .cast all the same.
    std::filesystem::copy_file(std::string(TEST_BIN_DIR) + "/reader", dir + "/reader");
    // The two runs differ only in the extension: the program writes .cast by itself, while .mkv
    // needs the module that was not copied along.
    for (const auto& [name, status, said] :
         {std::tuple{"alone.cast", 124, "reader: recorded "},
          std::tuple{"alone.mkv", 72, "reader: --record: the recorder is not installed"}}) {
        const pid_t run = testing_support::spawn({dir + "/reader", "--display=headless", "--max-frames", "5", "--record",
                                                  dir + "/" + name},
                                                 {}, "", dir + "/err");
        EXPECT_EQ(testing_support::wait_status_within(run, 60), status);
        const std::string err = read_file(dir + "/err");
        EXPECT_NE(err.find(said), std::string::npos) << err;
    }
    EXPECT_TRUE(std::filesystem::exists(dir + "/alone.cast"));

    // Killed while it records: the file has its partial name from the first change of the screen
    // on, and plays up to what was written.
    const pid_t pid = testing_support::spawn({std::string(TEST_BIN_DIR) + "/reader", "--display=headless", "--realtime",
                                              "--keys", "wait:100000 Esc", "--record", dir + "/run.cast"},
                                             {}, "", "");
    // This must stop the test before kill() below, where a pid of 0 or -1 would signal the whole
    // process group or every process it may reach.
    ASSERT_GT(pid, 0);
    // Reads the directory anew on each call, as the rest of the partial name is not known
    // beforehand.
    const auto partials = [&dir] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().filename().string().starts_with("run.partial-"))
                names.push_back(entry.path().string());
        return names;
    };
    // The pauses double from 1 to 2048 ms, so the wait ends after about four seconds at most, and
    // much sooner once the file is there.
    for (int pause_ms = 1; partials().empty() && pause_ms < 4000; pause_ms *= 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    // SIGKILL cannot be caught, so the program has no chance to give the file its final name or
    // remove it.
    kill(pid, SIGKILL);
    // The status follows the shell's convention, 128 + 9 = 137. It also shows that the run was
    // still going and had not ended by itself.
    EXPECT_EQ(testing_support::wait_status(pid), 128 + SIGKILL);
    EXPECT_FALSE(std::filesystem::exists(dir + "/run.cast"));
    const std::vector<std::string> partial = partials();
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_TRUE(partial[0].ends_with(".cast")) << partial[0];
    std::istringstream lines(read_file(partial[0]));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(nlohmann::json::parse(line)["width"], 80);
    int events = 0;
    // A line that the kill cut short has no line break, so getline reaches the end of the file
    // while reading it. Such a line is left out, because parsing half an event would throw.
    while (std::getline(lines, line) && !lines.eof()) {
        EXPECT_EQ(nlohmann::json::parse(line)[1], "o");
        ++events;
    }
    EXPECT_GE(events, 1) << "the first screen is there";
}

}  // namespace
