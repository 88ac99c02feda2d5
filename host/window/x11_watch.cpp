#include "host/window/x11_watch.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#endif

namespace host::window {

PipeSignalHeld::PipeSignalHeld()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &earlier_);
}

PipeSignalHeld::~PipeSignalHeld()
{
    if (sigismember(&earlier_, SIGPIPE))
        return;
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
        const timespec now{};
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &earlier_, nullptr);
}

std::jmp_buf* detail::x11_escape = nullptr;

#if defined(SDL_VIDEO_DRIVER_X11)

namespace {

// Xlib's handlers take no context of their own: one window, one connection per process.
Display* watched_display = nullptr;
Window watched_window = 0;
XLoss loss = XLoss::Intact;
std::string display_name;
XErrorHandler earlier_error_handler = nullptr;

int on_error(Display* display, XErrorEvent* error)
{
    // Once the window is gone, SDL's requests on it fail until the run ends: all of them are
    // expected then.
    if (display == watched_display && (loss != XLoss::Intact || error->resourceid == watched_window)) {
        if (loss == XLoss::Intact)
            loss = XLoss::WindowGone;
        return 0;
    }
    return earlier_error_handler ? earlier_error_handler(display, error) : 0;
}

// Called first when the connection breaks; Xlib's own prints its message here.
int on_io_error(Display*)
{
    return 0;
}

// Called next; Xlib's own exits. Back to the x11_guarded step under way, or, outside one,
// returning leaves the connection marked broken.
void on_io_error_exit(Display*, void*)
{
    // A server that still takes a new connection has only cut ours (XKillClient): to the user
    // that is the window closed.
    Display* probe = XOpenDisplay(display_name.c_str());
    if (probe)
        XCloseDisplay(probe);
    loss = probe ? XLoss::WindowGone : XLoss::DisplayGone;
    if (detail::x11_escape)
        std::longjmp(*detail::x11_escape, 1);
}

// Sees X events as SDL reads them: SDL passes a destroyed window over in silence.
int on_sdl_event(void*, SDL_Event* event)
{
    if (event->type != SDL_SYSWMEVENT || !event->syswm.msg || event->syswm.msg->subsystem != SDL_SYSWM_X11)
        return 0;
    const XEvent& x = event->syswm.msg->msg.x11.event;
    if (x.type == DestroyNotify && x.xdestroywindow.window == watched_window && loss == XLoss::Intact)
        loss = XLoss::WindowGone;
    return 0;
}

}  // namespace

void watch_x11(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (watched_display || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    watched_display = info.info.x11.display;
    watched_window = info.info.x11.window;
    display_name = DisplayString(watched_display);
    earlier_error_handler = XSetErrorHandler(on_error);
    XSetIOErrorHandler(on_io_error);
    XSetIOErrorExitHandler(watched_display, on_io_error_exit, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_AddEventWatch(on_sdl_event, nullptr);
}

XLoss x11_loss(std::string& display)
{
    display = display_name;
    return loss;
}

#else

void watch_x11(SDL_Window*) {}

XLoss x11_loss(std::string& display)
{
    display.clear();
    return XLoss::Intact;
}

#endif

}  // namespace host::window
