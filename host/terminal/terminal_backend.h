// The terminal back end: both programs in the user's own terminal (a text console, an xterm,
// a session over SSH).
//
// The start-up text mode is the user's screen itself: nothing is drawn there, but palette
// changes to colour 7 reach the terminal's palette (OSC 4 and OSC 10, or the Linux console's
// own escapes), so a fade of the prompt's grey shows on the shell's text. To the program it is
// still the BIOS's 80x25 mode, whatever the terminal's height. The first mode set
// moves to the alternate screen, where every frame's changed cells are drawn in 24-bit colour
// (or the nearest of 256). A later return to text mode goes back to the main screen: left as
// found for reader, cleared and given the program's DOS output for outro, whose farewell stays
// on the screen above the shell's next prompt. Keys come from raw input through KeyDecoder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/options.h"
#include "host/pacer.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/screen_writer.h"

namespace host::terminal {

struct TerminalSetup {
    int in_fd = 0;
    int out_fd = 1;
    std::string term;       // $TERM
    std::string colorterm;  // $COLORTERM
    bool realtime = true;   // sleep until each frame is due
    bool handle_signals = true;
    // Ask the terminal whether it speaks the kitty keyboard protocol (and wait for the answer).
    bool probe_keyboard = true;
};

// The setup of the process's own terminal: stdin, stdout and the environment.
TerminalSetup setup_from_environment();

struct TerminalStats {
    uint64_t frames = 0;          // handed over by the machine
    uint64_t frames_drawn = 0;    // that changed what the terminal shows
    uint64_t frames_skipped = 0;  // not drawn because output was backing up
    uint64_t bytes = 0;           // written to the terminal in all
    uint64_t frame_bytes = 0;     // of which for program screen frames
    uint64_t max_frame_bytes = 0;
    uint64_t writes = 0;
};

class TerminalBackend final : public Backend {
public:
    // Frames a key stays down: terminals report presses only, so the release follows ~100 ms on.
    static constexpr uint64_t HoldFrames = 7;

    TerminalBackend(const Options& options, TerminalSetup setup);
    ~TerminalBackend() override;

    std::optional<OpenError> open(const ProgramInfo& program, pc::MachineConfig& config) override;
    void close(pc::Machine& machine, const pc::RunResult& result) override;
    bool shows_dos_output() const override { return shows_dos_output_; }

    void frame_done(pc::Machine& machine, const pc::Frame& frame) override;
    void mode_set(uint64_t frame, uint8_t mode) override;

    const TerminalStats& stats() const { return stats_; }
    ColourDepth depth() const { return depth_; }
    bool kitty_keyboard() const { return kitty_; }

private:
    enum class Phase : uint8_t { StartUp, ProgramScreen, Returned };

    void probe_keyboard();
    void read_input(int64_t timeout_ms);
    void deliver_keys(pc::Machine& machine, uint64_t frame);
    void show_startup_palette(const pc::Frame& frame);
    void draw(const pc::Frame& frame);
    void update_terminal_size();
    void publish_restore_bytes();
    bool write_out(const std::string& bytes);

    Options options_;
    TerminalSetup setup_;
    ColourDepth depth_ = ColourDepth::TrueColour;
    bool linux_console_ = false;
    bool kitty_ = false;
    bool opened_ = false;
    bool clears_on_return_ = false;  // outro: its farewell is left on the cleared screen
    bool shows_dos_output_ = false;
    bool broken_ = false;

    Phase phase_ = Phase::StartUp;
    int mode_sets_ = 0;
    int term_rows_ = 0;
    int term_cols_ = 0;

    KeyDecoder decoder_;
    std::vector<InputEvent> events_;
    std::optional<pc::Key> held_key_;
    uint64_t release_frame_ = 0;

    bool palette_touched_ = false;
    std::optional<pc::Rgb6> startup_colour_;  // what we told the terminal colour 7 shows

    ScreenWriter writer_;
    std::string out_;
    FramePacer pacer_;
    TerminalStats stats_;
};

}  // namespace host::terminal
