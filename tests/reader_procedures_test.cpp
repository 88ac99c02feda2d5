// The title sequence and the list selector, run on a fresh machine with keys typed at chosen
// moments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/keys.h"
#include "reader/console.h"
#include "reader/menu.h"
#include "reader/title.h"
#include "tests/support/support.h"

namespace {

using namespace reader;
using testing_support::TestPc;

// A failed ASSERT returns from this helper only, not from the test that called it, and needs a
// void function. With an unknown name nothing is typed and the test goes on.
void press(pc::Machine& m, const std::string& name)
{
    const auto k = pc::key_by_name(name);
    ASSERT_TRUE(k.has_value()) << name;
    m.key_press(*k);
    m.key_release(*k);
}

// A key typed early must neither shorten the fades nor get lost: every palette step is still made,
// the wait ends without idling, and the key is left for the next reader.
TEST(ReaderTitle, AKeyTypedBeforeTheWaitEndsItAtOnceAndStaysPending)
{
    struct Case {
        const char* name;
        std::size_t after_steps;  // palette steps taken when the key arrives
    };
    // Steps before the wait number 320: the prompt takes 0 to 62, two single steps follow, the
    // background rises in 65 to 128 and falls in 129 to 191, and two colours come up in 192 to
    // 319. With 319 steps made, one is left before the wait.
    const Case cases[] = {
        {"before the program starts", 0}, {"while the prompt darkens", 30},    {"while the background comes up", 100},
        {"while it goes down", 160},      {"while the drawing comes up", 230}, {"at the last step of the prompt", 319},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPc pc;
        bool pressed = false;
        pc.host.on_frame = [&](pc::Machine& m, const pc::Frame&) {
            // Frames are only looked at one by one, so the key goes in at the first frame where at
            // least that many steps are done. The flag keeps it to a single key.
            if (!pressed && pc.host.dac_writes.size() >= c.after_steps) {
                press(m, "k");
                pressed = true;
            }
        };
        // Any idle means the title did wait for a key although one was pending. Throwing ends the
        // run with a reason, which the check of result.end then reports.
        pc.host.on_idle = [](pc::Machine&, pc::IdleKind) { throw pc::HostStop{1, "the title waited"}; };
        int waiting = 0, code = 0;
        const pc::RunResult result = pc.run([&] {
            start_console();
            // This case needs no palette step, so the key is typed directly, before play_title is
            // called.
            if (c.after_steps == 0) {
                press(pc.machine, "k");
                pressed = true;
            }
            play_title();
            // The order matters: key_waiting leaves the key in place, read_key takes it.
            waiting = key_waiting();
            code = read_key();
        });
        // A run that was stopped leaves waiting and code at 0, so the test ends here rather than
        // report those as well.
        ASSERT_EQ(result.end, pc::RunResult::End::Returned) << result.reason;
        EXPECT_EQ(waiting, KeyWaiting);
        EXPECT_EQ(code, 'k');
        const auto& writes = pc.host.dac_writes;
        // 320 steps before the wait and three fades of 63 steps after it make 509.
        ASSERT_EQ(writes.size(), 509u);
        // Step 319 is the last before the wait and 320 the first after it. Neighbouring frames
        // leave no room for a pause.
        EXPECT_EQ(writes[320].frame, writes[319].frame + 1) << "the fade-out follows without a pause";
    }
}

TEST(ReaderTitle, LeavesTheConsoleAsTheMenuExpectsIt)
{
    TestPc pc;
    // A key is typed at every idle, so a second wait would not hang the test but show up in the
    // count of idles.
    pc.host.on_idle = [&](pc::Machine& m, pc::IdleKind) { press(m, "Space"); };
    pc.run([&] {
        start_console();
        play_title();
        EXPECT_EQ(get_text_colour(), 15);
        EXPECT_EQ(get_background(), 0);
        // The title ends on a key without reading it. Whoever runs next has to discard it, as
        // select_from_menu does with keys that are already waiting.
        EXPECT_EQ(key_waiting(), KeyWaiting);
    });
    EXPECT_EQ(pc.host.idles.size(), 1u) << "one wait, and a key ended it";
    EXPECT_EQ(pc.machine.video().mode(), 0x12);
    const pc::Frame f = pc.machine.snapshot();
    const pc::Palette16 standard = [] {
        pc::Palette16 p{};
        const pc::Rgb6 colours[] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
                                    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
        std::copy(std::begin(colours), std::end(colours), p.begin());
        return p;
    }();
    for (std::size_t i = 0; i < 16; ++i) {
        // The fades stop at level 1, not 0, so the three faded colours end as {1, 1, 1}. The
        // background value still reads 0 above because it is kept apart from index 0's colour.
        const bool faded = i == 0 || i == 6 || i == 12;
        EXPECT_EQ(f.palette[i], (faded ? pc::Rgb6{1, 1, 1} : standard[i])) << i;
    }
    // Frame cells count from 0, so this is row 18, column 33 of the screen.
    EXPECT_EQ(f.cell(17, 32).ch, 'J') << "the title is still drawn";
}

// Result and mark are separate because they can differ: Esc gives 0 while the mark stays on the
// entry it had reached.
struct SelectCase {
    const char* name;
    std::vector<std::string> before;              // waiting when the list is drawn
    std::vector<std::vector<std::string>> waits;  // typed together at each key wait
    int count;
    int result;
    int marked;  // entry in white when the selection ends
};

TEST(ReaderMenu, SelectFromMenu)
{
    // After an arrow the list is redrawn and whatever is still waiting is thrown away: with Down
    // and Enter typed together, the mark goes to 2, Enter is lost, and a second wait takes the
    // Space that chooses 2. A letter causes no redraw, so a Down typed behind it still counts. For
    // an extended key that ends the list the second code decides: 27 acts as Esc, others choose
    // the marked entry.
    const SelectCase cases[] = {
        {"Enter chooses", {}, {{"Enter"}}, 5, 1, 1},
        {"Space chooses", {}, {{"Down"}, {"Space"}}, 5, 2, 2},
        {"Esc gives 0 on any entry", {}, {{"Down"}, {"Down"}, {"Esc"}}, 5, 0, 3},
        {"Up on entry 1 wraps to the last", {}, {{"Up"}, {"Enter"}}, 5, 5, 5},
        {"Down on the last wraps to 1", {}, {{"Up"}, {"Down"}, {"Enter"}}, 5, 1, 1},
        {"Left ends, the mark left in place", {}, {{"Down"}, {"Left"}}, 5, 2, 2},
        {"F1 ends", {}, {{"Down"}, {"Down"}, {"F1"}}, 5, 3, 3},
        {"End ends", {}, {{"Up"}, {"End"}}, 5, 5, 5},
        {"second code 27 is Esc", {}, {{"Down"}, {"Alt+]"}}, 5, 0, 2},
        {"ordinary keys are dropped", {}, {{"a"}, {"7"}, {"Tab"}, {"Backspace"}, {"Down"}, {"Enter"}}, 5, 2, 2},
        {"a waiting key is discarded", {"Space"}, {{"Down"}, {"Enter"}}, 5, 2, 2},
        {"a waiting extended key is discarded whole", {"Up"}, {{"Enter"}}, 5, 1, 1},
        {"the second of two arrows is discarded", {}, {{"Down", "Down"}, {"Enter"}}, 5, 2, 2},
        {"Enter behind an arrow is discarded", {}, {{"Down", "Enter"}, {"Space"}}, 5, 2, 2},
        {"a dropped letter discards nothing", {}, {{"a", "Down"}, {"Enter"}}, 5, 2, 2},
        {"a list of three wraps at three", {}, {{"Up"}, {"Enter"}}, 3, 3, 3},
        {"a list of one", {}, {{"Down"}, {"Up"}, {"Enter"}}, 1, 1, 1},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestPc pc;
        std::size_t next = 0;
        // Each key wait gets the next group of keys. When the groups run out the run is stopped
        // with a reason, so a selection that fails to end cannot hang the test.
        pc.host.on_idle = [&](pc::Machine& m, pc::IdleKind) {
            if (next == c.waits.size())
                throw pc::HostStop{1, "the selection is still waiting"};
            for (const std::string& k : c.waits[next])
                press(m, k);
            ++next;
        };
        int result = -1;
        std::size_t writes_before = 0;
        const pc::RunResult run = pc.run([&] {
            start_console();
            set_video_mode(Graphics640x480);
            set_text_colour(11);
            set_background(grey_level(1));
            // Counted after set_background, which makes a palette write of its own. Only writes
            // made by select_from_menu can then change the total.
            writes_before = pc.host.dac_writes.size();
            for (const std::string& k : c.before)
                press(pc.machine, k);
            // The list is drawn from the current text position. Row 13, column 31 is cell (12, 30)
            // in the frame, which counts from 0.
            set_text_position(13, 31);
            result = select_from_menu(menu_labels, c.count);
            EXPECT_EQ(get_text_colour(), 11);
            EXPECT_EQ(get_background(), grey_level(1));
        });
        ASSERT_EQ(run.end, pc::RunResult::End::Returned) << run.reason;
        // Fewer waits than groups would mean the selection ended early, even if its result
        // happened to be right.
        EXPECT_EQ(next, c.waits.size());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(pc.host.dac_writes.size(), writes_before) << "giving back the same background changes no colour";
        const pc::Frame f = pc.machine.snapshot();
        for (int i = 0; i < c.count; ++i) {
            const int row = 12 + i;
            // The mark column holds the same glyph for every entry and only its colour tells them
            // apart: 15 for the marked one, 8 for the rest.
            EXPECT_EQ(f.cell(row, 30), (pc::Cell{0xfe, static_cast<uint8_t>(i + 1 == c.marked ? 15 : 8), 0})) << i;
            EXPECT_EQ(f.cell(row, 31).ch, ' ');
            const std::string label = menu_labels[i];
            // Labels begin two columns after the mark and take turns in colour by position, 13 for
            // entries 1, 3 and 5 and 5 for the others, whether marked or not.
            for (std::size_t k = 0; k < label.size(); ++k)
                EXPECT_EQ(f.cell(row, 32 + static_cast<int>(k)),
                          (pc::Cell{static_cast<uint8_t>(label[k]), static_cast<uint8_t>(i % 2 == 0 ? 13 : 5), 0}));
        }
        EXPECT_EQ(f.cell(12 + c.count, 30).ch, ' ') << "count labels, no more";
    }
}

// No graphics mode is set, because the cursor shape can only be changed in a text mode. The shape
// is sampled at the key wait, while the selection is running, and again after the run to see that
// it was put back.
TEST(ReaderMenu, HidesTheTextCursorWhileSelecting)
{
    TestPc pc;
    std::vector<uint16_t> shapes;
    pc.host.on_idle = [&](pc::Machine& m, pc::IdleKind) {
        shapes.push_back(m.video().cursor_shape());
        press(m, "Enter");
    };
    pc.run([&] {
        start_console();
        set_text_position(5, 10);
        EXPECT_EQ(select_from_menu(menu_labels, 2), 1);
    });
    EXPECT_EQ(shapes, (std::vector<uint16_t>{pc::CursorHidden}));
    EXPECT_EQ(pc.machine.video().cursor_shape(), 0x0d0e);
}

}  // namespace
