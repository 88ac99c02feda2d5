// Both programs in a real SDL window on a virtual X server: the window shows, pixel for pixel,
// the frame the headless capture writes for the same moment, filling the screen in fullscreen
// with or without a window manager; closing ends the run with 130; keys typed into the window
// reach the program; a server that goes away at any moment ends the run with 69 and one line;
// Ctrl+Alt+F5 records.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/sharp_scale.h"
#include "host/window/window_layout.h"
#include "tests/support/child_process.h"
#include "tests/support/support.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using testing_support::decode_png;
using testing_support::DecodedPng;
using testing_support::read_file;
using testing_support::temp_dir;

using testing_support::Environment;
using testing_support::find_in_path;
using testing_support::spawn;
using testing_support::wait_status;
using testing_support::wait_status_within;
using testing_support::Xvfb;

// A leak check on a window run with these suppressions (LSan's own syntax) and no others.
std::string lsan_options_leaving_out(const std::string& name, const std::string& suppressions)
{
    const std::string file = temp_dir("lsan") + "/" + name + ".supp";
    std::ofstream(file) << suppressions;
    const char* options = std::getenv("LSAN_OPTIONS");
    return (options && *options ? std::string(options) + ":" : std::string()) + "print_suppressions=0:suppressions=" + file;
}

// SDL's start-up has libdbus allocate a buffer that nothing frees (there is no session bus
// here): a leak check on a window run leaves that one out, and only that.
std::string lsan_options_without_dbus()
{
    static const std::string options = lsan_options_leaving_out("dbus", "leak:libdbus-1.so\n");
    return options;
}

// The server's root window: the window manager's check (EWMH), nothing when none runs.
bool window_manager_running(const std::string& display)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    const bool found = XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False), 0, 1,
                                          False, XA_WINDOW, &type, &format, &items, &after, &value)
                           == Success
                       && items == 1;
    if (value)
        XFree(value);
    XCloseDisplay(x);
    return found;
}

class WindowXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!find_in_path("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        ASSERT_TRUE(xvfb_.start(screen())) << "Xvfb did not start";
        if (!window_manager())
            return;
        // A small window manager that does fullscreen the EWMH way (Debian package evilwm).
        const auto evilwm = find_in_path("evilwm");
        if (!evilwm)
            GTEST_SKIP() << "evilwm is not installed (tools/setup.sh --test installs it)";
        wm_dir_ = temp_dir("evilwm");
        // On a loaded machine the window manager's first connection is now and then refused
        // ("can't open display") while the server takes its other clients; it then exits, and
        // is started again after a pause that doubles each time, so that tries back to back
        // do not all meet the same busy moment. Each try keeps its own stderr for the failure.
        std::string tries;
        useconds_t pause_us = 50'000;
        for (int attempt = 1; attempt <= 8 && !window_manager_running(xvfb_.display()); ++attempt) {
            const std::string err = wm_dir_ + "/err." + std::to_string(attempt);
            const auto started = std::chrono::steady_clock::now();
            wm_ = spawn({*evilwm, "-fn", "fixed"}, {{"DISPLAY", xvfb_.display()}}, wm_dir_ + "/out", err);
            int raw = 0;
            for (useconds_t wait_us = 1'000; !window_manager_running(xvfb_.display());
                 wait_us = std::min<useconds_t>(wait_us * 2, 100'000)) {
                if (waitpid(wm_, &raw, WNOHANG) == wm_) {
                    wm_ = -1;
                    break;
                }
                if (std::chrono::steady_clock::now() - started > std::chrono::seconds(20))
                    break;
                usleep(wait_us);
            }
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                  - started);
            tries += "try " + std::to_string(attempt) + " (" + std::to_string(ms.count()) + " ms, "
                     + (wm_ < 0 ? "exited" : "running") + "): " + read_file(err) + "\n";
            if (wm_ > 0)
                break;  // there, or not answering: another would only fight it
            usleep(pause_us);
            pause_us *= 2;
        }
        ASSERT_TRUE(window_manager_running(xvfb_.display())) << "evilwm did not take the display:\n" << tries;
    }
    void TearDown() override
    {
        if (wm_ > 0) {
            kill(wm_, SIGTERM);
            wait_status(wm_);
        }
        if (!wm_dir_.empty())
            std::filesystem::remove_all(wm_dir_);
    }
    virtual std::string screen() const { return "1280x1024x24"; }
    virtual bool window_manager() const { return false; }

    Environment window_env(const Environment& extra = {}) const
    {
        Environment env{{"DISPLAY", xvfb_.display()},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"SDL_VIDEODRIVER", "x11"},
                        {"SDL_RENDER_DRIVER", std::nullopt},
                        {"LSAN_OPTIONS", lsan_options_without_dbus()}};
        for (const auto& [name, value] : extra)
            env[name] = value;
        return env;
    }

    Xvfb xvfb_;
    pid_t wm_ = -1;
    std::string wm_dir_;
};

std::string program_path(const std::string& program)
{
    return std::string(TEST_BIN_DIR) + "/" + program;
}

std::optional<DecodedPng> read_ppm(const std::string& path)
{
    const std::string data = read_file(path);
    std::istringstream in(data);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || max != 255 || !in)
        return std::nullopt;
    DecodedPng out{w, h, {}};
    const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3;
    const std::size_t at = static_cast<std::size_t>(in.tellg());
    if (data.size() < at + size)
        return std::nullopt;
    out.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + size));
    return out;
}

std::string asan_options_without_leaks()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    return (options && *options ? std::string(options) + ":" : std::string()) + "detect_leaks=0";
}

// SDL's GL renderer on Mesa's software OpenGL. Mesa's driver leaves allocations behind when SDL
// unloads it, in a module a leak report can no longer name: no leak check there.
Environment gl_env(const char* driver)
{
    return {{"SDL_RENDER_DRIVER", driver}, {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"ASAN_OPTIONS", asan_options_without_leaks()}};
}

// How what the window showed, sampled back at each frame pixel's centre, must match the capture.
enum class Match {
    Exact,
    // Sharp scaling at less than twice the frame's width: a frame pixel may have no window pixel
    // of its own, and the one at its centre mixes it with a neighbour.
    MixedEdges,
};

