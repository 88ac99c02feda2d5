// Where on the frame the closing screen touches the hardware: each colour change lands at the
// very start of a horizontal blank (its red and green went in a line earlier, so the blue is the
// first and only write there), and each pass polls port 60h exactly once, after its pulse.
// With interrupts off, keys reach only port 60h: the BIOS queue and break flag see nothing.
// Runs the program in a child process: colour_pass keeps its state for the whole run.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "outro/colour_pass.h"
#include "outro/outro.h"
#include "pc/dos.h"
#include "pc/keys.h"
#include "pc/machine.h"
#include "tests/support/support.h"

namespace {

constexpr uint64_t EscFrame = 70;  // passes 1-69, frames 3-71
constexpr uint64_t CtrlBreakFrame = 20;
constexpr uint64_t LetterFrame = 30;

class BeamHost : public pc::Host {
public:
    struct Commit {
        uint64_t frame;
        pc::BeamPosition beam;
        uint8_t index;
    };

    void frame_done(pc::Machine& machine, const pc::Frame& frame) override
    {
        if (frame.number == CtrlBreakFrame)
            machine.key_press(*pc::named_key(pc::KeyId::Break, {.ctrl = true}));
        if (frame.number == LetterFrame)
            machine.key_press(*pc::char_key('a'));
        if (frame.number == EscFrame)
            machine.key_press(*pc::named_key(pc::KeyId::Esc));
    }
    void idle(pc::Machine& machine, pc::IdleKind kind) override
    {
        if (kind == pc::IdleKind::PortPoll)
            polls[machine.frame_number()].push_back(machine.beam());
    }
    void dac_committed(uint64_t frame, uint32_t /*line*/, uint8_t index, pc::Rgb6 /*colour*/) override
    {
        commits.push_back({frame, machine->beam(), index});
    }

    pc::Machine* machine = nullptr;
    std::vector<Commit> commits;
    std::map<uint64_t, std::vector<pc::BeamPosition>> polls;
};

void run_and_report_beam()
{
    BeamHost host;
    pc::Machine machine(testing_support::vga_font(), host);
    host.machine = &machine;
    const pc::RunResult result = machine.run(&outro::run);

    const pc::ModeTiming& t = pc::TextModeTiming;
    // A status poll that sees the blank begin starts within one port access of it; the blue
    // follows as the next access.
    const auto within_two_accesses = static_cast<uint32_t>(
        2 * pc::Machine::PortAccessNs * uint64_t{t.dot_clock_hz} / 1'000'000'000u + 1);
    std::map<uint64_t, std::vector<BeamHost::Commit>> by_frame;
    for (const auto& c : host.commits)
        by_frame[c.frame].push_back(c);

    int late_retrace_writes = 0, late_blank_writes = 0, bad_polls = 0;
    for (const auto& [frame, commits] : by_frame) {
        const BeamHost::Commit& black = commits.front();
        late_retrace_writes += black.index != 0 || black.beam.line != t.vretrace_start_line
                               || black.beam.dot >= within_two_accesses;
        uint32_t bar_end = 0;
        for (std::size_t i = 1; i < commits.size(); ++i) {
            if (commits[i].index != 0)
                continue;
            const pc::BeamPosition b = commits[i].beam;
            late_blank_writes += b.dot < t.hblank_start_dot || b.dot >= t.hblank_start_dot + within_two_accesses;
            bar_end = b.line;
        }
        // One poll, in the frame the pass drew, below the pulse's last write.
        const auto poll = host.polls.find(frame);
        bad_polls += poll == host.polls.end() || poll->second.size() != 1 || poll->second[0].line <= bar_end
                     || poll->second[0].line < commits.back().beam.line || poll->second[0].line >= t.vretrace_start_line;
    }
    std::size_t poll_count = 0;
    for (const auto& [frame, polls] : host.polls)
        poll_count += polls.size();
    std::fprintf(stderr,
                 "status=%d passes=%zu polls=%zu late_retrace_writes=%d late_blank_writes=%d bad_polls=%d "
                 "bios_keys=%zu break_flag=%d interrupts=%d\n",
                 result.status, by_frame.size(), poll_count, late_retrace_writes, late_blank_writes, bad_polls,
                 machine.keyboard().queued(), machine.keyboard().break_flag(), machine.interrupts_enabled());
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(OutroBeam, ColourChangesOpenTheBlankAndOnePollEndsEachPass)
{
    EXPECT_EXIT(run_and_report_beam(), testing::ExitedWithCode(0),
                "status=0 passes=69 polls=69 late_retrace_writes=0 late_blank_writes=0 bad_polls=0 ");
}

// Ctrl+Break at frame 20 and a letter at 30 go by unseen by the BIOS; interrupts are back on
// at the end.
TEST(OutroBeam, KeysDuringTheLoopNeverReachTheBios)
{
    EXPECT_EXIT(run_and_report_beam(), testing::ExitedWithCode(0),
                "status=0 passes=69 .* bios_keys=0 break_flag=0 interrupts=1");
}

// Where colour 0's bar stands in a frame: "bar@N" (lines 0-N black, N+1 dark red), or "dark"
// when the whole frame is (4, 0, 0).
std::string describe_background(const pc::Frame& frame)
{
    const pc::Rgb6 dark_red{4, 0, 0};
    int first_lit = -1;
    bool all_dark = true;
    for (int y = 0; y < frame.height; ++y) {
        const pc::Rgb6 c = frame.line_palette[static_cast<std::size_t>(y)][0];
        all_dark = all_dark && c == dark_red;
        if (first_lit < 0 && !(c == pc::Rgb6{}))
            first_lit = y;
    }
    return all_dark ? "dark" : "bar@" + std::to_string(first_lit - 1);
}

// A pass that starts inside a vertical retrace (the one before it ran late) lets that retrace
// go by and waits for the next: the frame in between goes out without a bar, dark red from top
// to bottom. Passes 1 and 2 run in a child process, directly.
void run_late_second_pass()
{
    testing_support::RecordingHost host;
    host.keep_frames = true;
    pc::Machine machine(testing_support::vga_font(), host);
    machine.run([] {
        pc::bios::set_video_mode(0x03);
        pc::disable_interrupts();
        outro::colour_pass();  // frame 3
        while ((pc::inp(pc::Port::InputStatus1) & pc::input_status::VerticalRetrace) == 0) {
        }
        outro::colour_pass();
        pc::current_machine().wait_for_next_frame();
        return 0;
    });
    std::string report;
    for (const pc::Frame& frame : host.frames)
        if (frame.number >= 3)
            report += "frame" + std::to_string(frame.number) + "=" + describe_background(frame) + " ";
    std::fprintf(stderr, "%send\n", report.c_str());
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(OutroBeam, PassStartingInARetraceWaitsForTheNext)
{
    EXPECT_EXIT(run_late_second_pass(), testing::ExitedWithCode(0), "frame3=bar@72 frame4=dark frame5=bar@231 end");
}

}  // namespace
