#include "host/window/x11_watch.h"

#include <SDL_syswm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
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
int no_display_status = 1;
int closed_status = 1;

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

// Called first when a connection breaks (SDL's, or any it opened on the way); Xlib's own
// prints its message here. Back to the x11_guarded step under way.
int on_io_error(Display* display)
{
    if (loss == XLoss::Intact) {
        if (display_name.empty())
            display_name = DisplayString(display);
        // A server that still takes a new connection has only cut ours (XKillClient): to the
        // user that is the window closed.
        Display* probe = XOpenDisplay(display_name.c_str());
        if (probe)
            XCloseDisplay(probe);
        loss = probe ? XLoss::WindowGone : XLoss::DisplayGone;
    }
    if (detail::x11_escape)
        std::longjmp(*detail::x11_escape, 1);
    if (display == watched_display)
        return 0;  // on_io_error_exit follows, and returning leaves the connection marked broken
    // Xlib would exit(1) next, and nothing here may go back into SDL: end as the back end would.
    if (loss == XLoss::DisplayGone)
        std::fprintf(stderr, "%s: lost the display '%s': its X server went away\n", program_invocation_short_name,
                     display_name.c_str());
    _exit(loss == XLoss::DisplayGone ? no_display_status : closed_status);
}

// Called next, for the window's connection; Xlib's own exits.
void on_io_error_exit(Display*, void*)
{
    if (detail::x11_escape)
        std::longjmp(*detail::x11_escape, 1);
}

// Any error, while a query that may fail is under way.
bool query_failed = false;
int on_query_error(Display*, XErrorEvent*)
{
    query_failed = true;
    return 0;
}

// The window that property `name` of `window` names; 0 for none.
Window window_property(Display* display, Window window, Atom name)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    Window found = 0;
    if (XGetWindowProperty(display, window, name, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &value) == Success
        && value && type == XA_WINDOW && format == 32 && items == 1)
        found = static_cast<Window>(*reinterpret_cast<unsigned long*>(value));
    if (value)
        XFree(value);
    return found;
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
    XSetIOErrorExitHandler(watched_display, on_io_error_exit, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_AddEventWatch(on_sdl_event, nullptr);
}

void catch_x11_loss(int no_display, int closed)
{
    no_display_status = no_display;
    closed_status = closed;
    XSetIOErrorHandler(on_io_error);
}

bool x11_fullscreen_managed(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return true;
    Display* display = info.info.x11.display;
    const Window root = DefaultRootWindow(display);
    // EWMH: the root names a window of the manager's that names itself the same way; a window
    // left behind by a manager that has gone is no longer there, or names nothing.
    XSync(display, False);
    query_failed = false;
    const XErrorHandler earlier = XSetErrorHandler(on_query_error);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const Window manager = window_property(display, root, check);
    bool managed = manager != 0 && window_property(display, manager, check) == manager;
    if (managed) {
        const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
        const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* value = nullptr;
        managed = false;
        if (XGetWindowProperty(display, root, supported, 0, 4096, False, XA_ATOM, &type, &format, &items, &after, &value)
                == Success
            && value && format == 32) {
            const auto* atoms = reinterpret_cast<const unsigned long*>(value);
            for (unsigned long i = 0; i < items && !managed; ++i)
                managed = atoms[i] == fullscreen;
        }
        if (value)
            XFree(value);
    }
    XSync(display, False);
    XSetErrorHandler(earlier);
    return managed && !query_failed;
}

XLoss x11_loss(std::string& display)
{
    display = display_name;
    return loss;
}

#else

void catch_x11_loss(int, int) {}
void watch_x11(SDL_Window*) {}
bool x11_fullscreen_managed(SDL_Window*)
{
    return true;
}

XLoss x11_loss(std::string& display)
{
    display.clear();
    return XLoss::Intact;
}

#endif

}  // namespace host::window