// A run fullscreen on a screen of its own: the window must cover it, with the picture here.
struct Fullscreen {
    const char* screen = nullptr;  // none: not such a row
    bool window_manager = false;
    host::Rect picture{};
};

struct ShotCase {
    const char* name;
    const char* program;
    int frame;
    std::vector<std::string> options;
    Environment env;
    bool may_lack_renderer = false;  // the row needs an OpenGL this machine may not have
    std::string keys = {};           // typed the same way in the window and headless
    Match match = Match::Exact;
    Fullscreen fullscreen = {};
};

// The row by its name and what it runs, where gtest would print its bytes.
void PrintTo(const ShotCase& c, std::ostream* os)
{
    *os << c.name << " (" << c.program << " frame " << c.frame;
    for (const std::string& option : c.options)
        *os << " " << option;
    if (!c.keys.empty())
        *os << " keys '" << c.keys << "'";
    if (c.fullscreen.screen)
        *os << " fullscreen on " << c.fullscreen.screen << (c.fullscreen.window_manager ? " under evilwm" : "");
    *os << ")";
}

// One run per row, so that the rows, each on an X server of its own, run side by side.
class WindowShot : public WindowXvfb, public ::testing::WithParamInterface<ShotCase> {
protected:
    std::string screen() const override
    {
        return GetParam().fullscreen.screen ? GetParam().fullscreen.screen : WindowXvfb::screen();
    }
    bool window_manager() const override { return GetParam().fullscreen.window_manager; }
};

// Frame pixels that the window did not show as the capture has them: with MixedEdges, those not
// even a mix of the capture's pixel and one of its neighbours (each channel between the two).
std::size_t mismatches(const DecodedPng& expected, const DecodedPng& shown, Match match, std::size_t& first)
{
    const int w = expected.width, h = expected.height;
    auto at = [&](const DecodedPng& image, int x, int y) { return &image.rgb[static_cast<std::size_t>(y * w + x) * 3]; };
    std::size_t count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* want = at(expected, x, y);
            const uint8_t* got = at(shown, x, y);
            if (std::equal(want, want + 3, got))
                continue;
            bool mixed = false;
            const int neighbours[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
            for (const auto& [dx, dy] : neighbours) {
                const int nx = x + dx, ny = y + dy;
                if (match != Match::MixedEdges || nx < 0 || ny < 0 || nx >= w || ny >= h)
                    continue;
                const uint8_t* other = at(expected, nx, ny);
                bool between = true;
                for (int c = 0; c < 3; ++c)
                    between = between && got[c] + 1 >= std::min(want[c], other[c])
                              && got[c] <= std::max(want[c], other[c]) + 1;
                mixed = mixed || between;
            }
            if (!mixed && count++ == 0)
                first = static_cast<std::size_t>(y * w + x);
        }
    return count;
}

// Window pixels of a sharp picture that break its rule (host/sharp_scale.h, Prescaled): a
// pixel that takes one frame pixel each way must be that pixel exactly, and one where frame
// pixels meet must lie between them (to within a level, for the GPU's rounding). With the
// rule's weights (checked in window_layout_test) that leaves every edge at most one pixel soft
// and every line one frame pixel thick with a pixel of its own.
std::size_t rule_breaks(const DecodedPng& frame, const DecodedPng& picture, std::size_t& first)
{
    host::ScaleAxis across, down;
    across.build(frame.width, picture.width, host::ScaleRule::Prescaled);
    down.build(frame.height, picture.height, host::ScaleRule::Prescaled);
    std::size_t count = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* got = &picture.rgb[static_cast<std::size_t>(y * picture.width + x) * 3];
            bool pure = down.taps(y).size() == 1 && across.taps(x).size() == 1, fits = true;
            for (int c = 0; c < 3; ++c) {
                int low = 255, high = 0;
                for (const auto& row : down.taps(y))
                    for (const auto& column : across.taps(x)) {
                        const int v = frame.rgb[static_cast<std::size_t>(row.index * frame.width + column.index) * 3
                                                + static_cast<std::size_t>(c)];
                        low = std::min(low, v);
                        high = std::max(high, v);
                    }
                fits = fits && (pure ? got[c] == low : got[c] + 1 >= low && got[c] <= high + 1);
            }
            if (!fits && count++ == 0)
                first = static_cast<std::size_t>(y * picture.width + x);
        }
    return count;
}

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

