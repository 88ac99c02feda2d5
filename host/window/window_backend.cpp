// The window back end: the emulated display in an SDL window, pixel for pixel the frames a
// headless capture writes, scaled to a 4:3 picture that fills the window (sharp scaling, see
// host/sharp_scale.h) or to whole multiples of it (--scaling=integer), at the machine's own
// frame rate.
//
// Pacing: each frame is shown when the emulated clock says it is due (FramePacer sleeps until
// then) and never waits for the host display's vertical blank. A vsync-blocking present would
// hold a 70 Hz machine to a 60 Hz monitor and slow its clock, and the program's own timing (the
// raster bar moves one line per frame) with it. So presents go out without vsync: a compositor
// shows the newest at each refresh and the frames in between are dropped, never slowed. The
// compositor is asked to stay on (no bypass) so that even fullscreen pictures do not tear where
// one runs.
//
// Pixels: see window_present.h for the two ways a frame reaches the screen.
//
// Fullscreen: asked of the window manager (EWMH) where one offers it. Where none does (a bare
// X server), asking changes nothing on screen, while SDL believes the window fills the screen
// and waits a tenth of a second for it each time; there the window itself moves to cover the
// screen instead, so the picture always matches the window's real size. Alt+Enter's requests
// are folded into one (the state last asked for), and only one goes out while the one before
// settles, so no flood of them holds up the keys.
//
// Cost: a frame identical to the one on screen (same fingerprint, or for the window surface no
// line that looks different) is neither uploaded nor presented again unless the window needs
// repainting, so a program waiting for a key costs the machine's own work and one pass over
// the new frame.

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "host/arguments.h"
#include "host/backends.h"
#include "host/capture.h"
#include "host/key_feed.h"
#include "host/key_player.h"
#include "host/pacer.h"
#include "host/screenshot_sink.h"
#include "host/stop_signal.h"
#include "host/window/window_checks.h"
#include "host/window/window_keys.h"
#include "host/window/window_layout.h"
#include "host/window/window_pixels.h"
#include "host/window/window_present.h"
#include "host/window/window_recorder.h"
#include "host/window/x11_watch.h"

namespace host {

namespace {

using window::HostKey;
using window::Size;

// Room left on the screen for a window manager's title bar and borders.
constexpr int DecorationAllowance = 48;
// The machine starts in the 80x25 text mode (720x400); the window is fitted again at each
// mode change.
constexpr Size StartupFrame{720, 400};

std::string sdl_error(const char* what)
{
    return std::string(what) + ": " + SDL_GetError();
}

// A fingerprint of what a frame shows (its pixels and line palettes), taken every frame, also
// while a program waits for a key, where the presenter does not find changes itself. The frame
// has just been drawn and is still in the cache; a copy of the last one shown would not be, so
// fingerprints beat comparing.
struct Fingerprint {
    uint64_t pixels = 0;
    uint64_t palettes = 0;
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

Fingerprint picture_fingerprint(const pc::Frame& frame)
{
    static_assert(sizeof(pc::Palette16) == 16 * 3, "palettes go in as bytes");
    return {fingerprint(frame.pixels.data(), frame.pixels.size()),
            fingerprint(reinterpret_cast<const uint8_t*>(frame.line_palette.data()),
                        frame.line_palette.size() * sizeof(pc::Palette16))};
}

class WindowBackend final : public Backend {
public:
    explicit WindowBackend(const Options& options)
        : options_(options)
    {
        // A key script replays typing for tests and demos; once it is done, the keyboard is the
        // user's. The runner has already checked it.
        if (auto script = parse_key_script(options.keys); !options.keys.empty() && std::holds_alternative<KeyScript>(script))
            script_.emplace(std::get<KeyScript>(std::move(script)));
    }
    ~WindowBackend() override { shut_down(); }
    WindowBackend(const WindowBackend&) = delete;
    WindowBackend& operator=(const WindowBackend&) = delete;

    std::optional<OpenError> open(const ProgramInfo& program, pc::MachineConfig& config) override;
    void close(pc::Machine& machine, const pc::RunResult& result) override;
    void frame_done(pc::Machine& machine, const pc::Frame& frame) override;
    void idle(pc::Machine& machine, pc::IdleKind kind) override
    {
        (void)kind;
        if (script_)
            script_->idle(machine, true);
    }

private:
    void pump_events();
    void apply_fullscreen();
    void set_fullscreen(bool on);
    void throw_if_display_lost() const;
    void on_key(const SDL_KeyboardEvent& event);
    void on_window_event(const SDL_WindowEvent& event);
    void show(const pc::Frame& frame, bool read_back);
    Size window_size_for(Size frame);
    void fit_window(Size frame);
    void save_screenshot(const pc::Machine& machine, const pc::Frame& frame);
    void say(const std::string& line) const;
    std::string window_title() const;
    void show_recording_in_title();
    void shut_down();

