#include "pc/machine.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace pc {

namespace {

struct CurrentMachine {
    Machine* saved;
    explicit CurrentMachine(Machine* m) : saved(detail::current_machine) { detail::current_machine = m; }
    ~CurrentMachine() { detail::current_machine = saved; }
    CurrentMachine(const CurrentMachine&) = delete;
    CurrentMachine& operator=(const CurrentMachine&) = delete;
};

constexpr uint16_t TextSegment = 0xb800;
constexpr uint16_t BiosDataSegment = 0x0040;

}  // namespace

Machine::Machine(const Font& font, Host& host, MachineConfig config)
    : font_(font), host_(host), config_(std::move(config)), video_(font_)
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
    case Port::InputStatus1:
        value = read_status();
        break;
    case Port::DacData:
        value = dac_.read_data();
        break;
    case Port::KbdData:
        host_.idle(*this, IdleKind::PortPoll);
        value = keyboard_.data_port();
        break;
    default:
        break;
    }
    advance(PortAccessNs);
    return value;
}

void Machine::out(uint16_t port, uint8_t value)
{
    switch (static_cast<Port>(port)) {
    case Port::DacWriteIndex:
        dac_.set_write_index(value);
        break;
    case Port::DacReadIndex:
        dac_.set_read_index(value);
        break;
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
    default:
        break;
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

// ---- INT 10h ----

bool Machine::bios_set_mode(uint8_t mode)
{
    if (mode != TextMode && mode != GraphicsMode) {
        advance(BiosCallNs);
        return false;
    }
    // The CRTC is reprogrammed under the beam: finish the frame in progress as it stood.
    if (now_ns_ >= frame_origin_ns_)
        hand_over_frame();
    video_.set_mode(mode);
    dac_.load(standard_dac());
    palette_changed();
    ansi_.reset();
    display_output_.clear();
    mode_start_ns_ = now_ns_;
    frames_since_mode_ = 0;
    begin_frame();
    host_.mode_set(frame_number_, mode);
    advance(ModeSetNs);
    return true;
}

uint8_t Machine::bios_get_mode()
{
    advance(BiosCallNs);
    return video_.mode();
}

void Machine::bios_set_cursor_shape(uint16_t shape)
{
    sync_display();
    video_.set_cursor_shape(shape);
    advance(BiosCallNs);
}

uint16_t Machine::bios_get_cursor_shape()
{
    advance(BiosCallNs);
    return video_.cursor_shape();
}

void Machine::bios_set_cursor_position(int row, int col)
{
    sync_display();
    video_.set_cursor(row, col);
    advance(BiosCallNs);
}

std::pair<int, int> Machine::bios_get_cursor_position()
{
    advance(BiosCallNs);
    return {video_.cursor_row(), video_.cursor_col()};
}

void Machine::bios_write_char(uint8_t ch, uint8_t attribute, int count)
{
    sync_display();
    // Like the real service, the cursor does not move; in graphics mode the run stays on its row.
    for (int i = 0; i < count; ++i)
        video_.put_char(video_.cursor_row(), video_.cursor_col() + i, ch, attribute);
    advance(BiosCallNs);
}

void Machine::cursor_line_feed()
{
    const int last = video_.rows() - 1;
    if (video_.cursor_row() < last) {
        video_.set_cursor(video_.cursor_row() + 1, video_.cursor_col());
    } else {
        const uint8_t fill = video_.mode() == TextMode ? video_.attribute_at(last, video_.cursor_col()) : 0;
        video_.scroll_up(1, fill, 0, 0, last, Video::Cols - 1);
    }
}

void Machine::bios_teletype(uint8_t ch)
{
    sync_display();
    if (ch == '\r' || ch == '\n' || ch == '\b' || ch == 0x07) {
        control(ch);
    } else {
        // Text mode keeps the cell's attribute; graphics mode draws in light grey.
        const uint8_t attribute = video_.mode() == TextMode ? video_.attribute_at(video_.cursor_row(), video_.cursor_col()) : 0x07;
        put_glyph(ch, attribute);
    }
    advance(BiosCallNs);
}

void Machine::bios_scroll_up(int lines, uint8_t attribute, int top, int left, int bottom, int right)
{
    sync_display();
    video_.scroll_up(lines, attribute, top, left, bottom, right);
    advance(BiosCallNs);
}

void Machine::bios_set_palette_register(uint8_t index, uint8_t value)
{
    if (index < 16) {
        sync_display();
        video_.attribute_registers()[index] = static_cast<uint8_t>(value & 0x3f);
        palette_changed();
    }
    advance(BiosCallNs);
}

uint8_t Machine::bios_get_palette_register(uint8_t index)
{
    advance(BiosCallNs);
    return index < 16 ? video_.attribute_registers()[index] : 0;
}

void Machine::bios_set_dac_register(uint8_t index, Rgb6 colour)
{
    sync_display();
    const Rgb6 masked{static_cast<uint8_t>(colour.r & 0x3f), static_cast<uint8_t>(colour.g & 0x3f),
                      static_cast<uint8_t>(colour.b & 0x3f)};
    dac_.set(index, masked);
    palette_changed();
    host_.dac_committed(frame_number_, beam_line(), index, masked);
    advance(BiosCallNs);
}

Rgb6 Machine::bios_get_dac_register(uint8_t index)
{
    advance(BiosCallNs);
    return dac_.registers()[index];
}

uint8_t Machine::bios_text_rows()
{
    return static_cast<uint8_t>(video_.rows());
}

// ---- INT 16h ----

void Machine::check_break_keys()
{
    // DOS looks for the break key whenever a program asks for input; the program ends on the
    // spot, with none of its own closing steps.
    const auto head = keyboard_.peek();
    if (keyboard_.break_flag() || (head && *head == CtrlCWord)) {
        keyboard_.clear_break_flag();
        keyboard_.pop();
        throw Terminated{BreakStatus};
    }
}

uint16_t Machine::bios_read_key()
{
    empty_peeks_ = 0;
    for (;;) {
        check_break_keys();
        if (const auto word = keyboard_.pop()) {
            ++keys_taken_;
            advance(BiosCallNs);
            return *word;
        }
        host_.idle(*this, IdleKind::KeyRead);
        wait_for_next_frame();
    }
}

std::optional<uint16_t> Machine::bios_peek_key()
{
    check_break_keys();
    const auto word = keyboard_.peek();
    if (word) {
        empty_peeks_ = 0;
        advance(BiosCallNs);
        return word;
    }
    // A program that peeks again without reading is polling for a key. Keys only arrive at
    // frame boundaries, so nothing it could see changes before the next one.
    if (++empty_peeks_ >= 2) {
        host_.idle(*this, IdleKind::KeyPoll);
        wait_for_next_frame();
    } else {
        advance(BiosCallNs);
    }
    return std::nullopt;
}

// ---- INT 21h ----

void Machine::put_glyph(uint8_t ch, uint8_t colour_index)
{
    video_.put_char(video_.cursor_row(), video_.cursor_col(), ch, colour_index);
    if (video_.cursor_col() + 1 < Video::Cols) {
        video_.set_cursor(video_.cursor_row(), video_.cursor_col() + 1);
    } else {
        video_.set_cursor(video_.cursor_row(), 0);
        cursor_line_feed();
    }
}

void Machine::control(uint8_t ch)
{
    switch (ch) {
    case '\r':
        video_.set_cursor(video_.cursor_row(), 0);
        break;
    case '\n':
        cursor_line_feed();
        break;
    case '\b':
        if (video_.cursor_col() > 0)
            video_.set_cursor(video_.cursor_row(), video_.cursor_col() - 1);
        break;
    default:
        break;
    }
}

void Machine::console_output(uint8_t byte)
{
    sync_display();
    ansi_.write(byte, *this);
    advance(BiosCallNs);
}

void Machine::dos_write(const uint8_t* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        console_output(bytes[i]);
}

void Machine::dos_display_string(const char* text)
{
    for (; *text != '$'; ++text) {
        display_output_.push_back(*text);
        console_output(static_cast<uint8_t>(*text));
    }
}

void Machine::dos_terminate(uint8_t code)
{
    throw Terminated{code};
}

}  // namespace pc
