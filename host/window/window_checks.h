// What benches and tests read of a window run, kept out of the back end: its counters
// (RELEASE_WINDOW_STATS=1 has them reported on stderr, for bench/window_bench and the window
// tests) and the picture it showed (--screenshot-at with --screenshot).
#pragma once

#include <cstdint>
#include <string>

#include "host/window/window_layout.h"
#include "host/window/window_present.h"

namespace host::window {

// Where the main thread's CPU time goes and how the frames kept up. Does nothing unless
// RELEASE_WINDOW_STATS is set (and not 0); then it writes, on stderr, a line at the first
// present, one each time the picture moves, and the totals at the end, each starting
// "window-stats:".
class WindowStats {
public:
    enum Stage { Emulation, Pacing, Events, Compare, Draw, Present, Other, Count };

    WindowStats();
    bool on() const { return on_; }
    // Charges the thread's CPU time since the last lap to `stage`.
    void lap(Stage stage);
    // A frame handed over, at the emulated time `virtual_ns`.
    void frame(int64_t virtual_ns);
    // A present, of a `window`-sized window with the picture at `placed`. Counting starts
    // afresh from the first (past the start-up).
    void presented(Size window, Rect placed);
    void fullscreen_requested() { ++fullscreen_requests_; }
    // The totals: frames and presents after the first, over the time from the first to the last.
    void report(const char* presenter) const;

private:
    bool on_ = false;
    int64_t last_ns_ = 0;
    int64_t spent_ns_[Count] = {};
    uint64_t frames_ = 0;
    uint64_t presents_ = 0;
    uint64_t fullscreen_requests_ = 0;
    int64_t first_virtual_ns_ = 0;
    int64_t last_virtual_ns_ = 0;
    int64_t first_wall_ns_ = 0;
    int64_t last_wall_ns_ = 0;
    Rect placed_{};
};

// --screenshot-at's picture: what the window holds (before the present) as FILE.shown.ppm, at
// the picture's own size. Throws pc::HostStop when it cannot be read or written. The picture
// goes through `scratch`, a member of the caller's: no local with a destructor may live across
// an SDL call that a lost X connection breaks off (see x11_guarded).
void save_shown_picture(const std::string& path, Presenter& presenter, Picture& scratch);

}  // namespace host::window
