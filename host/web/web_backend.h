// The web back end: the machine in a browser page, run in the page's worker. Each frame shown
// reaches the canvas the worker owns as strips of RGBA lines (only the scan lines that changed,
// each dot and line repeated the whole number of times the page asks for its picture),
// keys come from the page's DOM events by message, and at the frame hand-overs the browser gets
// its turn through Asyncify, so the programs keep their blocking DOS shape. Paced by the
// machine's own clock and shown on the worker's animation frames (frames dropped, never slowed);
// unpaced for tests, where only virtual time counts. When the program waits and the screen has
// changed since it was last read, its text goes to the page, which reads it out and shows it for
// copying. What the page does around it (layout, buttons, messages) is web/index.html's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/backend.h"
#include "host/key_feed.h"
#include "host/key_player.h"
#include "host/line_tracker.h"
#include "host/pacer.h"
#include "host/screen_text.h"

namespace host::web {

struct WebRun {
    std::optional<KeyScript> script;  // typed first; the visitor's keys come through either way
    bool unpaced = false;
    // Run unseen at virtual time until the script is typed and the program waits, then show that
    // screen and go on paced: one screen of the release reached at once, not replayed.
    bool catch_up = false;
    uint64_t hold_frame = 0;  // when not 0: show this frame and stop there, for tests
};

class WebBackend final : public Backend {
public:
    explicit WebBackend(WebRun run);

    void frame_done(pc::Machine& machine, const pc::Frame& frame) override;
    void idle(pc::Machine& machine, pc::IdleKind kind) override;

    // Puts a frame on the canvas now (the screen a program left behind).
    void present(const pc::Frame& frame);
    // Hands the page the screen's text, when there is news in it.
    void read_screen(const pc::Frame& frame);

private:
    void take_page_keys();
    void tell(const std::optional<ScreenNews::News>& news);
    void wait_until_due(pc::Machine& machine);

    WebRun run_;
    std::optional<KeyPlayer> script_;
    KeyFeed keys_;
    FramePacer pacer_;
    std::chrono::steady_clock::time_point last_yield_;
    int64_t previous_frame_ns_ = 0;
    std::optional<uint64_t> last_wait_keys_taken_;
    bool waits_for_key_ = false;   // the program asked for a key during this frame
    bool script_typing_ = false;   // the key script has keys or waits left
    bool screen_moved_ = true;     // the frame last presented differed from the one before
    bool caught_up_ = false;       // a catching-up run has reached its screen
    bool just_caught_up_ = false;  // ... during this frame

    ScreenNews screen_news_;

    LineTracker tracker_;
    std::vector<uint8_t> changed_;
    std::vector<uint32_t> strip_;  // changed lines on their way to the canvas, as ImageData holds them
    std::vector<uint32_t> line_;   // one line before its dots are repeated across
};

}  // namespace host::web
