// The whole machine: a virtual clock, the VGA (timing, DAC, attribute palette, display memory),
// the keyboard, and the BIOS and DOS services programs call. Programs run on it single-threaded;
// virtual time passes only through what they do to it, and every finished frame is handed to
// the host at the vertical retrace.
//
// Costs in virtual time: a port access 1 us (an ISA I/O cycle), a BIOS or DOS call 5 us (per
// character for console output), a mode set 1 ms. Nothing here reads the wall clock.
//
// A mode set ends the frame in progress (its remaining lines are drawn as they stood and it is
// handed over), and the new mode's first frame begins at once at line 0.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/ansi.h"
#include "pc/dac.h"
#include "pc/font.h"
#include "pc/frame.h"
#include "pc/host.h"
#include "pc/keyboard.h"
#include "pc/ports.h"
#include "pc/vga_timing.h"
#include "pc/video.h"

namespace pc {

struct MachineConfig {
    // What the start-up text screen shows on its first row, as if just typed at the prompt.
    std::string startup_prompt = "C:\\>";
};

// DOS terminate, or the break key: unwinds the program to Machine::run.
struct Terminated {
    int status = 0;
};

inline constexpr int BreakStatus = 130;

struct RunResult {
    enum class End : uint8_t { Returned, Terminated, Break, HostStopped };
    int status = 0;
    End end = End::Returned;
    std::string reason;  // for HostStopped
};

class Machine : private AnsiSink {
public:
    static constexpr int64_t PortAccessNs = 1'000;
    static constexpr int64_t BiosCallNs = 5'000;
    static constexpr int64_t ModeSetNs = 1'000'000;

    Machine(const Font& font, Host& host, MachineConfig config = {});
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs a program (or any part of one) with this machine as the current one.
    RunResult run(const std::function<int()>& program);

    // Ports.
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);
    uint8_t in(Port port)
    {
        // Retrace and blank waits read input status 1 tens of thousands of times a frame and
        // almost every read finds it as the one before: those are answered here, without a call.
        if (port == Port::InputStatus1 && now_ns_ < status_fast_until_ns_) {
            now_ns_ += PortAccessNs;
            return status_cache_;
        }
        return in(static_cast<uint16_t>(port));
    }
    void out(Port port, uint8_t value)
    {
        // The index and the red and green bytes only load the DAC's latches: nothing on screen
        // changes, so they need neither the beam nor a call.
        if (now_ns_ + PortAccessNs < hand_over_ns_
            && (port == Port::DacWriteIndex || (port == Port::DacData && !dac_.next_write_is_blue()))) {
            if (port == Port::DacWriteIndex)
                dac_.set_write_index(value);
            else
                dac_.write_data(value);
            now_ns_ += PortAccessNs;
            return;
        }
        out(static_cast<uint16_t>(port), value);
    }
    void cli() { interrupts_enabled_ = false; }
    void sti() { interrupts_enabled_ = true; }
    bool interrupts_enabled() const { return interrupts_enabled_; }

    // Real-mode memory: the colour text buffer at B800h and a few BIOS data area bytes (0040h).
    void poke(uint16_t segment, uint16_t offset, uint8_t value);
    uint8_t peek(uint16_t segment, uint16_t offset);
    void copy_to(uint16_t segment, uint16_t offset, const void* data, std::size_t size);

    // INT 10h (machine_video.cpp).
    bool bios_set_mode(uint8_t mode);                                // AH=00h; false for modes we lack
    uint8_t bios_get_mode();                                         // AH=0Fh
    void bios_set_cursor_shape(uint16_t shape);                      // AH=01h
    uint16_t bios_get_cursor_shape();                                // AH=03h, CX
    void bios_set_cursor_position(int row, int col);                 // AH=02h, page 0
    std::pair<int, int> bios_get_cursor_position();                  // AH=03h, DH/DL
    void bios_write_char(uint8_t ch, uint8_t attribute, int count);  // AH=09h at the cursor
    void bios_teletype(uint8_t ch);                                  // AH=0Eh
    void bios_scroll_up(int lines, uint8_t attribute, int top, int left, int bottom, int right);  // AH=06h
    void bios_set_palette_register(uint8_t index, uint8_t value);                                 // AX=1000h
    uint8_t bios_get_palette_register(uint8_t index);                                             // AX=1007h
    void bios_set_dac_register(uint8_t index, Rgb6 colour);                                       // AX=1010h
    Rgb6 bios_get_dac_register(uint8_t index);                                                    // AX=1015h
    uint8_t bios_text_rows();  // BIOS data area 0040:0084 plus one