    Options options_;
    std::string program_;
    SDL_Window* window_ = nullptr;
    std::unique_ptr<window::Presenter> presenter_;

    // The frame last handed over that differed from the one before: its size and fingerprint. A
    // frame with the same fingerprint shows the same picture, so the frame at hand stands for it.
    Size shown_size_{};
    Fingerprint shown_print_;
    bool have_shown_ = false;
    bool undrawn_ = false;  // it changed since it was last drawn (say, while minimised)
    bool dirty_ = true;     // the window needs painting again, whatever the frame
    bool minimised_ = false;
    bool auto_size_ = true;           // the window has the size we gave it; it follows mode changes
    bool fullscreen_ = false;         // as last asked for
    bool fullscreen_wanted_ = false;  // as Alt+Enter has it since
    int fullscreen_settling_ = 0;     // frames before another request may go out
    bool own_fullscreen_ = false;     // no window manager does it: the window covers the screen
    window::Rect windowed_{};         // own fullscreen: where the window goes back to
    Size requested_{};
    bool scale_warned_ = false;
    bool screenshot_requested_ = false;
    bool record_requested_ = false;
    std::unique_ptr<window::WindowRecorder> recorder_;
    window::Picture read_back_;

    KeyFeed keys_;
    std::optional<KeyPlayer> script_;
    std::set<SDL_Scancode> host_keys_down_;  // their releases are not the program's either
    FramePacer pacer_;

