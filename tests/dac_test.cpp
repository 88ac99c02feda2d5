/*
 * Drives the palette DAC through its I/O ports, inside the callback given to pc.run, and checks
 * the register table that results. An index write picks the entry, and data bytes then arrive as
 * red, green and blue in turn, so the tests turn on where in that cycle the DAC stands. Each test
 * builds its own machine, so no half-sent colour carries over.
 */
#include <gtest/gtest.h>

#include "pc/dac.h"
#include "pc/dos.h"
#include "tests/support/support.h"

namespace {

using Fixture = testing_support::TestPc;

TEST(Dac, ColourTakesEffectOnlyWhenBlueArrives)
{
    Fixture pc;
    pc.run([&] {
        pc::outp(pc::Port::DacWriteIndex, 5);
        pc::outp(pc::Port::DacData, 10);
        pc::outp(pc::Port::DacData, 20);
        EXPECT_EQ(pc.machine.dac().registers()[5], (pc::Rgb6{42, 0, 42})) << "red and green alone change nothing";
        EXPECT_TRUE(pc.host.dac_writes.empty());
        pc::outp(pc::Port::DacData, 0xff);  // masked to 6 bits
        EXPECT_EQ(pc.machine.dac().registers()[5], (pc::Rgb6{10, 20, 63}));
        // Three data writes make one report to the host, sent when the triple is complete.
        ASSERT_EQ(pc.host.dac_writes.size(), 1u);
        EXPECT_EQ(pc.host.dac_writes[0].index, 5);
    });
}

TEST(Dac, IndexStepsOnAfterBlueAndWraps)
{
    Fixture pc;
    pc.run([&] {
        pc::outp(pc::Port::DacWriteIndex, 255);
        // Six bytes make two triples: 1, 2, 3 fill entry 255, then the index wraps and 4, 5, 6
        // land in entry 0.
        for (int v : {1, 2, 3, 4, 5, 6})
            pc::outp(pc::Port::DacData, static_cast<uint8_t>(v));
        EXPECT_EQ(pc.machine.dac().registers()[255], (pc::Rgb6{1, 2, 3}));
        EXPECT_EQ(pc.machine.dac().registers()[0], (pc::Rgb6{4, 5, 6}));
    });
}

TEST(Dac, WritingTheIndexRestartsAtRed)
{
    Fixture pc;
    pc.run([&] {
        pc::outp(pc::Port::DacWriteIndex, 1);
        pc::outp(pc::Port::DacData, 30);
        pc::outp(pc::Port::DacData, 31);
        // Without the restart, 7 would complete 30, 31, 7 and leave 8 and 9 pending.
        pc::outp(pc::Port::DacWriteIndex, 1);  // abandons the pending red and green
        for (int v : {7, 8, 9})
            pc::outp(pc::Port::DacData, static_cast<uint8_t>(v));
        EXPECT_EQ(pc.machine.dac().registers()[1], (pc::Rgb6{7, 8, 9}));
    });
}

TEST(Dac, ReadsBackThroughTheReadIndex)
{
    Fixture pc;
    pc.run([&] {
        // Nothing is written first, so these are the colours the machine starts with.
        pc::outp(pc::Port::DacReadIndex, 20);
        EXPECT_EQ(pc::inp(pc::Port::DacData), 42);
        EXPECT_EQ(pc::inp(pc::Port::DacData), 21);
        EXPECT_EQ(pc::inp(pc::Port::DacData), 0);
    });
}

}  // namespace
