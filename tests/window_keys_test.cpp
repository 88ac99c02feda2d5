// The window's keys as a PC keyboard sends them: set-1 codes for port 60h and BIOS words, and
// how they reach the machine frame by frame.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "host/key_feed.h"
#include "host/window/window_keys.h"
#include "pc/keys.h"
#include "tests/support/support.h"

namespace {

using host::window::HostKey;
using host::window::translate_key;

// What one key press should become. bios_word has the scan code in its high byte and the character
// in its low one, as in 1E61h for 'a'; 0 means that the key has no word, though it still has a
// make code. extended tells apart keys that share a make code: Up and keypad 8 both have 48h, and
// only Up sets it.
struct KeyCase {
    const char* what;
    SDL_Scancode scancode;
    uint16_t mods;
    uint16_t bios_word;
    uint8_t make;
    bool extended;
    bool ctrl_break = false;
};

// Some rows show how modifiers combine: Shift undoes Caps Lock on letters and Num Lock on the
// keypad, and Caps Lock leaves 1 alone. The word's high byte is not always the make code:
// Ctrl+Left has 73h against 4Bh, and F12 has 86h against 58h.
const KeyCase KeyCases[] = {
    {"a", SDL_SCANCODE_A, KMOD_NONE, 0x1e61, 0x1e, false},
    {"Shift+a", SDL_SCANCODE_A, KMOD_LSHIFT, 0x1e41, 0x1e, false},
    {"Caps Lock a", SDL_SCANCODE_A, KMOD_CAPS, 0x1e41, 0x1e, false},
    {"Caps Lock Shift+a", SDL_SCANCODE_A, KMOD_CAPS | KMOD_RSHIFT, 0x1e61, 0x1e, false},
    {"Caps Lock 1", SDL_SCANCODE_1, KMOD_CAPS, 0x0231, 0x02, false},
    {"Shift+1", SDL_SCANCODE_1, KMOD_LSHIFT, 0x0221, 0x02, false},
    {"Shift+'", SDL_SCANCODE_APOSTROPHE, KMOD_LSHIFT, 0x2822, 0x28, false},
    {"Ctrl+c", SDL_SCANCODE_C, KMOD_LCTRL, pc::CtrlCWord, 0x2e, false},
    {"Alt+x", SDL_SCANCODE_X, KMOD_LALT, 0x2d00, 0x2d, false},
    {"AltGr+x", SDL_SCANCODE_X, KMOD_RALT, 0x2d00, 0x2d, false},
    {"Ctrl+1 (no word)", SDL_SCANCODE_1, KMOD_LCTRL, 0x0000, 0x02, false},
    {"Esc", SDL_SCANCODE_ESCAPE, KMOD_NONE, 0x011b, 0x01, false},
    {"Enter", SDL_SCANCODE_RETURN, KMOD_NONE, 0x1c0d, 0x1c, false},
    {"Space", SDL_SCANCODE_SPACE, KMOD_NONE, 0x3920, 0x39, false},
    {"Shift+Tab", SDL_SCANCODE_TAB, KMOD_LSHIFT, 0x0f00, 0x0f, false},
    {"Up", SDL_SCANCODE_UP, KMOD_NONE, 0x4800, 0x48, true},
    {"Down", SDL_SCANCODE_DOWN, KMOD_NONE, 0x5000, 0x50, true},
    {"Ctrl+Left", SDL_SCANCODE_LEFT, KMOD_LCTRL, 0x7300, 0x4b, true},
    {"F1", SDL_SCANCODE_F1, KMOD_NONE, 0x3b00, 0x3b, false},
    {"F12", SDL_SCANCODE_F12, KMOD_NONE, 0x8600, 0x58, false},
    {"Ctrl+Pause", SDL_SCANCODE_PAUSE, KMOD_LCTRL, 0x0000, 0x46, true, true},
    {"Ctrl+Scroll Lock", SDL_SCANCODE_SCROLLLOCK, KMOD_RCTRL, 0x0000, 0x46, false, true},
    {"Left Shift", SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, 0x0000, 0x2a, false},
    {"Right Ctrl", SDL_SCANCODE_RCTRL, KMOD_RCTRL, 0x0000, 0x1d, true},
    {"Right Alt", SDL_SCANCODE_RALT, KMOD_RALT, 0x0000, 0x38, true},
    {"keypad 8, Num Lock off", SDL_SCANCODE_KP_8, KMOD_NONE, 0x4800, 0x48, false},
    {"keypad 8, Num Lock on", SDL_SCANCODE_KP_8, KMOD_NUM, 0x4838, 0x48, false},
    {"Shift+keypad 8, Num Lock on", SDL_SCANCODE_KP_8, KMOD_NUM | KMOD_LSHIFT, 0x4800, 0x48, false},
    {"keypad Enter", SDL_SCANCODE_KP_ENTER, KMOD_NONE, 0x1c0d, 0x1c, true},
    {"keypad /", SDL_SCANCODE_KP_DIVIDE, KMOD_NONE, 0x352f, 0x35, true},
    {"keypad +", SDL_SCANCODE_KP_PLUS, KMOD_NUM, 0x4e2b, 0x4e, false},
};

TEST(WindowKeys, ScancodesAndModifiersGiveThePcCodes)
{
    for (const KeyCase& c : KeyCases) {
        SCOPED_TRACE(c.what);
        const std::optional<pc::Key> key = translate_key(c.scancode, c.mods);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->bios_word, c.bios_word);
        EXPECT_EQ(key->make_code, c.make);
        EXPECT_EQ(key->extended, c.extended);
        EXPECT_EQ(key->ctrl_break, c.ctrl_break);
    }
}

