// What becomes of the window's X connection when something outside ends it.
//
// Xlib's own answer to a lost connection (the server gone, or XKillClient cutting us off) is to
// print a message and exit(1) from inside whatever call noticed; to a request on a window that
// another client destroyed, to print the failed request and exit(1). Here both only note what
// happened, and the window back end ends the run at the next frame as it would for a closed
// window, or with "no display" when the server itself is gone (see x11_guarded). The handler
// for a lost connection is in place before SDL opens its first one, so a server that dies while
// the window opens ends the run the same way. Only for SDL's x11 driver; elsewhere nothing is
// watched.
#pragma once

#include <SDL.h>
#include <signal.h>

#include <csetjmp>

#include <string>

namespace host::window {

enum class XLoss {
    Intact,
    WindowGone,   // destroyed from outside, or our connection cut while the server lives
    DisplayGone,  // the server went away
};

// Held while requests go out to the server: a write to a connection the server has cut raises
// SIGPIPE, which would end the process before Xlib sees the error. A SIGPIPE raised meanwhile
// is taken back unseen.
class PipeSignalHeld {
public:
    PipeSignalHeld();
    ~PipeSignalHeld();
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t earlier_{};
};

namespace detail {
extern std::jmp_buf* x11_escape;
}

// Runs `step`, SDL calls that may talk to the server; false when the connection broke during
// it. SDL goes on reading a broken connection as if it held events and falls over, so Xlib's
// handler comes straight back here instead, past SDL and Xlib, and neither may be called on
// that display again. `step` keeps no objects with destructors alive across its SDL calls
// (they would be skipped).
template <typename Step>
bool x11_guarded(Step&& step)
{
    struct Restore {
        std::jmp_buf* outer;
        ~Restore() { detail::x11_escape = outer; }
    } restore{detail::x11_escape};
    std::jmp_buf here;
    if (setjmp(here) != 0)
        return false;
    detail::x11_escape = &here;
    step();
    return true;
}

// Before SDL's first connection: a connection that breaks from now on is caught, not Xlib's
// exit. Where it breaks outside x11_guarded (nothing to go back to), the process ends there
// with the same line the back end would give, and these statuses.
void catch_x11_loss(int no_display_status, int closed_status);
// Starts watching the connection and the window (once the window exists).
void watch_x11(SDL_Window* window);
// Whether a window manager is there that makes windows fullscreen when asked (EWMH's
// _NET_WM_STATE_FULLSCREEN). True where SDL's driver is not x11: SDL does it there.
bool x11_fullscreen_managed(SDL_Window* window);
// What was lost so far; `display` gets the display's name.
XLoss x11_loss(std::string& display);

}  // namespace host::window
