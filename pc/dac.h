// The VGA DAC: 256 colour registers of 6-bit red, green and blue, written through an index port
// and a data port that takes the three components in turn.
//
// Modelled: the write index (3C8h) with its red/green/blue sub-index, the hold of red and green
// until blue arrives (only then does the register change, and only then does the index step on,
// wrapping 255 to 0), 6-bit masking of written values, and reads through 3C7h/3C9h.
// Not modelled: the pel mask (3C6h) and the DAC state register; the 8-bit DAC mode some later
// cards offer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "pc/colour.h"

namespace pc {

struct DacCommit {
    uint8_t index = 0;
    Rgb6 colour{};
};

class Dac {
public:
    // Inline: a program writing the palette comes through here for every byte.
    void set_write_index(uint8_t index) { write_ = WriteLatch{.write_index = index}; }
    // Returns the register that took a colour, when this byte was a blue.
    std::optional<DacCommit> write_data(uint8_t value)
    {
        const auto v = static_cast<uint8_t>(value & 0x3f);
        switch (write_.sub_index) {
        case 0:
            write_.red = v;
            write_.sub_index = 1;
            return std::nullopt;
        case 1:
            write_.green = v;
            write_.sub_index = 2;
            return std::nullopt;
        default: {
            const DacCommit commit{write_.write_index, Rgb6{write_.red, write_.green, v}};
            registers_[commit.index] = commit.colour;
            write_.write_index = static_cast<uint8_t>(write_.write_index + 1);
            write_.sub_index = 0;
            return commit;
        }
        }
    }
    bool next_write_is_blue() const { return write_.sub_index == 2; }

    void set_read_index(uint8_t index);
    uint8_t read_data();

    const std::array<Rgb6, 256>& registers() const { return registers_; }
    void load(const std::array<Rgb6, 256>& registers);
    void set(uint8_t index, Rgb6 colour) { registers_[index] = colour; }

private:
    struct WriteLatch {
        uint8_t write_index = 0;
        uint8_t sub_index = 0;  // 0 red, 1 green, 2 blue
        uint8_t red = 0;
        uint8_t green = 0;
    };
    struct ReadLatch {
        uint8_t read_index = 0;
        uint8_t sub_index = 0;
    };

    std::array<Rgb6, 256> registers_{};
    WriteLatch write_{};
    ReadLatch read_{};
};

// The colours a BIOS mode set loads into DAC 0-63: the 64 EGA colours, where bits 2/1/0 add
// 42 to red/green/blue and bits 5/4/3 add 21. Registers 64-255 are black.
std::array<Rgb6, 256> standard_dac();

}  // namespace pc