    uint64_t presents_ = 0;
    window::WindowStats stats_;
};

Size WindowBackend::window_size_for(Size frame)
{
    SDL_Rect usable{0, 0, 1024, 768};
    const int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
    if (SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &usable) != 0)
        SDL_GetDisplayBounds(0, &usable);
    const Size room{usable.w, usable.h - DecorationAllowance};
    const int fitting = window::fitting_scale(frame, options_.aspect, room);
    if (options_.scale <= 0)
        return window::picture_size(frame, options_.aspect, fitting);
    // A window larger than the screen cannot be seen whole, and its surface alone can take
    // hundreds of megabytes: the scale asked for stops at the screen.
    const Size asked = window::picture_size(frame, options_.aspect, options_.scale);
    if (options_.scale <= fitting)
        return asked;
    const Size used = window::picture_size(frame, options_.aspect, fitting);
    if (!scale_warned_) {
        scale_warned_ = true;
        // On a screen smaller than the picture at 1, that is the window it gets all the same.
        const bool fits = used.w <= room.w && used.h <= room.h;
        std::fprintf(stderr, "%s: --scale=%d makes a %dx%d window, too large for the %dx%d screen; using --scale=%d%s\n",
                     program_.c_str(), options_.scale, asked.w, asked.h, usable.w, usable.h, fitting,
                     fits ? ""
                          : (", the smallest, whose " + std::to_string(used.w) + "x" + std::to_string(used.h)
                             + " window is too large as well")
                                .c_str());
    }
    return used;
}

std::optional<OpenError> WindowBackend::open(const ProgramInfo& program, pc::MachineConfig& /*config*/)
{
    program_ = program.name;
    std::string why;
    bool opened = false;
    const window::PipeSignalHeld held;
    // The title names the release, then which of its programs this is; in ASCII, as SDL hands
    // it to X in the program's C locale.
    const std::string title = window_title();
    // The server may go away while the window opens: all of it is one guarded step (which
    // notes the loss when it breaks off), and its strings live outside it.
    window::x11_guarded([&] {
        requested_ = window_size_for(StartupFrame);
        window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, requested_.w, requested_.h,
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window_) {
            why = sdl_error("cannot open a window");
            return;
        }
        presenter_ = window::make_presenter(window_, options_.aspect, options_.scaling, why);
        if (!presenter_)
            return;
        window::watch_x11(window_);
        own_fullscreen_ = !window::x11_fullscreen_managed(window_);
        SDL_SetWindowMinimumSize(window_, 160, 120);
        if (options_.fullscreen) {
            fullscreen_wanted_ = true;
            set_fullscreen(true);
        }
        // Keys are read by position; no input method should get in between.
        SDL_StopTextInput();
        opened = true;
    });
    std::string display;
    switch (window::x11_loss(display)) {
    case window::XLoss::Intact: break;
    case window::XLoss::WindowGone: return OpenError{pc::BreakStatus, "the window was closed as it opened"};
    case window::XLoss::DisplayGone:
        return OpenError{exit_status::NoDisplay, "lost the display '" + display + "': its X server went away"};
    }
    if (!opened)
        return OpenError{exit_status::NoDisplay, why};
    recorder_ = std::make_unique<window::WindowRecorder>(options_, program_);
    return std::nullopt;
}

void WindowBackend::close(pc::Machine& machine, const pc::RunResult& /*result*/)
{
    if (recorder_)
        say(recorder_->stop(machine));
    stats_.report(presenter_ ? presenter_->name() : "none");
    shut_down();
    // The window is gone; what was recorded is finished while nobody waits on the picture.
    if (recorder_)
        for (const std::string& line : recorder_->wait())
            say(line);
}

void WindowBackend::shut_down()
{
    const window::PipeSignalHeld held;
    // With the window or the connection gone, SDL's teardown would wait for X events that never
    // come: the process ends soon and takes it all along.
    std::string display;
    if (window::x11_loss(display) != window::XLoss::Intact) {
        if (presenter_)
            presenter_->abandon();
        presenter_.reset();
        window_ = nullptr;
        return;
    }
    const bool intact = window::x11_guarded([&] {
        presenter_.reset();
        if (window_)
            SDL_DestroyWindow(window_);
    });
    window_ = nullptr;
    if (intact && SDL_WasInit(0) != 0)
        SDL_Quit();
}

void WindowBackend::frame_done(pc::Machine& machine, const pc::Frame& frame)
{
    // A run to a set frame (--screenshot-at) goes as fast as the window takes it: what frame N
    // shows depends on the emulated clock alone, never on the wall clock.
    stats_.lap(window::WindowStats::Emulation);
    if (options_.screenshot_at == 0)
        pacer_.wait_until(machine.now_ns());
    stats_.lap(window::WindowStats::Pacing);
    stats_.frame(machine.now_ns());
    throw_if_stop_requested();
    const window::PipeSignalHeld held;  // requests go out to the server from here on
    window::x11_guarded([&] {
        pump_events();
        apply_fullscreen();
    });
    throw_if_display_lost();
    keys_.deliver(machine);
    if (script_)
        script_->deliver(machine, frame.number);
    stats_.lap(window::WindowStats::Events);

    const bool test_shot = options_.screenshot_at != 0 && frame.number == options_.screenshot_at;
    window::x11_guarded([&] { show(frame, test_shot); });
    throw_if_display_lost();
    if (screenshot_requested_) {
        screenshot_requested_ = false;
        save_screenshot(machine, frame);
    }
    if (record_requested_) {
        record_requested_ = false;
        say(recorder_->toggle(machine));
        show_recording_in_title();
    }
    if (const std::string failed = recorder_->frame_done(machine, frame); !failed.empty()) {
        say(failed);
        show_recording_in_title();
    }
    stats_.lap(window::WindowStats::Other);
    if (test_shot)
        throw pc::HostStop{0, ""};
}

void WindowBackend::pump_events()
{
    // One look at the server a frame; SDL_PollEvent would look again for every event taken.
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        switch (event.type) {
        case SDL_QUIT:  // the last window closed
            throw pc::HostStop{pc::BreakStatus, ""};
        case SDL_WINDOWEVENT: on_window_event(event.window); break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: on_key(event.key); break;
        case SDL_RENDER_DEVICE_RESET:
            presenter_->lost();
            dirty_ = true;
            break;
        case SDL_RENDER_TARGETS_RESET: dirty_ = true; break;
        default: break;
        }
    }
}

void WindowBackend::throw_if_display_lost() const
{
    std::string display;
    switch (window::x11_loss(display)) {
    case window::XLoss::Intact: return;
    case window::XLoss::WindowGone:  // as good as closed
        throw pc::HostStop{pc::BreakStatus, ""};
    case window::XLoss::DisplayGone:
        throw pc::HostStop{exit_status::NoDisplay, "lost the display '" + display + "': its X server went away"};
    }
}

void WindowBackend::on_window_event(const SDL_WindowEvent& event)
{
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE: throw pc::HostStop{pc::BreakStatus, ""};
    case SDL_WINDOWEVENT_RESIZED:
        // A size we did not ask for came from the user or the window manager: keep it from now on.
        if (!fullscreen_ && Size{event.data1, event.data2} != requested_)
            auto_size_ = false;
        dirty_ = true;
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_HIDDEN: minimised_ = true; break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
        minimised_ = false;
        dirty_ = true;
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        fullscreen_settling_ = 0;  // the window manager has done it
        dirty_ = true;
        break;
    case SDL_WINDOWEVENT_EXPOSED: dirty_ = true; break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        // Keys held now would never see their release.
        keys_.release_all();
        host_keys_down_.clear();
        break;
    default: break;
    }
}

