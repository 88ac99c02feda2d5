/*
 * Drives the emulated PC's keyboard from both ends: keys go in by name through key_press and
 * key_release, and programs read them back from the BIOS queue or the controller port. A program's
 * reads happen inside t.run, while keys are pressed before the run, inside it, or from the host's
 * on_frame hook when they must arrive during a wait. The host's idles and frame_count then show
 * how often the program was seen waiting and how much time that took.
 */
#include <gtest/gtest.h>

#include "pc/dos.h"
#include "pc/keys.h"
#include "tests/support/support.h"

namespace {

using testing_support::TestPc;

pc::Key key(const char* name)
{
    // An unknown name fails the test but still yields a default Key, so the caller carries on
    // without dereferencing an empty optional.
    const auto k = pc::key_by_name(name);
    EXPECT_TRUE(k.has_value()) << name;
    return k.value_or(pc::Key{});
}

TEST(Keys, NamesGiveTheBiosWordAndMakeCode)
{
    // The word's low byte is the ASCII code, as in 0x1c0d for Enter: 0x1c and 0x0d. Its high byte
    // can differ from the make code: F11 has 0x85 against 0x57, and Shift+F1 has 0x54 against
    // 0x3b.
    struct Case {
        const char* name;
        uint16_t bios_word;
        uint8_t make;
        bool extended;
    };
    const Case cases[] = {
        {"Enter", 0x1c0d, 0x1c, false},     {"Space", 0x3920, 0x39, false},     {"Esc", 0x011b, 0x01, false},
        {"Tab", 0x0f09, 0x0f, false},       {"Backspace", 0x0e08, 0x0e, false}, {"Up", 0x4800, 0x48, true},
        {"Down", 0x5000, 0x50, true},       {"Left", 0x4b00, 0x4b, true},       {"Right", 0x4d00, 0x4d, true},
        {"Home", 0x4700, 0x47, true},       {"End", 0x4f00, 0x4f, true},        {"PgUp", 0x4900, 0x49, true},
        {"PgDn", 0x5100, 0x51, true},       {"Ins", 0x5200, 0x52, true},        {"Del", 0x5300, 0x53, true},
        {"F1", 0x3b00, 0x3b, false},        {"F10", 0x4400, 0x44, false},       {"F11", 0x8500, 0x57, false},
        {"F12", 0x8600, 0x58, false},       {"a", 0x1e61, 0x1e, false},         {"A", 0x1e41, 0x1e, false},
        {"1", 0x0231, 0x02, false},         {"!", 0x0221, 0x02, false},         {"]", 0x1b5d, 0x1b, false},
        {"Alt+X", 0x2d00, 0x2d, false},     {"Alt+]", 0x1b00, 0x1b, false},     {"Ctrl+C", 0x2e03, 0x2e, false},
        {"Shift+Tab", 0x0f00, 0x0f, false}, {"Shift+F1", 0x5400, 0x3b, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pc::Key k = key(c.name);
        EXPECT_EQ(k.bios_word, c.bios_word);
        EXPECT_EQ(k.make_code, c.make);
        EXPECT_EQ(k.extended, c.extended);
    }
    EXPECT_TRUE(key("Ctrl+Break").ctrl_break);
    // Break resolves only with Ctrl, and a modifier needs a key after it.
    for (const char* bad : {"Enterr", "Break", "Ctrl+1", "", "ab", "Alt+"})
        EXPECT_FALSE(pc::key_by_name(bad).has_value()) << bad;
}

TEST(Keyboard, QueueKeepsOrderAndDropsBeyondFifteen)
{
    TestPc t;
    for (char c = 'a'; c <= 'q'; ++c)  // 17 keys
        t.machine.key_press(*pc::char_key(c));
    std::string read;
    t.run([&] {
        // Peeking first keeps read_key from waiting on an empty queue. The first fifteen keys
        // survive, a to o; p and q are lost.
        while (pc::bios::peek_key())
            read.push_back(static_cast<char>(pc::bios::read_key() & 0xff));
    });
    EXPECT_EQ(read, "abcdefghijklmno");
}

TEST(Keyboard, PeekConsumesNothingAndExtendedKeysHaveNoAscii)
{
    TestPc t;
    t.machine.key_press(key("Up"));
    t.run([&] {
        EXPECT_EQ(pc::bios::peek_key(), 0x4800);
        EXPECT_EQ(pc::bios::peek_key(), 0x4800);
        EXPECT_EQ(pc::bios::read_key(), 0x4800);
        EXPECT_FALSE(pc::bios::peek_key().has_value());
    });
}

TEST(Keyboard, ControllerPortHoldsTheLastMakeOrBreakCode)
{
    TestPc t;
    t.run([&] {
        EXPECT_EQ(pc::inp(pc::Port::KbdData), 0x00);
        t.machine.key_press(key("Esc"));
        EXPECT_EQ(pc::inp(pc::Port::KbdData), 0x01);
        // Reading the port does not clear it, so the same code comes back.
        EXPECT_EQ(pc::inp(pc::Port::KbdData), 0x01);
        t.machine.key_release(key("Esc"));
        // A break code is the make code with bit 7 set: 0x01 | 0x80 = 0x81.
        EXPECT_EQ(pc::inp(pc::Port::KbdData), 0x81);
        t.machine.key_press(key("Up"));
        EXPECT_EQ(pc::inp(pc::Port::KbdData), 0x48);
    });
    // Five port reads, five idles: even a single read of the port counts as a poll.
    EXPECT_EQ(t.host.idles.size(), 5u);
    EXPECT_EQ(t.host.idles.front(), pc::IdleKind::PortPoll);
}

TEST(Keyboard, WithInterruptsOffKeysReachOnlyThePort)
{
    TestPc t;
    const pc::RunResult r = t.run([&] {
        pc::disable_interrupts();
        t.machine.key_press(key("Ctrl+Break"));
        t.machine.key_press(key("x"));
        // The port keeps only the latest code, so x has replaced Ctrl+Break here.
        EXPECT_EQ(pc::inp(pc::Port::KbdData), 0x2d);
        pc::enable_interrupts();
        // Turning interrupts back on does not deliver the keys missed meanwhile.
        EXPECT_FALSE(pc::bios::peek_key().has_value());
    });
    EXPECT_EQ(r.end, pc::RunResult::End::Returned);
}

TEST(Keyboard, BreakKeysEndTheProgramAtAKeyRead)
{
    for (const char* name : {"Ctrl+C", "Ctrl+Break"}) {
        SCOPED_TRACE(name);
        TestPc t;
        bool returned_from_read = false;
        t.host.on_frame = [&](pc::Machine& m, const pc::Frame& f) {
            // By frame 3 the program is already waiting in read_key with an empty queue, so the
            // break has to end a read in progress.
            if (f.number == 3)
                m.key_press(key(name));
        };
        const pc::RunResult r = t.run([&] {
            pc::bios::read_key();
            returned_from_read = true;
        });
        EXPECT_FALSE(returned_from_read);
        EXPECT_EQ(r.status, 130);
        EXPECT_EQ(r.end, pc::RunResult::End::Break);
    }
}

TEST(Keyboard, AReadWaitsFrameByFrameUntilAKeyArrives)
{
    TestPc t;
    t.host.on_frame = [&](pc::Machine& m, const pc::Frame& f) {
        if (f.number == 10)
            m.key_press(key("Enter"));
    };
    uint16_t word = 0;
    t.run([&] { word = pc::bios::read_key(); });
    EXPECT_EQ(word, 0x1c0d);
    // Each frame waited adds one idle, and the key pressed at the end of frame 10 ends the wait,
    // hence ten of both.
    EXPECT_EQ(t.host.frame_count, 10u);
    EXPECT_EQ(t.host.idles.size(), 10u);
    EXPECT_EQ(t.host.idles.front(), pc::IdleKind::KeyRead);
}

TEST(Keyboard, OnlyARepeatedEmptyPeekIsAPoll)
{
    TestPc t;
    t.run([&] {
        pc::bios::peek_key();
        EXPECT_TRUE(t.host.idles.empty()) << "a single empty peek is not waiting";
        pc::bios::peek_key();
        // ASSERT leaves only this lambda, which is enough to guard the idles[0] below.
        ASSERT_EQ(t.host.idles.size(), 1u);
        EXPECT_EQ(t.host.idles[0], pc::IdleKind::KeyPoll);
    });
    EXPECT_EQ(t.host.frame_count, 1u) << "a poll lets time pass to the next frame";
}

}  // namespace
