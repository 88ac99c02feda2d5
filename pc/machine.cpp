// The machine's frame: the virtual clock that the beam and every access run on, the frames
// handed to the host at each vertical retrace, the I/O ports (input status 1, the DAC, the
// keyboard controller's data port) and real-mode memory as far as programs reach it (the colour
// text buffer at B800h and a few BIOS data area bytes). The services programs call live beside
// it: INT 10h in machine_video.cpp, INT 16h in machine_keyboard.cpp, INT 21h in machine_dos.cpp.
//
// Not modelled: ports other than those three groups (a read gives FFh, a write goes nowhere),
// memory outside those areas, interrupts as such (the flag only decides whether keys reach the
// BIOS queue), and any timer but the display's own.
#include "pc/machine.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace pc {

namespace {

struct CurrentMachine {
    Machine* saved;
    explicit CurrentMachine(Machine* m)
        : saved(detail::current_machine)
    {
        detail::current_machine = m;
    }
    ~CurrentMachine() { detail::current_machine = saved; }
    CurrentMachine(const CurrentMachine&) = delete;
    CurrentMachine& operator=(const CurrentMachine&) = delete;
};

constexpr uint16_t TextSegment = 0xb800;
constexpr uint16_t BiosDataSegment = 0x0040;

}  // namespace

Machine::Machine(const Font& font, Host& host, MachineConfig config)
    : font_(font),
      host_(host),
      config_(std::move(config)),
      video_(font_)
{
    dac_.load(standard_dac());
    // The start-up screen: the prompt line the user typed the program's name on, cursor below.
    for (std::size_t i = 0; i < config_.startup_prompt.size() && i < Video::Cols; ++i)
        video_.put_char(0, static_cast<int>(i), static_cast<uint8_t>(config_.startup_prompt[i]), 0x07);
    video_.set_cursor(1, 0);
    begin_frame();
}

RunResult Machine::run(const std::function<int()>& program)
{
    CurrentMachine scope(this);
    try {
        return RunResult{program(), RunResult::End::Returned, {}};
    } catch (const Terminated& t) {
        return RunResult{t.status, t.status == BreakStatus ? RunResult::End::Break : RunResult::End::Terminated, {}};
    } catch (const HostStop& stop) {
        return RunResult{stop.status, RunResult::End::HostStopped, stop.reason};
    }
}

// ---- time and frames ----

void Machine::begin_frame()
{
    const ModeTiming& timing = video_.timing();
    if (line_offset_ns_.size() != timing.lines_per_frame + 1 || frame_.width != video_.width()) {
        line_offset_ns_.resize(timing.lines_per_frame + 1);
        for (uint32_t line = 0; line <= timing.lines_per_frame; ++line)
            line_offset_ns_[line] = dots_to_ns(timing, uint64_t{line} * timing.dots_per_line);
        status_changes_ = status_changes(timing);
        status_origin_ns_ = -1;
        status_change_index_ = 0;
    }
    frame_origin_ns_ = mode_start_ns_ + dots_to_ns(timing, frames_since_mode_ * timing.dots_per_frame());
    hand_over_ns_ = frame_origin_ns_ + line_offset_ns_[timing.vretrace_start_line];
    frame_.width = video_.width();
    frame_.height = video_.height();
    frame_.pixels.resize(static_cast<std::size_t>(frame_.width * frame_.height));
    frame_.line_palette.resize(static_cast<std::size_t>(frame_.height));
    frame_.line_stamps.resize(static_cast<std::size_t>(frame_.height));
    rendered_lines_ = 0;
    status_valid_until_ns_ = -1;
    status_fast_until_ns_ = -1;
}

int64_t Machine::line_start_ns(uint32_t line) const
{
    return frame_origin_ns_ + line_offset_ns_[line];
}

void Machine::render_next_line()
{
    const int line = static_cast<int>(rendered_lines_++);
    if (palette_stale_) {
        palette_ = video_.resolve_palette(dac_.registers());
        palette_stale_ = false;
    }
    frame_.line_palette[static_cast<std::size_t>(line)] = palette_;
    uint64_t& stamp = frame_.line_stamps[static_cast<std::size_t>(line)];
    const uint64_t now = video_.line_stamp(line, frame_number_);
    if (stamp != now) {
        video_.render_pixels(line, frame_number_, frame_);
        stamp = now;
    }
}

void Machine::sync_display()
{
    const uint32_t displayed = video_.timing().displayed_lines;
    while (rendered_lines_ < displayed && line_start_ns(rendered_lines_) <= now_ns_)
        render_next_line();
}

uint32_t Machine::beam_line()
{
    // Every displayed line begun by now has been drawn, so while the beam is in the displayed
    // area it is on the last of them.
    if (now_ns_ >= frame_origin_ns_ && rendered_lines_ < video_.timing().displayed_lines)
        return rendered_lines_ - 1;
    return beam().line;
}

void Machine::hand_over_frame()
{
    const uint32_t displayed = video_.timing().displayed_lines;
    while (rendered_lines_ < displayed)
        render_next_line();
    frame_.number = frame_number_;
    frame_.start_ns = frame_origin_ns_;
    if (described_version_ != video_.content_version()) {
        video_.describe(frame_);
        described_version_ = video_.content_version();
    }
    frame_.dac = dac_.registers();
    frame_.palette = video_.resolve_palette(dac_.registers());

    previous_origin_ns_ = frame_origin_ns_;
    ++frames_since_mode_;
    ++frame_number_;
    begin_frame();
    host_.frame_done(*this, frame_);
}

