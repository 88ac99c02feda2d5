// The line tracker against the machine's own frames: trusting their line stamps, it must mark
// exactly the lines it marks by reading every line, and stamps must not match across machines.
#include <gtest/gtest.h>

#include "host/line_tracker.h"
#include "pc/dos.h"
#include "tests/support/support.h"

namespace {

using testing_support::TestPc;

constexpr uint16_t TextSegment = 0xb800;

// A frame as a host that knows nothing of stamps would see it.
pc::Frame without_stamps(const pc::Frame& frame)
{
    pc::Frame copy = frame;
    copy.line_stamps.clear();
    return copy;
}

TEST(LineTracker, StampsChangeNothingItMarks)
{
    TestPc t;
    host::LineTracker stamped, plain;
    std::vector<uint8_t> by_stamps, by_reading;
    int frames = 0;
    t.host.on_frame = [&](pc::Machine&, const pc::Frame& frame) {
        ASSERT_EQ(frame.line_stamps.size(), static_cast<std::size_t>(frame.height));
        const int count = stamped.update(frame, by_stamps);
        EXPECT_EQ(count, plain.update(without_stamps(frame), by_reading)) << "frame " << frame.number;
        EXPECT_EQ(by_stamps, by_reading) << "frame " << frame.number;
        ++frames;
    };
    // Text written now and then, a blinking character, the cursor moving and blinking, a colour
    // change, and a trip to the graphics mode and back: every way a line's pixels can change.
    t.run([] {
        pc::bios::set_video_mode(0x03);
        pc::poke(TextSegment, 2 * (5 * 80 + 10), 'B');
        pc::poke(TextSegment, 2 * (5 * 80 + 10) + 1, 0x8e);  // blinking yellow
        for (int frame = 0; frame < 120; ++frame) {
            if (frame % 7 == 0)
                pc::poke(TextSegment, static_cast<uint16_t>(2 * (frame / 7 * 80 + frame % 80)), 'x');
            if (frame % 11 == 0)
                pc::bios::set_cursor_position(frame / 11, frame % 80);
            if (frame == 50)
                pc::bios::set_dac_register(7, pc::Rgb6{63, 0, 0});
            if (frame == 70)
                pc::bios::set_video_mode(0x12);
            if (frame == 90)
                pc::bios::set_video_mode(0x03);
            pc::current_machine().wait_for_next_frame();
        }
    });
    EXPECT_GE(frames, 120);
}

TEST(LineTracker, StampsOfTwoMachinesNeverMatch)
{
    // Two machines that changed their screens the same number of times, to different text.
    const auto screen = [](uint8_t ch) {
        TestPc t;
        t.run([ch] {
            pc::bios::set_video_mode(0x03);
            pc::poke(TextSegment, 2 * (12 * 80 + 40), ch);
            pc::current_machine().wait_for_next_frame();
        });
        return t.host.last_frame;
    };
    const pc::Frame a = screen('A'), b = screen('B');
    host::LineTracker stamped, plain;
    std::vector<uint8_t> by_stamps, by_reading;
    stamped.update(a, by_stamps);
    plain.update(without_stamps(a), by_reading);
    EXPECT_GT(stamped.update(b, by_stamps), 0);
    plain.update(without_stamps(b), by_reading);
    EXPECT_EQ(by_stamps, by_reading);
}

}  // namespace