    // INT 16h (machine_keyboard.cpp).
    uint16_t bios_read_key();                 // AH=00h: waits
    std::optional<uint16_t> bios_peek_key();  // AH=01h: consumes nothing

    // INT 21h (machine_dos.cpp).
    void dos_write(const uint8_t* bytes, std::size_t size);  // AH=40h on standard output
    void dos_display_string(const char* text);               // AH=09h, up to '$'
    [[noreturn]] void dos_terminate(uint8_t code);           // AH=4Ch

    // Host side.
    void key_press(const Key& key) { keyboard_.press(key, interrupts_enabled_); }
    void key_release(const Key& key) { keyboard_.release(key, interrupts_enabled_); }
    void advance(int64_t ns);
    void wait_for_next_frame();  // lets time pass up to the next hand-over
    int64_t now_ns() const { return now_ns_; }
    // The frame the beam is drawing, or after a hand-over the one it draws next.
    uint64_t frame_number() const { return frame_number_; }
    BeamPosition beam() const;
    const Video& video() const { return video_; }
    const Dac& dac() const { return dac_; }
    const Keyboard& keyboard() const { return keyboard_; }
    const Font& font() const { return font_; }
    // How many keys BIOS reads have taken so far: a new count means a new wait.
    uint64_t keys_taken() const { return keys_taken_; }
    // The screen as it would be displayed if a whole frame were drawn now.
    Frame snapshot() const;
    // Bytes written through display-string since the last mode set.
    const std::string& display_output() const { return display_output_; }

private:
    void put_glyph(uint8_t ch, uint8_t colour_index) override;
    void control(uint8_t ch) override;
    void console_output(uint8_t byte);
    void cursor_line_feed();

    void sync_display();
    uint32_t beam_line();  // after sync_display
    void render_next_line();
    void palette_changed() { palette_stale_ = true; }
    uint8_t read_status();
    void begin_frame();
    void hand_over_frame();
    void check_break_keys();
    int64_t line_start_ns(uint32_t line) const;

    const Font& font_;
    Host& host_;
    MachineConfig config_;
    Video video_;
    Dac dac_;
    Keyboard keyboard_;
    AnsiInterpreter ansi_;
    bool interrupts_enabled_ = true;

    int64_t now_ns_ = 0;
    int64_t mode_start_ns_ = 0;
    uint64_t frames_since_mode_ = 0;
    int64_t frame_origin_ns_ = 0;     // line 0 of the frame being drawn (or drawn next)
    int64_t previous_origin_ns_ = 0;  // of the frame handed over last, for its vertical blank
    int64_t hand_over_ns_ = 0;        // start of the vertical retrace of the current frame
    uint64_t frame_number_ = 1;
    uint32_t rendered_lines_ = 0;
    std::vector<int64_t> line_offset_ns_;
    Frame frame_;
    uint64_t described_version_ = 0;  // the display memory frame_.cells and cursor were taken from
    // What indices 0-15 show, kept until a DAC register or attribute register changes: most
    // lines of a frame see the same colours as the line before.
    Palette16 palette_{};
    bool palette_stale_ = true;

    // Input status 1 holds status_cache_ up to status_valid_until_ns_ (time only moves on; each
    // new frame starts afresh); status_fast_until_ns_ is the earlier of that and the last moment
    // a read can begin without running into the hand-over.
    std::vector<StatusChange> status_changes_;
    int64_t status_origin_ns_ = -1;  // the frame origin status_change_index_ was found for (none is negative)
    std::size_t status_change_index_ = 0;
    uint8_t status_cache_ = 0;
    int64_t status_valid_until_ns_ = -1;
    int64_t status_fast_until_ns_ = -1;

    int empty_peeks_ = 0;
    uint64_t keys_taken_ = 0;
    std::string display_output_;
};

namespace detail {
inline thread_local Machine* current_machine = nullptr;
}

// The machine the running program talks to (set by Machine::run). Inline: programs call it on
// every port access.
inline Machine& current_machine()
{
    return *detail::current_machine;
}

}  // namespace pc