void WindowBackend::on_key(const SDL_KeyboardEvent& event)
{
    const SDL_Scancode scancode = event.keysym.scancode;
    if (event.type == SDL_KEYUP) {
        if (host_keys_down_.erase(scancode) == 0)
            keys_.release(scancode);
        return;
    }
    switch (window::host_key(scancode, event.keysym.mod)) {
    case HostKey::ToggleFullscreen:
        host_keys_down_.insert(scancode);
        if (!event.repeat)
            fullscreen_wanted_ = !fullscreen_wanted_;
        return;
    case HostKey::Screenshot:
        host_keys_down_.insert(scancode);
        if (!event.repeat)
            screenshot_requested_ = true;
        return;
    case HostKey::Record:
        host_keys_down_.insert(scancode);
        if (!event.repeat)
            record_requested_ = true;
        return;
    case HostKey::None: break;
    }
    if (host_keys_down_.contains(scancode))
        return;  // repeats of a host key whose modifier came up meanwhile
    if (const auto key = window::translate_key(scancode, event.keysym.mod))
        keys_.press(scancode, *key, event.repeat != 0);
}

void WindowBackend::apply_fullscreen()
{
    if (fullscreen_settling_ > 0) {
        --fullscreen_settling_;
        return;
    }
    if (fullscreen_wanted_ != fullscreen_)
        set_fullscreen(fullscreen_wanted_);
}

void WindowBackend::set_fullscreen(bool on)
{
    stats_.fullscreen_requested();
    if (!own_fullscreen_) {
        if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
            fullscreen_wanted_ = fullscreen_;  // refused: not asked again
            return;
        }
        // Until the window manager has done it, or half a second has passed.
        fullscreen_settling_ = 35;
    } else if (on) {
        SDL_Rect screen{};
        const int display = SDL_GetWindowDisplayIndex(window_);
        if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &screen) != 0) {
            fullscreen_wanted_ = fullscreen_;
            return;
        }
        SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
        SDL_SetWindowPosition(window_, screen.x, screen.y);
        SDL_SetWindowSize(window_, screen.w, screen.h);
        SDL_RaiseWindow(window_);
    } else {
        SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
        SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    }
    fullscreen_ = on;
    SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
    dirty_ = true;
}

void WindowBackend::fit_window(Size frame)
{
    const Size old = requested_;
    requested_ = window_size_for(frame);
    dirty_ = true;
    // Fullscreen, this is the size the window gets back when it leaves.
    if (fullscreen_ && own_fullscreen_) {
        windowed_.w = requested_.w;
        windowed_.h = requested_.h;
        return;
    }
    SDL_SetWindowSize(window_, requested_.w, requested_.h);
    if (fullscreen_)
        return;
    // Grow or shrink about the same centre, and stay on the screen.
    int x = 0, y = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_Rect usable{};
    const int display = SDL_GetWindowDisplayIndex(window_);
    if (SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &usable) != 0)
        return;
    int top = 0;
    SDL_GetWindowBordersSize(window_, &top, nullptr, nullptr, nullptr);
    x = std::clamp(x + (old.w - requested_.w) / 2, usable.x, std::max(usable.x, usable.x + usable.w - requested_.w));
    y = std::clamp(y + (old.h - requested_.h) / 2, usable.y + top,
                   std::max(usable.y + top, usable.y + usable.h - requested_.h));
    SDL_SetWindowPosition(window_, x, y);
}

void WindowBackend::show(const pc::Frame& frame, bool read_back)
{
    const Size size{frame.width, frame.height};
    const bool new_mode = have_shown_ && size != shown_size_;
    // A presenter that finds the changed lines itself needs no fingerprint.
    const bool compare = !presenter_->finds_changes();
    const Fingerprint print = compare ? picture_fingerprint(frame) : Fingerprint{};
    stats_.lap(window::WindowStats::Compare);
    const bool changed = !have_shown_ || new_mode || !compare || print != shown_print_;
    if (changed) {
        shown_size_ = size;
        shown_print_ = print;
        have_shown_ = true;
        undrawn_ = true;
    }
    if (presents_ == 0) {
        if (!fullscreen_ && requested_ != window_size_for(size))
            fit_window(size);
        SDL_ShowWindow(window_);
        minimised_ = false;
    } else if (new_mode && auto_size_) {
        // A window still at the size we chose follows the new mode's lines.
        fit_window(size);
    }
    if (!read_back && (minimised_ || (!undrawn_ && !dirty_)))
        return;

    const bool drawn = presenter_->draw(frame, undrawn_, dirty_ || new_mode);
    stats_.lap(window::WindowStats::Draw);
    dirty_ = false;
    undrawn_ = false;
    // --screenshot-at: the frame as the capture's file, and what the window holds of it.
    if (read_back && !options_.screenshot_file.empty()) {
        if (std::string error = write_png(options_.screenshot_file, frame); !error.empty())
            throw pc::HostStop{exit_status::CannotWrite, error};
        window::save_shown_picture(options_.screenshot_file, *presenter_, read_back_);
    }
    if (!drawn)
        return;
    presenter_->present();
    stats_.lap(window::WindowStats::Present);
    ++presents_;
    if (stats_.on()) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        stats_.presented({w, h}, presenter_->placed());
    }
}