// Ties the window's translation to pc::char_key and pc::named_key, which go by character or key
// name instead of scancode, so that a change to one side alone shows up.
TEST(WindowKeys, BreakKeysAreThoseOfTheKeyTables)
{
    const auto ctrl_c = translate_key(SDL_SCANCODE_C, KMOD_LCTRL);
    const auto expected_c = pc::char_key('c', {.ctrl = true});
    const auto ctrl_break = translate_key(SDL_SCANCODE_PAUSE, KMOD_LCTRL);
    const auto expected_break = pc::named_key(pc::KeyId::Break, {.ctrl = true});
    ASSERT_TRUE(ctrl_c && expected_c && ctrl_break && expected_break);
    EXPECT_EQ(ctrl_c->bios_word, expected_c->bios_word);
    EXPECT_EQ(ctrl_break->ctrl_break, expected_break->ctrl_break);
    EXPECT_EQ(ctrl_break->make_code, expected_break->make_code);
}

TEST(WindowKeys, KeysAPcLacksGiveNothing)
{
    EXPECT_FALSE(translate_key(SDL_SCANCODE_PAUSE, KMOD_NONE));  // Pause alone holds a real machine
    EXPECT_FALSE(translate_key(SDL_SCANCODE_AUDIOPLAY, KMOD_NONE));
    EXPECT_FALSE(translate_key(SDL_SCANCODE_F13, KMOD_NONE));
}

