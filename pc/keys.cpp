/*
 * Turns a key given by id, character or script name into the make code and BIOS word that
 * Keyboard::press takes. key_by_name strips the modifier prefixes and hands the rest to named_key
 * or char_key. named_key picks a ready-made word from a table row, while char_key searches the
 * typewriter table and composes the word from a scan code and an ASCII byte. In both, Alt wins
 * over Ctrl and Ctrl over Shift. The tables are constant and nothing is kept between calls.
 */
#include "pc/keys.h"

#include <array>
#include <cctype>
#include <string>

namespace pc {

namespace {

// Whole words are stored because a modifier can change the scan byte too: F1 is 3B00h plain but
// 5400h with Shift.
struct NamedCodes {
    uint8_t make;
    bool extended;
    uint16_t plain, shift, ctrl, alt;  // BIOS words; 0 where the BIOS queues nothing
};

// Cursor keys use the grey (E0-prefixed) block; the BIOS reports them with ASCII 0 through the
// original read function, the same as the keypad keys they duplicate.
constexpr NamedCodes Named[] = {
    /* Esc       */ {0x01, false, 0x011b, 0x011b, 0x011b, 0x0100},
    /* Enter     */ {0x1c, false, 0x1c0d, 0x1c0d, 0x1c0a, 0x1c00},
    /* Space     */ {0x39, false, 0x3920, 0x3920, 0x3920, 0x3920},
    /* Tab       */ {0x0f, false, 0x0f09, 0x0f00, 0x9400, 0xa500},
    /* Backspace */ {0x0e, false, 0x0e08, 0x0e08, 0x0e7f, 0x0e00},
    /* Up        */ {0x48, true, 0x4800, 0x4800, 0x8d00, 0x9800},
    /* Down      */ {0x50, true, 0x5000, 0x5000, 0x9100, 0xa000},
    /* Left      */ {0x4b, true, 0x4b00, 0x4b00, 0x7300, 0x9b00},
    /* Right     */ {0x4d, true, 0x4d00, 0x4d00, 0x7400, 0x9d00},
    /* Home      */ {0x47, true, 0x4700, 0x4700, 0x7700, 0x9700},
    /* End       */ {0x4f, true, 0x4f00, 0x4f00, 0x7500, 0x9f00},
    /* PgUp      */ {0x49, true, 0x4900, 0x4900, 0x8400, 0x9900},
    /* PgDn      */ {0x51, true, 0x5100, 0x5100, 0x7600, 0xa100},
    /* Ins       */ {0x52, true, 0x5200, 0x5200, 0x9200, 0xa200},
    /* Del       */ {0x53, true, 0x5300, 0x5300, 0x9300, 0xa300},
    /* F1        */ {0x3b, false, 0x3b00, 0x5400, 0x5e00, 0x6800},
    /* F2        */ {0x3c, false, 0x3c00, 0x5500, 0x5f00, 0x6900},
    /* F3        */ {0x3d, false, 0x3d00, 0x5600, 0x6000, 0x6a00},
    /* F4        */ {0x3e, false, 0x3e00, 0x5700, 0x6100, 0x6b00},
    /* F5        */ {0x3f, false, 0x3f00, 0x5800, 0x6200, 0x6c00},
    /* F6        */ {0x40, false, 0x4000, 0x5900, 0x6300, 0x6d00},
    /* F7        */ {0x41, false, 0x4100, 0x5a00, 0x6400, 0x6e00},
    /* F8        */ {0x42, false, 0x4200, 0x5b00, 0x6500, 0x6f00},
    /* F9        */ {0x43, false, 0x4300, 0x5c00, 0x6600, 0x7000},
    /* F10       */ {0x44, false, 0x4400, 0x5d00, 0x6700, 0x7100},
    /* F11       */ {0x57, false, 0x8500, 0x8700, 0x8900, 0x8b00},
    /* F12       */ {0x58, false, 0x8600, 0x8800, 0x8a00, 0x8c00},
    /* Break     */ {0x46, true, 0x0000, 0x0000, 0x0000, 0x0000},
};

// Here the words can be computed, as the scan byte is the make code except in some Alt forms: the
// 1 key makes 02h, but Alt+1 reports 78h.
struct CharCodes {
    uint8_t make;
    char plain;
    char shifted;
    uint8_t alt_scan;  // AH of the Alt form; 0 where there is none
};

// The typewriter keys, by make code.
constexpr CharCodes Chars[] = {
    {0x02, '1', '!', 0x78}, {0x03, '2', '@', 0x79},  {0x04, '3', '#', 0x7a}, {0x05, '4', '$', 0x7b}, {0x06, '5', '%', 0x7c},
    {0x07, '6', '^', 0x7d}, {0x08, '7', '&', 0x7e},  {0x09, '8', '*', 0x7f}, {0x0a, '9', '(', 0x80}, {0x0b, '0', ')', 0x81},
    {0x0c, '-', '_', 0x82}, {0x0d, '=', '+', 0x83},  {0x10, 'q', 'Q', 0x10}, {0x11, 'w', 'W', 0x11}, {0x12, 'e', 'E', 0x12},
    {0x13, 'r', 'R', 0x13}, {0x14, 't', 'T', 0x14},  {0x15, 'y', 'Y', 0x15}, {0x16, 'u', 'U', 0x16}, {0x17, 'i', 'I', 0x17},
    {0x18, 'o', 'O', 0x18}, {0x19, 'p', 'P', 0x19},  {0x1a, '[', '{', 0x1a}, {0x1b, ']', '}', 0x1b}, {0x1e, 'a', 'A', 0x1e},
    {0x1f, 's', 'S', 0x1f}, {0x20, 'd', 'D', 0x20},  {0x21, 'f', 'F', 0x21}, {0x22, 'g', 'G', 0x22}, {0x23, 'h', 'H', 0x23},
    {0x24, 'j', 'J', 0x24}, {0x25, 'k', 'K', 0x25},  {0x26, 'l', 'L', 0x26}, {0x27, ';', ':', 0x27}, {0x28, '\'', '"', 0x28},
    {0x29, '`', '~', 0x29}, {0x2b, '\\', '|', 0x2b}, {0x2c, 'z', 'Z', 0x2c}, {0x2d, 'x', 'X', 0x2d}, {0x2e, 'c', 'C', 0x2e},
    {0x2f, 'v', 'V', 0x2f}, {0x30, 'b', 'B', 0x30},  {0x31, 'n', 'N', 0x31}, {0x32, 'm', 'M', 0x32}, {0x33, ',', '<', 0x33},
    {0x34, '.', '>', 0x34}, {0x35, '/', '?', 0x35},
};

// Must keep the order of KeyId, as Named must: key_by_name casts a position in this list straight
// to a KeyId.
constexpr std::string_view NamedNames[] = {
    "Esc", "Enter", "Space", "Tab", "Backspace", "Up", "Down", "Left", "Right", "Home", "End", "PgUp", "PgDn", "Ins",
    "Del", "F1",    "F2",    "F3",  "F4",        "F5", "F6",   "F7",   "F8",    "F9",   "F10", "F11",  "F12",  "Break",
};

uint16_t word(uint8_t scan, uint8_t ascii)
{
    return static_cast<uint16_t>(scan << 8 | ascii);
}

}  // namespace

std::optional<Key> named_key(KeyId id, Modifiers mods)
{
    // The id is used as an index unchecked, so a new KeyId needs its row at the same position.
    const NamedCodes& c = Named[static_cast<std::size_t>(id)];
    Key key{.bios_word = c.plain, .make_code = c.make, .extended = c.extended};
    // Handled before the zero test below, which would refuse it: this key's word is 0 and press
    // acts on ctrl_break instead.
    if (id == KeyId::Break) {
        if (!mods.ctrl)
            return std::nullopt;
        key.ctrl_break = true;
        return key;
    }
    key.bios_word = mods.alt ? c.alt : mods.ctrl ? c.ctrl : mods.shift ? c.shift : c.plain;
    if (key.bios_word == 0)
        return std::nullopt;
    return key;
}

std::optional<Key> char_key(char ch, Modifiers mods)
{
    // A character matches its key by either cap symbol, so '1' and '!' both find make code 02h.
    for (const CharCodes& c : Chars) {
        const bool is_plain = ch == c.plain;
        if (!is_plain && ch != c.shifted)
            continue;
        Key key{.make_code = c.make};
        // Judged by the plain symbol, so 'C' and 'c' count alike.
        const bool letter = std::isalpha(static_cast<unsigned char>(c.plain)) != 0;
        if (mods.alt) {
            if (c.alt_scan == 0)
                return std::nullopt;
            // The ASCII byte is 0 whichever symbol matched: 'x' and 'X' both give 2D00h.
            key.bios_word = word(c.alt_scan, 0);
        } else if (mods.ctrl) {
            // Ctrl with a digit or punctuation key gives no key at all.
            if (!letter)
                return std::nullopt;
            // Letters map to control codes 1 to 26: 'c' gives 3, and with make code 2Eh the word
            // is 2E03h, equal to CtrlCWord.
            key.bios_word = word(c.make, static_cast<uint8_t>(c.plain - 'a' + 1));
        } else {
            // A shifted symbol implies Shift: 'A' alone and 'a' with Shift both give 1E41h. Shift
            // on an already shifted symbol changes nothing.
            const bool shifted = mods.shift || !is_plain;
            char out = shifted ? c.shifted : c.plain;
            key.bios_word = word(c.make, static_cast<uint8_t>(out));
        }
        return key;
    }
    // Space has no row in Chars, so its word comes from the named table.
    if (ch == ' ')
        return named_key(KeyId::Space, mods);
    return std::nullopt;
}

// Prefixes may come in any order, and names match by exact case. For Shift+Tab, the prefix sets
// shift, "Tab" is found at position 3, and that row's Shift word 0F00h is returned.
std::optional<Key> key_by_name(std::string_view name)
{
    Modifiers mods;
    // Each modifier once: a repeated one is a slip, not a key of its own.
    for (;;) {
        // Stays within mods; each branch both picks the flag and strips its prefix, so the loop
        // ends once no prefix is left. "Alt++" leaves "+", which is then looked up as a character.
        bool* mod = nullptr;
        if (name.size() > 1 && name.starts_with("Alt+"))
            mod = &mods.alt, name.remove_prefix(4);
        else if (name.size() > 1 && name.starts_with("Ctrl+"))
            mod = &mods.ctrl, name.remove_prefix(5);
        else if (name.size() > 1 && name.starts_with("Shift+"))
            mod = &mods.shift, name.remove_prefix(6);
        else
            break;
        if (*mod)
            return std::nullopt;
        *mod = true;
    }
    for (std::size_t i = 0; i < std::size(NamedNames); ++i)
        if (name == NamedNames[i])
            return named_key(static_cast<KeyId>(i), mods);
    // Space must be spelled by name here. A bare prefix such as "Alt+" leaves an empty name, which
    // fails the size test and gives nullopt.
    if (name.size() == 1 && name[0] > ' ' && name[0] < 0x7f) {
        char ch = name[0];
        // Alt+X and Ctrl+X name the key, not the shifted character.
        if ((mods.alt || mods.ctrl) && std::isupper(static_cast<unsigned char>(ch)))
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return char_key(ch, mods);
    }
    return std::nullopt;
}

}  // namespace pc