void WindowBackend::save_screenshot(const pc::Machine& machine, const pc::Frame& frame)
{
    // The capture formats asked for, or the PNG alone.
    ScreenshotSink shot(".", program_ + "_", machine.font(),
                        options_.capture_formats.empty() ? std::vector<std::string>{"png"} : options_.capture_formats);
    shot.frame_done(frame);
    // Saved or not, the run goes on.
    say(shot.finish(RunEnd{frame, pc::RunResult{}, false}).line);
}

void WindowBackend::say(const std::string& line) const
{
    if (!line.empty())
        std::fprintf(stderr, "%s: %s\n", program_.c_str(), line.c_str());
}

std::string WindowBackend::window_title() const
{
    return "DUSiK TRiAL '94 - " + program_;
}

void WindowBackend::show_recording_in_title()
{
    const std::string title = recorder_->recording() ? window_title() + " (recording " + recorder_->file() + ")"
                                                     : window_title();
    window::x11_guarded([&] { SDL_SetWindowTitle(window_, title.c_str()); });
}

}  // namespace

namespace {

// SDL's video drivers that put nothing on any screen. SDL falls back to them when no display
// answers, and a window there would run unseen, its keys going nowhere.
bool shows_nothing(const char* driver)
{
    for (const char* none : {"offscreen", "dummy", "evdev"})
        if (driver && SDL_strcasecmp(driver, none) == 0)
            return true;
    return false;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Which display could not be opened, for the one line that says so.
std::string no_display_message()
{
    const std::string x = environment("DISPLAY"), wayland = environment("WAYLAND_DISPLAY");
    const char* advice = "; use --display=terminal or --display=headless";
    if (x.empty() && wayland.empty())
        return std::string("cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are unset)") + advice;
    std::string names;
    if (!x.empty())
        names = "display '" + x + "'";
    if (!wayland.empty())
        names += (names.empty() ? "" : " nor ") + std::string("Wayland display '") + wayland + "'";
    return "cannot open " + names + advice;
}

// Starts SDL's video on a driver that shows a window: the one SDL_VIDEODRIVER names, else the
// first of SDL's own order that opens.
bool start_video(std::string& why)
{
    if (const char* chosen = std::getenv("SDL_VIDEODRIVER"); chosen && *chosen) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            why = no_display_message();
            return false;
        }
        if (shows_nothing(SDL_GetCurrentVideoDriver())) {
            why = std::string("SDL_VIDEODRIVER=") + chosen + " shows no window; unset it, or use --display=headless";
            return false;
        }
        return true;
    }
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    const bool wayland = wayland_display && *wayland_display;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* driver = SDL_GetVideoDriver(i);
        // Without WAYLAND_DISPLAY there is no compositor to find, only a complaint on stderr.
        if (!driver || shows_nothing(driver) || (!wayland && SDL_strcasecmp(driver, "wayland") == 0))
            continue;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
            return true;
    }
    why = no_display_message();
    return false;
}

}  // namespace

std::unique_ptr<Backend> make_window_backend(const Options& options, std::string& why)
{
    // Decided before the video subsystem starts: no vsync (see above), keep the compositor.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // A window surface is written by us, not through a GPU renderer behind SDL's back.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // SIGINT and SIGTERM are the host's own (host/stop_signal.h), not a closed window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    window::catch_x11_loss(exit_status::NoDisplay, pc::BreakStatus);
    bool started = false;
    const window::PipeSignalHeld held;
    if (!window::x11_guarded([&] { started = start_video(why); })) {
        // SDL is left as it fell: nothing may call into it on that connection again.
        std::string display;
        window::x11_loss(display);
        why = "lost the display '" + display + "': its X server went away";
        return nullptr;
    }
    if (!started) {
        SDL_Quit();
        return nullptr;
    }
    return std::make_unique<WindowBackend>(options);
}

}  // namespace host