// The top-level window whose _NET_WM_PID is `pid`, at any depth (a window manager puts it in a
// frame of its own); 0 for none.
Window find_window_of(Display* x, Window under, pid_t pid)
{
    const Atom pid_atom = XInternAtom(x, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    bool mine = false;
    if (XGetWindowProperty(x, under, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &value) == Success
        && value && items == 1)
        mine = *reinterpret_cast<unsigned long*>(value) == static_cast<unsigned long>(pid);
    if (value)
        XFree(value);
    if (mine)
        return under;
    Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    if (XQueryTree(x, under, &root, &parent, &children, &count))
        for (unsigned i = 0; i < count && !found; ++i)
            found = find_window_of(x, children[i], pid);
    if (children)
        XFree(children);
    return found;
}

int quiet_errors(Display*, XErrorEvent*)
{
    return 0;
}

// Waits for the run, looking at its window on the server all the while: where the window was
// last seen on screen (root coordinates, as the server has it) before file `until` appeared (a
// window leaves fullscreen as it closes).
int wait_watching_window(pid_t pid, const std::string& display, const std::string& until, Geometry& seen)
{
    Display* x = XOpenDisplay(display.c_str());
    const XErrorHandler earlier = XSetErrorHandler(quiet_errors);  // the window may go meanwhile
    int raw = 0;
    while (waitpid(pid, &raw, WNOHANG) == 0) {
        if (x && !std::filesystem::exists(until)) {
            const Window window = find_window_of(x, DefaultRootWindow(x), pid);
            XWindowAttributes attributes{};
            Window child = 0;
            int rx = 0, ry = 0;
            if (window && XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable
                && XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &rx, &ry, &child))
                seen = {rx, ry, attributes.width, attributes.height};
        }
        usleep(5'000);
    }
    XSetErrorHandler(earlier);
    if (x)
        XCloseDisplay(x);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// The last "window-stats: picture WxH+X+Y in WxH" line: where the picture went.
std::optional<host::Rect> reported_picture(const std::string& err)
{
    std::optional<host::Rect> last;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        host::Rect r;
        int w = 0, h = 0;
        if (std::sscanf(line.c_str(), "window-stats: picture %dx%d+%d+%d in %dx%d", &r.w, &r.h, &r.x, &r.y, &w, &h) == 6)
            last = r;
    }
    return last;
}

TEST_P(WindowShot, WindowShowsTheHeadlessCaptureOfTheSameFrame)
{
    const ShotCase& c = GetParam();
    const std::string dir = temp_dir("window-shot");
    const std::string shot = dir + "/window.png";
    std::vector<std::string> argv{program_path(c.program), "--display=window", "--screenshot-at",
                                  std::to_string(c.frame), "--screenshot",     shot};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    if (!c.keys.empty())
        argv.insert(argv.end(), {"--keys", c.keys});
    const std::string captures = dir + "/headless";
    // The window and the headless run of the same moment, at the same time.
    Environment env = c.env;
    env["RELEASE_WINDOW_STATS"] = "1";
    const pid_t window = spawn(argv, window_env(env), dir + "/out", dir + "/err");
    const pid_t headless = spawn({program_path(c.program), "--display=headless", "--capture", captures, "--capture-at",
                                  "frame:" + std::to_string(c.frame), "--keys",
                                  c.keys + " wait:" + std::to_string(c.frame + 10)},
                                 {}, dir + "/hout", dir + "/herr");
    Geometry seen;
    const int status = wait_watching_window(window, xvfb_.display(), shot, seen);
    ASSERT_NE(wait_status(headless), -1);
    if (c.may_lack_renderer && status == 69)
        GTEST_SKIP() << read_file(dir + "/err");
    ASSERT_EQ(status, 0) << read_file(dir + "/err");
    const std::string capture = captures + "/0001.png";
    ASSERT_TRUE(std::filesystem::exists(capture)) << read_file(dir + "/herr");

    // The saved frame is the capture's file, byte for byte...
    EXPECT_EQ(read_file(shot), read_file(capture));
    // ...and what the window showed of it samples back to the same pixels.
    const auto expected = decode_png(capture);
    const auto picture = read_ppm(shot + ".shown.ppm");
    ASSERT_TRUE(expected && picture);
    DecodedPng sampled{expected->width, expected->height,
                       host::window::sample_picture(picture->rgb, {picture->width, picture->height},
                                                    {expected->width, expected->height})};
    const DecodedPng* shown = &sampled;
    std::size_t first = 0;
    EXPECT_EQ(mismatches(*expected, *shown, c.match, first), 0u)
        << "first at x " << first % static_cast<std::size_t>(expected->width) << " y "
        << first / static_cast<std::size_t>(expected->width);
    // A sharp picture, whole: the capture enlarged by the rule.
    if (std::find(c.options.begin(), c.options.end(), "--scaling=integer") == c.options.end()
        && std::find(c.options.begin(), c.options.end(), "--scale=1") == c.options.end()) {
        EXPECT_EQ(rule_breaks(*expected, *picture, first), 0u)
            << "first at x " << first % static_cast<std::size_t>(picture->width) << " y "
            << first / static_cast<std::size_t>(picture->width) << " of " << picture->width << 'x' << picture->height;
    }
    if (c.fullscreen.screen) {
        // The window covers the screen as the server has it, and the picture is where it should be.
        int sw = 0, sh = 0;
        std::sscanf(c.fullscreen.screen, "%dx%d", &sw, &sh);
        EXPECT_EQ(seen.x, 0);
        EXPECT_EQ(seen.y, 0);
        EXPECT_EQ(seen.w, sw);
        EXPECT_EQ(seen.h, sh);
        const auto picture = reported_picture(read_file(dir + "/err"));
        ASSERT_TRUE(picture) << read_file(dir + "/err");
        EXPECT_EQ(*picture, c.fullscreen.picture)
            << picture->w << 'x' << picture->h << '+' << picture->x << '+' << picture->y;
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowShot,
    testing::Values(
        ShotCase{"OutroOwnScalerIntoTheWindowSurface", "outro", 150, {}, {}, false, "", Match::MixedEdges},
        ShotCase{
            "OutroSdlSoftwareRenderer", "outro", 150, {}, {{"SDL_RENDER_DRIVER", "software"}}, false, "", Match::MixedEdges},
        ShotCase{"ReaderStartUpTextMode", "reader", 40, {}, {}, false, "", Match::MixedEdges},
        ShotCase{"OutroIntegerScaling", "outro", 150, {"--scaling=integer"}, {}},
        ShotCase{"ReaderStartUpTextModeIntegerScaling", "reader", 40, {"--scaling=integer"}, {}},
        ShotCase{"Reader640x480AfterTheModeChange", "reader", 150, {}, {}},
        // Mesa's GL driver leaves allocations behind when SDL unloads it, in a module a leak
        // report can no longer name: no leak check for this one.
        ShotCase{"ReaderOpenGlTextureSquarePixelsAtX1",
                 "reader",
                 150,
                 {"--aspect=square", "--scale=1"},
                 {{"SDL_RENDER_DRIVER", "opengl"}, {"ASAN_OPTIONS", asan_options_without_leaks()}},
                 true},
        ShotCase{"ReaderFullscreenWithBars", "reader", 150, {"--fullscreen"}, {}},
        // The sharp step on the GPU (Mesa's OpenGL on the CPU stands in for one), in the window
        // as it opens and fullscreen.
        ShotCase{"OutroOpenGlSharpOnTheGpu", "outro", 150, {}, gl_env("opengl"), true, "", Match::MixedEdges},
        ShotCase{"OutroOpenGlEs2SharpOnTheGpu", "outro", 150, {}, gl_env("opengles2"), true, "", Match::MixedEdges},
        ShotCase{"Reader640x480OpenGlSharpOnTheGpu", "reader", 150, {}, gl_env("opengl"), true, "", Match::MixedEdges},
        ShotCase{"OutroOpenGlFullscreenSharpOnTheGpu",
                 "outro",
                 150,
                 {"--fullscreen"},
                 gl_env("opengl"),
                 true,
                 "",
                 Match::Exact,
                 {"1920x1080x24", false, {240, 0, 1440, 1080}}},
        ShotCase{"ReaderTheMenuAfterAKeyAtTheTitle", "reader", 600, {}, {}, false, "Space"},
        ShotCase{"ReaderAPoemOpenedFromTheMenu", "reader", 600, {}, {}, false, "Space Enter"},
        // Fullscreen on a 1920x1080 screen, both modes, both scalings, with a window manager and
        // without (where the window covers the screen itself). Sharp: 1080 rows, more than twice
        // the frame's pixels each way, so every frame pixel has window pixels of its own; integer:
        // x2 with bars, today's picture.
        ShotCase{"OutroFullscreenSharp",
                 "outro",
                 150,
                 {"--fullscreen"},
                 {},
                 false,
                 "",
                 Match::Exact,
                 {"1920x1080x24", false, {240, 0, 1440, 1080}}},
        ShotCase{"OutroFullscreenSharpUnderAWindowManager",
                 "outro",
                 150,
                 {"--fullscreen"},
                 {},
                 false,
                 "",
                 Match::Exact,
                 {"1920x1080x24", true, {240, 0, 1440, 1080}}},
        ShotCase{"OutroFullscreenInteger",
                 "outro",
                 150,
                 {"--fullscreen", "--scaling=integer"},
                 {},
                 false,
                 "",
                 Match::Exact,
                 {"1920x1080x24", false, {426, 140, 1067, 800}}},
        ShotCase{"OutroFullscreenIntegerUnderAWindowManager",
                 "outro",
                 150,
                 {"--fullscreen", "--scaling=integer"},
                 {},
                 false,
                 "",
                 Match::Exact,
                 {"1920x1080x24", true, {426, 140, 1067, 800}}},
        ShotCase{"Reader640x480FullscreenSharp",
                 "reader",
                 150,
                 {"--fullscreen"},
                 {},
                 false,
                 "",
                 Match::Exact,
                 {"1920x1080x24", false, {240, 0, 1440, 1080}}},
        ShotCase{"Reader640x480FullscreenSharpUnderAWindowManager",
                 "reader",
                 150,
                 {"--fullscreen"},
                 {},
                 false,
                 "",
                 Match::Exact,
                 {"1920x1080x24", true, {240, 0, 1440, 1080}}},
        ShotCase{"Reader640x480FullscreenInteger",
                 "reader",
                 150,
                 {"--fullscreen", "--scaling=integer"},
                 {},
                 false,
                 "",
                 Match::Exact,
                 {"1920x1080x24", false, {320, 60, 1280, 960}}},
        ShotCase{"Reader640x480FullscreenIntegerUnderAWindowManager",
                 "reader",
                 150,
                 {"--fullscreen", "--scaling=integer"},
                 {},
                 false,
                 "",
                 Match::Exact,
                 {"1920x1080x24", true, {320, 60, 1280, 960}}},
        ShotCase{"OutroFullscreenSharpSdlSoftwareRenderer",
                 "outro",
                 150,
                 {"--fullscreen"},
                 {{"SDL_RENDER_DRIVER", "software"}},
                 false,
                 "",
                 Match::Exact,
                 {"1920x1080x24", false, {240, 0, 1440, 1080}}}),
    [](const testing::TestParamInfo<ShotCase>& info) { return std::string(info.param.name); });

// Runs a program in the window until its first frame is on screen, then does `act` to it.
template <typename Act>
testing_support::CommandResult run_until_shown(const std::string& program, const Environment& env, Act act,
                                               const std::vector<std::string>& options = {})
{
    const std::string dir = temp_dir("window-run");
    int err = -1;
    Environment with_stats = env;
    with_stats["RELEASE_WINDOW_STATS"] = "1";
    std::vector<std::string> argv{program_path(program), "--display=window"};
    argv.insert(argv.end(), options.begin(), options.end());
    const pid_t pid = spawn(argv, with_stats, dir + "/out", "", &err);
    std::string text;
    char c = 0;
    while (text.find("first-present") == std::string::npos && read(err, &c, 1) == 1)
        text.push_back(c);
    if (text.find("first-present") != std::string::npos)
        act(pid);
    while (read(err, &c, 1) == 1)
        text.push_back(c);
    close(err);
    testing_support::CommandResult result;
    result.status = wait_status(pid);
    result.out = read_file(dir + "/out");
    result.err = text;
    std::filesystem::remove_all(dir);
    return result;
}

// A client of our own on the test's server, doing to the program's window what a window
// manager, xkill or a crash of the server would.
class XClient {
public:
    explicit XClient(const std::string& display)
        : display_(XOpenDisplay(display.c_str()))
    {
    }
    ~XClient()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // The top-level window whose _NET_WM_PID is `pid`; 0 for none.
    Window window_of(pid_t pid) const
    {
        if (!display_)
            return 0;
        const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
        Window root = 0, parent = 0, *children = nullptr, found = 0;
        unsigned count = 0;
        XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
        for (unsigned i = 0; i < count && !found; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* value = nullptr;
            if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &value)
                    == Success
                && value && items == 1 && *reinterpret_cast<unsigned long*>(value) == static_cast<unsigned long>(pid))
                found = children[i];
            if (value)
                XFree(value);
        }
        if (children)
            XFree(children);
        return found;
    }
    // What a window manager sends when the close button is clicked.
    void ask_to_close(Window window) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XSync(display_, False);
    }
    std::string title(Window window) const
    {
        char* name = nullptr;
        std::string title;
        if (XFetchName(display_, window, &name) && name)
            title = name;
        if (name)
            XFree(name);
        return title;
    }
    void destroy(Window window) const
    {
        XDestroyWindow(display_, window);
        XSync(display_, False);
    }
    void kill_client(Window window) const
    {
        XKillClient(display_, window);
        XSync(display_, False);
    }

