/*
 * Reads step through red, green and blue on a latch apart from the write one, so reading never
 * disturbs a half-written colour.
 */
#include "pc/dac.h"

namespace pc {

void Dac::set_read_index(uint8_t index)
{
    read_ = ReadLatch{.read_index = index};
}

uint8_t Dac::read_data()
{
    const Rgb6& c = registers_[read_.read_index];
    const uint8_t v = read_.sub_index == 0 ? c.r : read_.sub_index == 1 ? c.g : c.b;
    if (++read_.sub_index == 3) {
        read_.sub_index = 0;
        read_.read_index = static_cast<uint8_t>(read_.read_index + 1);
    }
    return v;
}

void Dac::load(const std::array<Rgb6, 256>& registers)
{
    registers_ = registers;
    // A half-written colour is dropped, and both indexes return to 0.
    write_ = WriteLatch{};
    read_ = ReadLatch{};
}

std::array<Rgb6, 256> standard_dac()
{
    std::array<Rgb6, 256> dac{};
    for (unsigned i = 0; i < 64; ++i) {
        auto component = [i](unsigned high_bit, unsigned low_bit) {
            // Entry 20 has bits 4 and 2 set: red 42, green 21, blue 0.
            return static_cast<uint8_t>(((i >> high_bit) & 1) * 42 + ((i >> low_bit) & 1) * 21);
        };
        dac[i] = Rgb6{component(2, 5), component(1, 4), component(0, 3)};
    }
    return dac;
}

}  // namespace pc
