/*
 * Feeds terminal input bytes to a KeyDecoder and checks the events that come out. push() takes
 * bytes with a time in milliseconds and appends events to the caller's list; poll() takes a later
 * time and settles an Esc that has waited long enough. Time is just a number passed in, so no test
 * sleeps. One table compares single keys with the PC keys of the same name; the other tests cover
 * order, timing, terminal replies, ignored sequences and unfinished input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal/key_decoder.h"
#include "pc/keys.h"

namespace {

using host::terminal::InputEvent;
using host::terminal::KeyDecoder;

// Everything the bytes decode to, with any lone Esc given its time.
std::vector<InputEvent> decode(const std::string& bytes)
{
    // A new decoder for each call, so an unfinished sequence cannot spill into the next case.
    KeyDecoder decoder;
    std::vector<InputEvent> events;
    decoder.push(bytes.data(), bytes.size(), 0, events);
    // The bytes came at time 0, so this is the first moment at which a lone Esc counts as a key.
    decoder.poll(KeyDecoder::EscTimeoutMs, events);
    return events;
}

// Drops replies and other events that are not keys, so an empty result means that nothing was
// typed, not that nothing was decoded.
std::vector<pc::Key> keys_of(const std::vector<InputEvent>& events)
{
    std::vector<pc::Key> keys;
    for (const InputEvent& e : events)
        if (e.kind == InputEvent::Kind::Key)
            keys.push_back(e.key);
    return keys;
}

struct KeyCase {
    std::string bytes;
    const char* key;  // as a key script names it
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    static const char Hex[] = "0123456789abcdef";
    *os << c.key << " from ";
    // The casts keep bytes from 80h up from becoming negative indexes where char is signed. Byte
    // 1bh prints as 1b.
    for (const char ch : c.bytes)
        *os << Hex[static_cast<uint8_t>(ch) >> 4] << Hex[static_cast<uint8_t>(ch) & 15];
}

class TerminalDecoderKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(TerminalDecoderKeys, GiveTheBiosWordAndScanCodeOfTheKey)
{
    const KeyCase& c = GetParam();
    const auto expected = pc::key_by_name(c.key);
    // A name that the key table does not know is a mistake in the test case and stops it here.
    ASSERT_TRUE(expected) << c.key;
    const std::vector<pc::Key> keys = keys_of(decode(c.bytes));
    // Exactly one key: a sequence must not also leave some of its bytes behind as typed
    // characters.
    ASSERT_EQ(keys.size(), 1u) << c.key;
    EXPECT_EQ(keys[0].bios_word, expected->bios_word) << c.key;
    EXPECT_EQ(keys[0].make_code, expected->make_code) << c.key;
    EXPECT_EQ(keys[0].extended, expected->extended) << c.key;
    EXPECT_EQ(keys[0].ctrl_break, expected->ctrl_break) << c.key;
}

// In the numbered forms the modifier is 1 plus Shift 1, Alt 2 and Ctrl 4, so 2 is Shift, 3 is Alt
// and 5 is Ctrl. Esc followed by 1 is split into two literals because the hex escape would
// otherwise take in the digit. Esc with [, O or P also begins longer sequences, so those cases
// become Alt keys only when nothing more arrives.
INSTANTIATE_TEST_SUITE_P(
    Table, TerminalDecoderKeys,
    testing::Values(
        KeyCase{"\x1b", "Esc"}, KeyCase{"\x1b[27u", "Esc"},  // kitty: no timeout needed
        KeyCase{"\r", "Enter"}, KeyCase{"\x1bOM", "Enter"}, KeyCase{" ", "Space"}, KeyCase{"\t", "Tab"},
        KeyCase{"\x1b[Z", "Shift+Tab"}, KeyCase{"\x7f", "Backspace"}, KeyCase{"a", "a"}, KeyCase{"A", "A"},
        KeyCase{"!", "!"}, KeyCase{"~", "~"}, KeyCase{"\x03", "Ctrl+C"}, KeyCase{"\x1b[99;5u", "Ctrl+C"},
        KeyCase{"\x01", "Ctrl+A"}, KeyCase{"\x1bx", "Alt+X"}, KeyCase{"\x1bX", "Alt+X"}, KeyCase{"\x1b[120;3u", "Alt+X"},
        KeyCase{"\x1b"
                "1",
                "Alt+1"},
        KeyCase{"\x1b\x1b", "Alt+Esc"}, KeyCase{"\x1b[A", "Up"}, KeyCase{"\x1bOA", "Up"}, KeyCase{"\x1b[B", "Down"},
        KeyCase{"\x1bOC", "Right"}, KeyCase{"\x1b[D", "Left"}, KeyCase{"\x1b[1;5A", "Ctrl+Up"},
        KeyCase{"\x1b[1;3B", "Alt+Down"}, KeyCase{"\x1b[H", "Home"}, KeyCase{"\x1bOH", "Home"}, KeyCase{"\x1b[1~", "Home"},
        KeyCase{"\x1b[7~", "Home"}, KeyCase{"\x1b[F", "End"}, KeyCase{"\x1b[4~", "End"}, KeyCase{"\x1b[8~", "End"},
        KeyCase{"\x1b[5~", "PgUp"}, KeyCase{"\x1b[6~", "PgDn"}, KeyCase{"\x1b[2~", "Ins"}, KeyCase{"\x1b[3~", "Del"},
        KeyCase{"\x1b[1;5H", "Ctrl+Home"}, KeyCase{"\x1bOP", "F1"}, KeyCase{"\x1b[11~", "F1"}, KeyCase{"\x1bOS", "F4"},
        KeyCase{"\x1b[15~", "F5"}, KeyCase{"\x1b[17~", "F6"}, KeyCase{"\x1b[21~", "F10"}, KeyCase{"\x1b[23~", "F11"},
        KeyCase{"\x1b[24~", "F12"}, KeyCase{"\x1b[1;2P", "Shift+F1"}, KeyCase{"\x1b[15;5~", "Ctrl+F5"},
        KeyCase{"\x1b[1;3S", "Alt+F4"}, KeyCase{"\x1b[24;2~", "Shift+F12"}, KeyCase{"\x1b[13~", "F3"},
        KeyCase{"\x1b[1;5R", "Ctrl+F3"}, KeyCase{"\x1bO2P", "Shift+F1"}, KeyCase{"\x1b[[A", "F1"},
        KeyCase{"\x1b[[E", "F5"},                                                                        // the Linux console
        KeyCase{"\x1b[a", "Shift+Up"}, KeyCase{"\x1bOd", "Ctrl+Left"}, KeyCase{"\x1b[5^", "Ctrl+PgUp"},  // rxvt
        KeyCase{"\x1bOp", "0"}, KeyCase{"\x1bOk", "+"},  // the keypad in application mode
        KeyCase{"\x1b[", "Alt+["}, KeyCase{"\x1bP", "Alt+P"}, KeyCase{"\x1bO", "Alt+O"}, KeyCase{"\x1b\x1b[A", "Alt+Up"},
        KeyCase{"\x1b[13;5u", "Ctrl+Enter"}, KeyCase{"\x1c", "Ctrl+Break"}, KeyCase{"\x1b[57362;5u", "Ctrl+Break"}));

TEST(TerminalDecoder, KeysInOneReadComeOutInOrder)
{
    // Pasted text is typed; the paste markers are not.
    const std::vector<pc::Key> keys = keys_of(decode("ab\x1b[A\x1b[200~c\x1b[201~\r"));
    std::vector<uint16_t> words;
    for (const pc::Key& k : keys)
        words.push_back(k.bios_word);
    // The words for a, b, Up, c and Enter. The markers around c add none.
    EXPECT_EQ(words, (std::vector<uint16_t>{0x1e61, 0x3062, 0x4800, 0x2e63, 0x1c0d}));
}

TEST(TerminalDecoder, LoneEscWaitsForItsTimeoutAndASplitSequenceStaysOneKey)
{
    KeyDecoder decoder;
    std::vector<InputEvent> events;
    decoder.push("\x1b", 1, 1000, events);
    // One millisecond short of the timeout: nothing may come out yet, and waiting() tells the
    // caller to poll again.
    decoder.poll(1000 + KeyDecoder::EscTimeoutMs - 1, events);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(decoder.waiting());
    // The limit is inclusive, so the Esc comes out at exactly the timeout.
    decoder.poll(1000 + KeyDecoder::EscTimeoutMs, events);
    ASSERT_EQ(keys_of(events).size(), 1u);
    EXPECT_EQ(events[0].key.bios_word, 0x011b);
    EXPECT_FALSE(decoder.waiting());

    events.clear();
    // The same Esc again, but with the rest of the sequence 10 ms behind it, as on a slow
    // connection.
    decoder.push("\x1b", 1, 2000, events);
    decoder.poll(2010, events);
    decoder.push("[B", 2, 2010, events);
    // The sequence is complete by now, so this late poll must not add an Esc to the Down.
    decoder.poll(2010 + KeyDecoder::EscTimeoutMs, events);
    ASSERT_EQ(keys_of(events).size(), 1u);
    EXPECT_EQ(events[0].key.bios_word, 0x5000);
}

TEST(TerminalDecoder, RepliesAreReportedAndNeverTyped)
{
    const std::vector<InputEvent> events = decode("\x1b[?1u\x1b[?62;22c");
    // Counts all events, not only keys, so this also proves that no byte of the replies was typed.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, InputEvent::Kind::KittyFlags);
    // The number between the ? and the u of the first reply.
    EXPECT_EQ(events[0].value, 1);
    EXPECT_EQ(events[1].kind, InputEvent::Kind::DeviceAttributes);
}

TEST(TerminalDecoder, SequencesWithNoPcKeyAreDropped)
{
    // Each string gets its own decoder. The one with many semicolons has a number too large for 32
    // bits and a long run of empty parameters, which must be swallowed like the rest.
    for (const std::string& bytes : {
             // Three bytes of mouse data follow the M. Taken as text, they would type a space and
             // two exclamation marks.
             std::string("\x1b[M !!"),                         // X10 mouse
             std::string("\x1b[<0;10;10M"),                    // SGR mouse
             std::string("\x1b]11;rgb:0000/0000/0000\x1b\\"),  // a colour report
             std::string("\x1bP1$r0m\x1b\\"),                  // a DCS string
             std::string("\x1b[I\x1b[O"),                      // focus in and out
             std::string("\xc3\xa9\xe2\x82\xac"),              // characters no US key types
             std::string("\x1b]11;rgb:0000/0000/0000\x07"),    // the same, ended by BEL
             std::string("\x1b[12;40R"),                       // a cursor position report
             std::string("\x1b[?2026;2$y"),                    // a mode report
             std::string("\x1b[>0;276;0c"),                    // secondary device attributes
             std::string("\x1b[200~\x1b[201~"),                // bracketed paste markers
             std::string("\x1b[[Z"), std::string("\x1b[99999999999;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;x"),
             std::string("\x1b[57376u"),  // kitty F13: no such key on a PC/AT
         })
        EXPECT_TRUE(keys_of(decode(bytes)).empty()) << testing::PrintToString(bytes);
}

TEST(TerminalDecoder, AFloodOfUnfinishedInputNeitherHangsNorLosesWhatFollows)
{
    std::string bytes = "\x1b]";  // a string that never ends
    bytes.append(20000, 'x');
    KeyDecoder decoder;
    std::vector<InputEvent> events;
    decoder.push(bytes.data(), bytes.size(), 0, events);
    decoder.poll(KeyDecoder::EscTimeoutMs, events);
    // Whatever the flood itself produced does not matter; only what comes after it is checked.
    events.clear();
    decoder.push("\x1b[A", 3, 100, events);
    const std::vector<pc::Key> keys = keys_of(events);
    ASSERT_FALSE(keys.empty());
    // Looks at the last key only, so leftovers of the broken string may come before it, but the Up
    // must still be recognised.
    EXPECT_EQ(keys.back().bios_word, 0x4800);
}

}  // namespace