private:
    Display* display_;
};

std::string without_stats(const std::string& err)
{
    std::istringstream lines(err);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("window-stats:"))
            kept += line + "\n";
    return kept;
}

TEST_F(WindowXvfb, AWindowEndedFromOutsideEndsTheRunAsClosedOrWithNoDisplay)
{
    enum class Act { CloseButton, Destroy, KillClient, KillServer };
    struct Case {
        const char* what;
        Act act;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"the close button", Act::CloseButton, 130, ""},
        {"the window destroyed by another client", Act::Destroy, 130, ""},
        {"the connection cut (xkill)", Act::KillClient, 130, ""},
        {"the X server gone", Act::KillServer, 69,
         "outro: lost the display '" + xvfb_.display() + "': its X server went away\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = run_until_shown("outro", window_env(), [&](pid_t pid) {
            if (c.act == Act::KillServer) {
                xvfb_.kill_now();
                return;
            }
            XClient x(xvfb_.display());
            const Window window = x.window_of(pid);
            ASSERT_NE(window, 0u);
            switch (c.act) {
            case Act::CloseButton: x.ask_to_close(window); break;
            case Act::Destroy: x.destroy(window); break;
            case Act::KillClient: x.kill_client(window); break;
            case Act::KillServer: break;
            }
        });
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(without_stats(result.err), c.err);
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(WindowXvfb, AServerThatGoesAwayWhileTheWindowOpensEndsTheRunWith69AndOneLine)
{
    // Killed at several moments of the start-up: before SDL connects, while it sets up, while
    // the window opens (about 40 ms in), and once it shows. Each run has a server of its own.
    // Xlib, its extensions (Xext's per-display records) and SDL's own objects are left as they
    // fell: with the connection gone the back end abandons them (see its shut_down).
    const std::string cut_start_up =
        lsan_options_leaving_out("cut", "leak:libdbus-1.so\nleak:libX11.so\nleak:libXext.so\nleak:libSDL2-2.0.so\n");
    // The last moment is not a time but the window itself on the server, so that however slow
    // the start-up (a loaded machine, a sanitizer build), one run is cut after it connected.
    constexpr int OnceItsWindowIsThere = -1;
    for (const int ms : {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 60, 80, 120, OnceItsWindowIsThere}) {
        SCOPED_TRACE(ms == OnceItsWindowIsThere ? std::string("once its window is there")
                                                : std::to_string(ms) + " ms after the start");
        Xvfb server;
        ASSERT_TRUE(server.start());
        const std::string dir = temp_dir("window-server-gone");
        Environment env = window_env();
        env["DISPLAY"] = server.display();
        // Cut short inside SDL's start-up, SDL never gets to keep what Xlib gave it so far.
        env["LSAN_OPTIONS"] = cut_start_up;
        const pid_t pid = spawn({program_path("outro"), "--display=window"}, env, dir + "/out", dir + "/err");
        if (ms == OnceItsWindowIsThere) {
            Display* x = XOpenDisplay(server.display().c_str());
            ASSERT_NE(x, nullptr);
            bool there = false;
            for (int i = 0; i < 600 && !there && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
                there = find_window_of(x, DefaultRootWindow(x), pid) != 0;
                if (!there)
                    usleep(static_cast<useconds_t>(1'000 + i * 500));
            }
            XCloseDisplay(x);
            EXPECT_TRUE(there) << "the window never appeared";
        } else {
            usleep(static_cast<useconds_t>(ms) * 1000);
        }
        server.kill_now();
        EXPECT_EQ(wait_status_within(pid, 30), 69);
        const std::string err = read_file(dir + "/err");
        const std::string gone = "outro: lost the display '" + server.display() + "': its X server went away\n";
        if (ms == OnceItsWindowIsThere)
            EXPECT_EQ(err, gone);
        else
            EXPECT_TRUE(err == gone || err.starts_with("outro: cannot open display '" + server.display() + "'")) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        std::filesystem::remove_all(dir);
    }
}

TEST_F(WindowXvfb, AFloodOfFullscreenRequestsHoldsUpNoKeys)
{
    const auto xdotool = find_in_path("xdotool");
    if (!xdotool)
        GTEST_SKIP() << "xdotool is not installed";
    // No window manager here, so each request that reached SDL would wait for one. A hundred
    // Alt+Enter among other keys, typed quickly, then Esc.
    std::vector<std::string> typing{*xdotool, "key", "--delay", "2"};
    for (int i = 0; i < 100; ++i)
        typing.insert(typing.end(), {"ctrl+c", "alt+Return"});
    typing.push_back("Escape");
    const std::string display = xvfb_.display();
    const auto result = run_until_shown("outro", window_env(), [&](pid_t) {
        const std::string dir = temp_dir("xdotool");
        wait_status(spawn(typing, {{"DISPLAY", display}}, dir + "/out", dir + "/err"));
        std::filesystem::remove_all(dir);
    });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(result.out.empty());  // Esc reached outro, which said goodbye
    // The machine's clock keeps to the wall clock unless the host falls behind: what it lost,
    // less the time the host was busy (drawing a fullscreen picture takes a while in a sanitizer
    // build), is the time the keys were held up waiting (ten seconds when every request waited
    // for a window manager).
    double emulated = 0, wall = 0;
    unsigned long long requests = 0;
    const std::size_t at = result.err.find("window-stats: frames");
    ASSERT_NE(at, std::string::npos) << result.err;
    const std::string totals = result.err.substr(at, result.err.find('\n', at) - at);
    ASSERT_EQ(std::sscanf(totals.c_str(), "window-stats: frames %*u presented %*u emulated_s %lf wall_s %lf", &emulated,
                          &wall),
              2)
        << totals;
    std::istringstream fields(totals);
    double busy_ms = 0;
    for (std::string name; fields >> name;) {
        if (name == "fullscreen_requests")
            fields >> requests;
        else if (name.ends_with("_ms") && name != "pacing_ms") {
            double ms = 0;
            fields >> ms;
            busy_ms += ms;
        }
    }
    EXPECT_LT(wall - emulated - busy_ms / 1000, 0.5) << totals;
    EXPECT_LE(requests, 100u) << totals;
}

TEST_F(WindowXvfb, SigtermEndsTheProgramAtTheNextFrameByTheSignal)
{
    const auto result = run_until_shown("outro", window_env(), [](pid_t pid) { kill(pid, SIGTERM); });
    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    EXPECT_EQ(result.out, "");  // no closing steps, so no farewell either
}

// The packets of a video file's video stream; -1 when it cannot be read.
int video_packets(const std::string& path)
{
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    int packets = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        ++packets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return packets;
}

// Ctrl+Alt+F5 (and Ctrl+Shift+F5, as X servers keep Ctrl+Alt+F5 for switching consoles) starts
// a recording into the current folder under the next free name, the title says so, and the key
// again ends it. A link planted at the first name counts as taken and is left alone.
TEST_F(WindowXvfb, CtrlAltF5RecordsIntoTheCurrentFolderUnderTheNextFreeName)
{
    const auto xdotool = find_in_path("xdotool");
    const auto setxkbmap = find_in_path("setxkbmap");
    if (!xdotool || !setxkbmap)
        GTEST_SKIP() << "xdotool or setxkbmap is not installed";
    const std::string here = temp_dir("window-record");
    std::filesystem::create_symlink(here + "/elsewhere", here + "/outro_0001.mkv");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(here);
    const std::string display = xvfb_.display();
    std::vector<std::string> titles;
    const auto key = [&](const char* keys) {
        const std::string dir = temp_dir("xdotool");
        wait_status(spawn({*xdotool, "key", keys}, {{"DISPLAY", display}}, dir + "/out", dir + "/err"));
        std::filesystem::remove_all(dir);
    };
    const auto result = run_until_shown("outro", window_env(), [&](pid_t pid) {
        const XClient client(display);
        const Window window = client.window_of(pid);
        const auto title_after = [&](const char* keys) {
            key(keys);
            // The key is taken at the next frame; starting a recording loads the module and opens
            // the encoder, which the sanitizers slow to seconds, so the title is waited for up to ten.
            for (int i = 0; i < 1000; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (i >= 30 && (titles.empty() || client.title(window) != titles.back()))
                    break;
            }
            titles.push_back(client.title(window));
        };
        title_after("ctrl+shift+F5");
        title_after("ctrl+shift+F5");
        // Without the server's own use of it, Ctrl+Alt+F5 reaches the window.
        wait_status(spawn({*setxkbmap, "-option", "srvrkeys:none"}, {{"DISPLAY", display}}, "", ""));
        title_after("ctrl+alt+F5");
        title_after("ctrl+alt+F5");
        key("Escape");
    });
    std::filesystem::current_path(before);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string title = "DUSiK TRiAL '94 - outro";
    EXPECT_EQ(titles, (std::vector<std::string>{title + " (recording outro_0002.mkv)", title,
                                                title + " (recording outro_0003.mkv)", title}));
    const std::string err = without_stats(result.err);
    EXPECT_NE(err.find("outro: recording to outro_0002.mkv; Ctrl+Alt+F5 again ends it\n"), std::string::npos) << err;
    for (const char* name : {"outro_0002.mkv", "outro_0003.mkv"}) {
        SCOPED_TRACE(name);
        // Stopping hands the file to a thread of its own and says so; what it wrote follows once
        // finished. Under load that line goes on to say how many frames the encoder could not take.
        const std::size_t finishing = err.find(std::string("outro: finishing the recording to ") + name + "\n");
        EXPECT_NE(finishing, std::string::npos) << err;
        EXPECT_TRUE(err.find(std::string(" s) to ") + name + "\n", finishing) != std::string::npos
                    || err.find(std::string(" s) to ") + name + "; ", finishing) != std::string::npos)
            << err;
        EXPECT_GT(video_packets(here + "/" + name), 10);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(here + "/outro_0001.mkv"));
    EXPECT_FALSE(std::filesystem::exists(here + "/elsewhere"));
    for (const auto& entry : std::filesystem::directory_iterator(here))
        EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos) << entry.path();
}

// The server's own use of Ctrl+Alt+F5 switched off before the program starts, as a desktop's
// settings are: the key reaches the window from the first frame.
TEST_F(WindowXvfb, CtrlAltF5RecordsWhenTheServerKeysWereFreedBeforeTheStart)
{
    const auto xdotool = find_in_path("xdotool");
    const auto setxkbmap = find_in_path("setxkbmap");
    if (!xdotool || !setxkbmap)
        GTEST_SKIP() << "xdotool or setxkbmap is not installed";
    const std::string display = xvfb_.display();
    ASSERT_EQ(wait_status(spawn({*setxkbmap, "-option", "srvrkeys:none"}, {{"DISPLAY", display}}, "", "")), 0);
    const std::string here = temp_dir("window-record-freed");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(here);
    const auto result = run_until_shown("outro", window_env(), [&](pid_t pid) {
        const XClient client(display);
        const Window window = client.window_of(pid);
        const auto press_until = [&](const char* keys, const std::string& title) {
            wait_status(spawn({*xdotool, "key", keys}, {{"DISPLAY", display}}, "", ""));
            for (useconds_t pause_us = 1'000, waited_us = 0; client.title(window) != title && waited_us < 20'000'000;
                 waited_us += pause_us, pause_us = std::min<useconds_t>(pause_us * 2, 100'000))
                usleep(pause_us);
        };
        press_until("ctrl+alt+F5", "DUSiK TRiAL '94 - outro (recording outro_0001.mkv)");
        press_until("ctrl+alt+F5", "DUSiK TRiAL '94 - outro");
        wait_status(spawn({*xdotool, "key", "Escape"}, {{"DISPLAY", display}}, "", ""));
    });
    std::filesystem::current_path(before);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string err = without_stats(result.err);
    EXPECT_NE(err.find("outro: recording to outro_0001.mkv; Ctrl+Alt+F5 again ends it\n"), std::string::npos) << err;
    EXPECT_GT(video_packets(here + "/outro_0001.mkv"), 0);
}

// Two windows recording into one folder at once: the second takes the next number, and each
// says from the start the name its file gets, whichever ends first.
TEST_F(WindowXvfb, TwoWindowsRecordingIntoOneFolderEachSayTheNameTheyGet)
{
    const auto xdotool = find_in_path("xdotool");
    if (!xdotool)
        GTEST_SKIP() << "xdotool is not installed";
    const std::string here = temp_dir("window-record-two");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(here);
    const std::string display = xvfb_.display();
    const XClient client(display);
    const auto xdo = [&](std::vector<std::string> words) {
        words.insert(words.begin(), *xdotool);
        wait_status(spawn(words, {{"DISPLAY", display}}, "", ""));
    };
    // Focuses the window, types the keys, and waits for its title to change to `title`.
    const auto press_until = [&](Window window, const char* keys, const std::string& title) {
        xdo({"windowfocus", "--sync", std::to_string(window)});
        xdo({"key", keys});
        for (useconds_t pause_us = 1'000, waited_us = 0; client.title(window) != title && waited_us < 20'000'000;
             waited_us += pause_us, pause_us = std::min<useconds_t>(pause_us * 2, 100'000))
            usleep(pause_us);
        EXPECT_EQ(client.title(window), title);
    };
    const std::string title = "DUSiK TRiAL '94 - outro";
    testing_support::CommandResult second;
    const auto first = run_until_shown("outro", window_env(), [&](pid_t first_pid) {
        const Window first_window = client.window_of(first_pid);
        press_until(first_window, "ctrl+shift+F5", title + " (recording outro_0001.mkv)");
        second = run_until_shown("outro", window_env(), [&](pid_t second_pid) {
            const Window second_window = client.window_of(second_pid);
            press_until(second_window, "ctrl+shift+F5", title + " (recording outro_0002.mkv)");
            // The second ends first: its number stays its own.
            press_until(second_window, "ctrl+shift+F5", title);
            xdo({"key", "Escape"});
        });
        press_until(first_window, "ctrl+shift+F5", title);
        xdo({"key", "Escape"});
    });
    std::filesystem::current_path(before);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.err;
    for (const auto& [err, name] :
         {std::pair{without_stats(first.err), "outro_0001.mkv"}, std::pair{without_stats(second.err), "outro_0002.mkv"}}) {
        SCOPED_TRACE(name);
        EXPECT_NE(err.find(std::string("outro: recording to ") + name + "; Ctrl+Alt+F5 again ends it\n"), std::string::npos)
            << err;
        // Under load the line goes on to say how many frames the encoder could not take.
        EXPECT_TRUE(err.find(std::string(" to ") + name + "\n") != std::string::npos
                    || err.find(std::string(" to ") + name + "; ") != std::string::npos)
            << err;
        EXPECT_GT(video_packets(here + "/" + name), 0);
    }
}

// The recorder is loaded when the key is first pressed: without it, one line says so and the
// run goes on.
TEST_F(WindowXvfb, WithoutTheRecorderCtrlShiftF5SaysSoInOneLine)
{
    const auto xdotool = find_in_path("xdotool");
    if (!xdotool)
        GTEST_SKIP() << "xdotool is not installed";
    const std::string alone = temp_dir("no-recorder");
    std::filesystem::copy_file(program_path("outro"), alone + "/outro");
    const std::string display = xvfb_.display();
    const auto key = [&](const char* keys) { wait_status(spawn({*xdotool, "key", keys}, {{"DISPLAY", display}}, "", "")); };
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(alone);
    int err = -1;
    Environment env = window_env();
    env["RELEASE_WINDOW_STATS"] = "1";
    const pid_t pid = spawn({alone + "/outro", "--display=window"}, env, "", "", &err);
    // Reads stderr until `needle` has come, for ten seconds at most, so a key never taken fails
    // the test instead of stalling it.
    std::string text;
    const auto read_until = [&](const char* needle) {
        char c = 0;
        pollfd p{err, POLLIN, 0};
        while (text.find(needle) == std::string::npos && poll(&p, 1, 10'000) == 1 && read(err, &c, 1) == 1)
            text.push_back(c);
    };
    read_until("first-present");
    key("ctrl+shift+F5");
    read_until("recorder");
    key("Escape");
    read_until("\x01");  // to the end
    close(err);
    std::filesystem::current_path(before);
    EXPECT_EQ(wait_status_within(pid, 10), 0);
    const std::string said = without_stats(text);
    EXPECT_NE(said.find("outro: the recorder is not installed; install the package dusik-trial-recorder\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// Ctrl+F5 with --capture-format saves the frame in each of its formats under one number that is
// free for all of them: a number one of them already has is passed over, and that file kept.
TEST_F(WindowXvfb, CtrlF5SavesTheCaptureFormatsUnderOneFreeNumber)
{
    const auto xdotool = find_in_path("xdotool");
    if (!xdotool)
        GTEST_SKIP() << "xdotool is not installed";
    const std::string here = temp_dir("window-shot");
    std::ofstream(here + "/outro_0001.ans") << "old";
    const std::string display = xvfb_.display();
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(here);
    int err = -1;
    Environment env = window_env();
    env["RELEASE_WINDOW_STATS"] = "1";
    const pid_t pid = spawn({program_path("outro"), "--display=window", "--capture-format=png,ans,xb"}, env, "", "", &err);
    std::string text;
    const auto read_until = [&](const char* needle) {
        char c = 0;
        pollfd p{err, POLLIN, 0};
        while (text.find(needle) == std::string::npos && poll(&p, 1, 10'000) == 1 && read(err, &c, 1) == 1)
            text.push_back(c);
    };
    read_until("first-present");
    wait_status(spawn({*xdotool, "key", "ctrl+F5"}, {{"DISPLAY", display}}, "", ""));
    read_until("screenshot");
    read_until("\n");
    wait_status(spawn({*xdotool, "key", "Escape"}, {{"DISPLAY", display}}, "", ""));
    read_until("\x01");  // to the end
    close(err);
    std::filesystem::current_path(before);
    EXPECT_EQ(wait_status_within(pid, 10), 0);
    const std::string said = without_stats(text);
    EXPECT_NE(said.find("outro: screenshot saved as outro_0002.png, outro_0002.ans, outro_0002.xb\n"), std::string::npos)
        << said;
    EXPECT_EQ(read_file(here + "/outro_0001.ans"), "old");
    EXPECT_FALSE(std::filesystem::exists(here + "/outro_0001.png"));
    EXPECT_TRUE(testing_support::decode_png(here + "/outro_0002.png"));
    const std::string ans = read_file(here + "/outro_0002.ans"), xb = read_file(here + "/outro_0002.xb");
    EXPECT_EQ(ans.substr(ans.size() - 128, 7), "SAUCE00");
    EXPECT_EQ(xb.substr(0, 4), "XBIN");
}

// What a taskbar and a window list show: the release's name, then the program's.
TEST_F(WindowXvfb, TheWindowTitleNamesTheReleaseAndTheProgram)
{
    for (const char* program : {"reader", "outro"}) {
        SCOPED_TRACE(program);
        std::string title;
        const auto result = run_until_shown(program, window_env(), [&](pid_t pid) {
            Display* display = XOpenDisplay(xvfb_.display().c_str());
            ASSERT_NE(display, nullptr);
            const Window window = XClient(xvfb_.display()).window_of(pid);
            char* name = nullptr;
            if (window && XFetchName(display, window, &name) && name)
                title = name;
            if (name)
                XFree(name);
            XCloseDisplay(display);
            kill(pid, SIGTERM);
        });
        EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
        EXPECT_EQ(title, std::string("DUSiK TRiAL '94 - ") + program);
    }
}

TEST_F(WindowXvfb, AScaleLargerThanTheScreenStopsAtTheScreenWithAWarning)
{
    // The virtual screen is 1280x1024: 400 lines at x2 make the largest 4:3 window that fits.
    const auto result = run_until_shown("outro", window_env(), [](pid_t pid) { kill(pid, SIGTERM); }, {"--scale=16"});
    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    EXPECT_NE(result.err.find("outro: --scale=16 makes a 8533x6400 window, too large for the 1280x1024 screen; "
                              "using --scale=2\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(" window 1067x800\n"), std::string::npos) << result.err;
}

class WindowOnATinyScreen : public WindowXvfb {
protected:
    std::string screen() const override { return "64x48x24"; }
};

TEST_F(WindowOnATinyScreen, TheWarningSaysTheWindowIsLargerStill)
{
    const auto result = run_until_shown("outro", window_env(), [](pid_t pid) { kill(pid, SIGTERM); }, {"--scale=16"});
    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    EXPECT_NE(result.err.find("outro: --scale=16 makes a 8533x6400 window, too large for the 64x48 screen; using "
                              "--scale=1, the smallest, whose 533x400 window is too large as well\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(" window 533x400\n"), std::string::npos) << result.err;
}

TEST_F(WindowXvfb, KeysTypedIntoTheWindowReachTheProgram)
{
    const auto xdotool = find_in_path("xdotool");
    if (!xdotool)
        GTEST_SKIP() << "xdotool is not installed";
    struct Case {
        const char* program;
        const char* keys;
        int status;
        bool farewell;
    };
    // outro sees Esc on port 60h and says goodbye; reader reads Ctrl-C through the BIOS.
    const Case cases[] = {{"outro", "Escape", 0, true}, {"reader", "ctrl+c", 130, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string display = xvfb_.display();
        const auto result = run_until_shown(c.program, window_env(), [&](pid_t) {
            const std::string dir = temp_dir("xdotool");
            wait_status(spawn({*xdotool, "key", c.keys}, {{"DISPLAY", display}}, dir + "/out", dir + "/err"));
            std::filesystem::remove_all(dir);
        });
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(!result.out.empty(), c.farewell) << result.out;
    }
}

TEST(WindowBackend, WithoutADisplayThatShowsTheRunIsRefusedWith69AndOneLine)
{
    struct Case {
        const char* what;
        std::vector<std::string> options;
        Environment env;
        const char* message;
    };
    const Environment none{{"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"SDL_VIDEODRIVER", std::nullopt},
                           {"LSAN_OPTIONS", lsan_options_without_dbus()}};
    auto with = [&](const Environment& extra) {
        Environment env = none;
        for (const auto& [name, value] : extra)
            env[name] = value;
        return env;
    };
    // SDL would take its offscreen driver for a display that is not there, and show nothing.
    const Case cases[] = {
        {"no display at all",
         {"--display=window"},
         with({{"SDL_VIDEODRIVER", "x11"}}),
         "outro: cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are unset)"},
        {"a display that is not there",
         {"--display=window"},
         with({{"DISPLAY", ":nonexistent"}}),
         "outro: cannot open display ':nonexistent'"},
        {"the same, chosen by default off a terminal",
         {},
         with({{"DISPLAY", ":nonexistent"}}),
         "outro: cannot open display ':nonexistent'"},
        {"a driver that shows nothing",
         {"--display=window"},
         with({{"SDL_VIDEODRIVER", "offscreen"}}),
         "outro: SDL_VIDEODRIVER=offscreen shows no window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = temp_dir("window-none");
        std::vector<std::string> argv{program_path("outro")};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(wait_status_within(spawn(argv, c.env, dir + "/out", dir + "/err"), 20), 69);
        const std::string err = read_file(dir + "/err");
        EXPECT_TRUE(err.starts_with(c.message)) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        std::filesystem::remove_all(dir);
    }
}

TEST(WindowBackend, ADisplayThatIsNotThereLeavesTheDefaultToTheTerminal)
{
    // outro on a terminal of its own size: it takes the alternate screen once it shows there.
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        setenv("DISPLAY", ":nonexistent", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        setenv("TERM", "xterm-256color", 1);
        const std::string path = program_path("outro");
        execl(path.c_str(), "outro", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buffer[4096];
    pollfd readable{master, POLLIN, 0};
    // A window that opened unseen would write nothing here: give up on it after a while.
    while (seen.find("\x1b[?1049h") == std::string::npos && poll(&readable, 1, 10'000) == 1) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    const bool on_terminal = seen.find("\x1b[?1049h") != std::string::npos;
    kill(pid, SIGTERM);
    // Keep the pty drained until the program has put the terminal back and ended.
    while (read(master, buffer, sizeof buffer) > 0) {
    }
    close(master);
    EXPECT_EQ(wait_status(pid), 128 + SIGTERM);
    EXPECT_TRUE(on_terminal) << seen;
}

}  // namespace
