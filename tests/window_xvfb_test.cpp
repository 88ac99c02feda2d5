// Both programs in a real SDL window on a virtual X server: the window shows, pixel for pixel,
// the frame the headless capture writes for the same moment; closing ends the run with 130;
// keys typed into the window reach the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/support.h"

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

// SDL's start-up has libdbus allocate a buffer that nothing frees (there is no session bus
// here): a leak check on a window run leaves that one out, and only that.
std::string lsan_options_without_dbus()
{
    static const std::string file = [] {
        const std::string path = temp_dir("lsan") + "/dbus.supp";
        std::ofstream(path) << "leak:libdbus-1.so\n";
        return path;
    }();
    const char* options = std::getenv("LSAN_OPTIONS");
    return (options && *options ? std::string(options) + ":" : std::string()) + "print_suppressions=0:suppressions=" + file;
}

class WindowXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!find_in_path("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        ASSERT_TRUE(xvfb_.start()) << "Xvfb did not start";
    }

    Environment window_env(const Environment& extra = {}) const
    {
        Environment env{{"DISPLAY", xvfb_.display()}, {"WAYLAND_DISPLAY", std::nullopt},
                        {"SDL_VIDEODRIVER", "x11"}, {"SDL_RENDER_DRIVER", std::nullopt},
                        {"LSAN_OPTIONS", lsan_options_without_dbus()}};
        for (const auto& [name, value] : extra)
            env[name] = value;
        return env;
    }

    Xvfb xvfb_;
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

struct ShotCase {
    const char* name;
    const char* program;
    int frame;
    std::vector<std::string> options;
    Environment env;
    bool may_lack_renderer = false;  // the row needs an OpenGL this machine may not have
    std::string keys = {};           // typed the same way in the window and headless
};

// One run per row, so that the rows, each on an X server of its own, run side by side.
class WindowShot : public WindowXvfb, public ::testing::WithParamInterface<ShotCase> {};

TEST_P(WindowShot, WindowShowsTheHeadlessCaptureOfTheSameFrame)
{
    const ShotCase& c = GetParam();
    const std::string dir = temp_dir("window-shot");
    const std::string shot = dir + "/window.png";
    std::vector<std::string> argv{program_path(c.program), "--display=window", "--screenshot-at",
                                  std::to_string(c.frame), "--screenshot", shot};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    if (!c.keys.empty())
        argv.insert(argv.end(), {"--keys", c.keys});
    const std::string captures = dir + "/headless";
    // The window and the headless run of the same moment, at the same time.
    const pid_t window = spawn(argv, window_env(c.env), dir + "/out", dir + "/err");
    const pid_t headless = spawn({program_path(c.program), "--display=headless", "--capture", captures, "--capture-at",
                                  "frame:" + std::to_string(c.frame), "--keys",
                                  c.keys + " wait:" + std::to_string(c.frame + 10)},
                                 {}, dir + "/hout", dir + "/herr");
    const int status = wait_status(window);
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
    const auto shown = read_ppm(shot + ".shown.ppm");
    ASSERT_TRUE(expected && shown);
    ASSERT_EQ(shown->width, expected->width);
    ASSERT_EQ(shown->height, expected->height);
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < expected->rgb.size(); i += 3)
        if (!std::equal(&expected->rgb[i], &expected->rgb[i] + 3, &shown->rgb[i]) && differing++ == 0)
            first = i / 3;
    EXPECT_EQ(differing, 0u) << "first at x " << first % static_cast<std::size_t>(expected->width) << " y "
                             << first / static_cast<std::size_t>(expected->width);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowShot,
    testing::Values(
        ShotCase{"OutroOwnScalerIntoTheWindowSurface", "outro", 150, {}, {}},
        ShotCase{"OutroSdlSoftwareRenderer", "outro", 150, {}, {{"SDL_RENDER_DRIVER", "software"}}},
        ShotCase{"ReaderStartUpTextMode", "reader", 40, {}, {}},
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
        ShotCase{"ReaderTheMenuAfterAKeyAtTheTitle", "reader", 600, {}, {}, false, "Space"},
        ShotCase{"ReaderAPoemOpenedFromTheMenu", "reader", 600, {}, {}, false, "Space Enter"}),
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
    explicit XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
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
            if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &value)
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
        {"the X server gone", Act::KillServer, 69, "outro: lost the display '" + xvfb_.display() + "': its X server went away\n"},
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
            case Act::CloseButton:
                x.ask_to_close(window);
                break;
            case Act::Destroy:
                x.destroy(window);
                break;
            case Act::KillClient:
                x.kill_client(window);
                break;
            case Act::KillServer:
                break;
            }
        });
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(without_stats(result.err), c.err);
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(WindowXvfb, SigtermEndsTheProgramAtTheNextFrameByTheSignal)
{
    const auto result = run_until_shown("outro", window_env(), [](pid_t pid) { kill(pid, SIGTERM); });
    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    EXPECT_EQ(result.out, "");  // no closing steps, so no farewell either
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
        {"no display at all", {"--display=window"}, with({{"SDL_VIDEODRIVER", "x11"}}),
         "outro: cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are unset)"},
        {"a display that is not there", {"--display=window"}, with({{"DISPLAY", ":nonexistent"}}),
         "outro: cannot open display ':nonexistent'"},
        {"the same, chosen by default off a terminal", {}, with({{"DISPLAY", ":nonexistent"}}),
         "outro: cannot open display ':nonexistent'"},
        {"a driver that shows nothing", {"--display=window"}, with({{"SDL_VIDEODRIVER", "offscreen"}}),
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