void Machine::advance(int64_t ns)
{
    now_ns_ += ns;
    while (now_ns_ >= hand_over_ns_)
        hand_over_frame();
}

void Machine::wait_for_next_frame()
{
    const uint64_t target = frame_number_;
    // Land just after the hand-over, where the keys it brought are already queued.
    while (frame_number_ == target)
        advance(hand_over_ns_ - now_ns_);
}

Frame Machine::snapshot() const
{
    Frame frame;
    frame.number = frame_number_;
    frame.start_ns = frame_origin_ns_;
    frame.width = video_.width();
    frame.height = video_.height();
    frame.pixels.resize(static_cast<std::size_t>(frame.width * frame.height));
    frame.line_palette.resize(static_cast<std::size_t>(frame.height));
    for (int line = 0; line < frame.height; ++line)
        video_.render_line(line, frame_number_, dac_.registers(), frame);
    video_.describe(frame);
    frame.dac = dac_.registers();
    frame.palette = video_.resolve_palette(dac_.registers());
    return frame;
}

BeamPosition Machine::beam() const
{
    const ModeTiming& timing = video_.timing();
    if (now_ns_ >= frame_origin_ns_)
        return beam_at(timing, now_ns_ - frame_origin_ns_);
    return beam_at(timing, now_ns_ - previous_origin_ns_);
}

// ---- ports ----

uint8_t Machine::read_status()
{
    if (now_ns_ < status_valid_until_ns_)
        return status_cache_;
    // The beam is in the frame being drawn, or still in the vertical blank of the one before.
    const bool current = now_ns_ >= frame_origin_ns_;
    const int64_t origin = current ? frame_origin_ns_ : previous_origin_ns_;
    const int64_t in_frame_ns = now_ns_ - origin;
    std::size_t i = status_change_index_;
    if (origin != status_origin_ns_ || in_frame_ns < status_changes_[i].from_ns) {
        const auto after = std::upper_bound(status_changes_.begin(), status_changes_.end(), in_frame_ns,
                                            [](int64_t ns, const StatusChange& c) { return ns < c.from_ns; });
        i = static_cast<std::size_t>(after - status_changes_.begin()) - 1;
    } else {
        // Polling reads come in order: the change due is nearly always the next one.
        while (i + 1 < status_changes_.size() && status_changes_[i + 1].from_ns <= in_frame_ns)
            ++i;
    }
    status_origin_ns_ = origin;
    status_change_index_ = i;
    status_cache_ = status_changes_[i].status;
    int64_t until = i + 1 < status_changes_.size() ? origin + status_changes_[i + 1].from_ns
                                                   : std::numeric_limits<int64_t>::max();
    if (!current)
        until = std::min(until, frame_origin_ns_);
    status_valid_until_ns_ = until;
    status_fast_until_ns_ = std::min(until, hand_over_ns_ - PortAccessNs);
    return status_cache_;
}

uint8_t Machine::in(uint16_t port)
{
    uint8_t value = 0xff;
    switch (static_cast<Port>(port)) {
    case Port::InputStatus1: value = read_status(); break;
    case Port::DacData: value = dac_.read_data(); break;
    case Port::KbdData:
        host_.idle(*this, IdleKind::PortPoll);
        value = keyboard_.data_port();
        break;
    default: break;
    }
    advance(PortAccessNs);
    return value;
}

void Machine::out(uint16_t port, uint8_t value)
{
    switch (static_cast<Port>(port)) {
    case Port::DacWriteIndex: dac_.set_write_index(value); break;
    case Port::DacReadIndex: dac_.set_read_index(value); break;
    case Port::DacData:
        if (dac_.next_write_is_blue()) {
            // Only a blue changes a register: the lines before it are drawn with the old colour.
            sync_display();
            const DacCommit commit = *dac_.write_data(value);
            palette_changed();
            host_.dac_committed(frame_number_, beam_line(), commit.index, commit.colour);
        } else {
            dac_.write_data(value);
        }
        break;
    default: break;
    }
    advance(PortAccessNs);
}

// ---- memory ----

void Machine::poke(uint16_t segment, uint16_t offset, uint8_t value)
{
    copy_to(segment, offset, &value, 1);
}

uint8_t Machine::peek(uint16_t segment, uint16_t offset)
{
    if (segment == TextSegment && offset < Video::TextBufferSize)
        return video_.text_buffer()[offset];
    if (segment == BiosDataSegment) {
        switch (offset) {
        case 0x49: return video_.mode();
        case 0x4a: return Video::Cols;
        case 0x71: return keyboard_.break_flag() ? 0x80 : 0x00;
        case 0x84: return static_cast<uint8_t>(bios_text_rows() - 1);
        default: return 0;
        }
    }
    return 0xff;
}

void Machine::copy_to(uint16_t segment, uint16_t offset, const void* data, std::size_t size)
{
    if (segment != TextSegment || offset >= Video::TextBufferSize)
        return;
    sync_display();
    video_.write_text_buffer(offset, data, size);
}

}  // namespace pc