TEST(WindowKeys, HostKeysAreAltEnterF11CtrlF5AndCtrlAltF5)
{
    struct Case {
        SDL_Scancode scancode;
        uint16_t mods;
        HostKey expected;
    };
    // Ctrl+F5 alone is a screenshot, and Alt or Shift on top turns it into a recording, so the
    // extra modifier has to be looked at before settling on the screenshot. Without Ctrl, F5 is no
    // host key.
    const Case cases[] = {
        {SDL_SCANCODE_RETURN, KMOD_LALT, HostKey::ToggleFullscreen},
        {SDL_SCANCODE_KP_ENTER, KMOD_RALT, HostKey::ToggleFullscreen},
        {SDL_SCANCODE_F11, KMOD_NONE, HostKey::ToggleFullscreen},
        {SDL_SCANCODE_F5, KMOD_LCTRL, HostKey::Screenshot},
        {SDL_SCANCODE_F5, KMOD_LCTRL | KMOD_LALT, HostKey::Record},
        {SDL_SCANCODE_F5, KMOD_RCTRL | KMOD_RALT, HostKey::Record},
        {SDL_SCANCODE_F5, KMOD_LCTRL | KMOD_LSHIFT, HostKey::Record},
        {SDL_SCANCODE_F5, KMOD_LALT, HostKey::None},
        {SDL_SCANCODE_F5, KMOD_LSHIFT, HostKey::None},
        {SDL_SCANCODE_RETURN, KMOD_NONE, HostKey::None},
        {SDL_SCANCODE_F5, KMOD_NONE, HostKey::None},
        {SDL_SCANCODE_ESCAPE, KMOD_LALT, HostKey::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::window::host_key(c.scancode, c.mods), c.expected) << c.scancode;
}

// The feed on a real machine: what port 60h and the BIOS queue hold after each hand-over.
class KeyFeedTest : public ::testing::Test {
protected:
    // Order matters: members are built from top to bottom, and machine takes host in its
    // constructor. It also makes host outlive machine. Each test gets a fresh set.
    testing_support::RecordingHost host;
    pc::Machine machine{testing_support::vga_font(), host};
    host::KeyFeed feed;

    // Stands for one frame: the feed hands over at most one press or release per call, and the
    // port then shows its byte.
    uint8_t after_hand_over()
    {
        feed.deliver(machine);
        return machine.keyboard().data_port();
    }
    // Port 60h after each hand-over until nothing waits.
    std::vector<uint8_t> drain()
    {
        // Ends because each hand-over takes something off the feed; the number of bytes is thus
        // the number of frames the rest took.
        std::vector<uint8_t> bytes;
        while (!feed.idle())
            bytes.push_back(after_hand_over());
        return bytes;
    }
    // Press and release come with no hand-over between them, so both wait in the feed. The
    // scancode must be one that translates without modifiers, because the optional is dereferenced
    // at once.
    void tap(SDL_Scancode scancode)
    {
        feed.press(scancode, *translate_key(scancode, KMOD_NONE), false);
        feed.release(scancode);
    }
};

// Letters a to z in turn, as a flood of typing would bring them.
SDL_Scancode letter(int i)
{
    return static_cast<SDL_Scancode>(SDL_SCANCODE_A + i % 26);
}

TEST_F(KeyFeedTest, ATapWithinOneFrameShowsItsMakeCodeForAFrame)
{
    const pc::Key esc = *translate_key(SDL_SCANCODE_ESCAPE, KMOD_NONE);
    feed.press(SDL_SCANCODE_ESCAPE, esc, false);
    feed.release(SDL_SCANCODE_ESCAPE);
    // The break code is the make code with bit 7 set, so 01h is followed by 81h. Only the press
    // adds a BIOS word.
    EXPECT_EQ(after_hand_over(), 0x01);
    EXPECT_EQ(after_hand_over(), 0x81);
    EXPECT_TRUE(feed.idle());
    EXPECT_EQ(machine.keyboard().queued(), 1u);
}

TEST_F(KeyFeedTest, HoldingRepeatsPressesWithoutReleases)
{
    const pc::Key down = *translate_key(SDL_SCANCODE_DOWN, KMOD_NONE);
    feed.press(SDL_SCANCODE_DOWN, down, false);
    EXPECT_EQ(after_hand_over(), 0x50);
    // The true marks a repeat of a held key: the make code and a BIOS word come again, with no
    // break code between.
    feed.press(SDL_SCANCODE_DOWN, down, true);
    EXPECT_EQ(after_hand_over(), 0x50);
    feed.press(SDL_SCANCODE_DOWN, down, true);
    EXPECT_EQ(after_hand_over(), 0x50);
    EXPECT_EQ(machine.keyboard().queued(), 3u);
    feed.release(SDL_SCANCODE_DOWN);
    EXPECT_EQ(after_hand_over(), 0xd0);
    EXPECT_EQ(machine.keyboard().queued(), 3u);
}

// release takes only a scancode, so the feed has to remember the codes of the press: A comes up as
// 9Eh whatever the modifiers are by then.
TEST_F(KeyFeedTest, ReleaseUsesTheCodesOfThePressAndFocusLossReleasesAll)
{
    const pc::Key shift = *translate_key(SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
    const pc::Key a = *translate_key(SDL_SCANCODE_A, KMOD_LSHIFT);
    feed.press(SDL_SCANCODE_LSHIFT, shift, false);
    feed.press(SDL_SCANCODE_A, a, false);
    EXPECT_EQ(after_hand_over(), 0x2a);
    EXPECT_EQ(after_hand_over(), 0x1e);
    EXPECT_EQ(machine.keyboard().peek(), 0x1e41);
    feed.release_all();
    const uint8_t first = after_hand_over(), second = after_hand_over();
    // Either key may come up first, so both bytes are checked together: AAh | 9Eh is BEh.
    EXPECT_EQ(first | second, 0xaa | 0x9e);
    EXPECT_TRUE(feed.idle());
    feed.release(SDL_SCANCODE_A);  // the window's own release, after the fact: nothing more
    EXPECT_TRUE(feed.idle());
}

TEST_F(KeyFeedTest, AFloodOfTypingLosesOldKeysNotTimeSoEscIsInWithinAFewFrames)
{
    // Two ways typing outruns one transition a frame: 400 taps between two hand-overs, and taps
    // faster than a frame for 400 frames. Either way Esc, typed last, is on port 60h within
    // Capacity frames, and every make code that got through is followed by its own break code.
    for (const int taps_per_frame : {400, 2}) {
        SCOPED_TRACE(taps_per_frame);
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 400; ++i) {
            tap(letter(i));
            // With 400 there is a single hand-over, after the last tap; with 2 there are 200 of
            // them for 800 presses and releases.
            if ((i + 1) % taps_per_frame == 0)
                bytes.push_back(after_hand_over());
        }
        tap(SDL_SCANCODE_ESCAPE);
        // Bytes before this index were on the port before Esc was typed, so rest.size() is the
        // number of frames until Esc is through.
        const std::size_t esc_typed = bytes.size();
        const std::vector<uint8_t> rest = drain();
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        EXPECT_LE(rest.size(), host::KeyFeed::Capacity);
        ASSERT_GE(bytes.size(), esc_typed + 2);
        EXPECT_EQ(bytes[bytes.size() - 2], 0x01);
        EXPECT_EQ(bytes.back(), 0x81);
        ASSERT_EQ(bytes.size() % 2, 0u);
        // Taps here do not overlap, so the stream must alternate make and break; losing half a tap
        // would put it out of step, with 1Eh not followed by 9Eh.
        for (std::size_t i = 0; i < bytes.size(); i += 2)
            ASSERT_EQ(bytes[i + 1], bytes[i] | 0x80) << "at " << i;
    }
}

// The feed may drop a press together with its release, but must not drop the release of a press
// already delivered, or the machine would go on holding Shift down.
TEST_F(KeyFeedTest, AKeyTheMachineSawGoDownComesUpEvenAfterAFlood)
{
    const pc::Key shift = *translate_key(SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
    struct Case {
        const char* what;
        bool handed_over_before_the_flood;
        std::vector<uint8_t> shift_codes;  // what port 60h sees of Shift
    };
    const Case cases[] = {
        {"pressed and handed over, then the flood", true, {0x2a, 0xaa}},
        {"pressed within the flood: lost down and up", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes;
        feed.press(SDL_SCANCODE_LSHIFT, shift, false);
        if (c.handed_over_before_the_flood)
            bytes.push_back(after_hand_over());
        for (int i = 0; i < 40; ++i)
            tap(letter(i));
        feed.release(SDL_SCANCODE_LSHIFT);
        const std::vector<uint8_t> rest = drain();
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        std::vector<uint8_t> shift_codes;
        // Clearing bit 7 makes make and break codes compare alike: AAh becomes 2Ah. No letter has
        // that code.
        for (const uint8_t b : bytes)
            if ((b & 0x7f) == 0x2a)
                shift_codes.push_back(b);
        EXPECT_EQ(shift_codes, c.shift_codes);
    }
}

}  // namespace
