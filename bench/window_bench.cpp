// What the window back end costs: both programs in an SDL window on a virtual X server (Xvfb),
// measured from outside through /proc (the program's CPU and the X server's, which copies each
// pushed rectangle and grows with it) and from inside through the back end's own counters
// (RELEASE_WINDOW_STATS=1 makes it report its first present and its totals on stderr).
//
//   window_bench [SECONDS] [ROUNDS]     (default 10 s, 3 rounds)
//
// The machine is shared and noisy: the program is pinned to one core and the X server to
// another (taskset, sched_setaffinity), and the cases are measured in interleaved rounds, each
// round running every case once, beside its floor: window_floor, a bare SDL program putting a
// picture of the same size on the same server each frame. Cases: outro's raster bar in the
// default 4:3 window (1067x800) with sharp and with integer scaling, and fullscreen on a
// 1920x1080 screen both ways (sharp 1440x1080, integer 1067x800 with bars). Each figure is the
// median of the rounds, with their range; fullscreen also per picture pixel.
//
// Then, from single runs: peak memory (VmHWM), frames presented per wall-clock second and how
// the emulated clock kept up, the time from starting the process to its first presented frame,
// and the main thread's CPU by stage: emulation (the machine between frames), pacing (sleeping
// until a frame is due), events (SDL's look at the server, keys), compare (the fingerprint of
// a frame, where the presenter needs one), draw (conversion and scaling), present (the copy to
// the X server), other; outro in a 720x400 window (and, for comparison, headless on the same
// clock) and reader waiting on its menu. Then how long Esc takes to end outro after a flood of
// a hundred Alt+Enter among other keys (no window manager: each request SDL made would wait
// for one). Getting reader to its menu takes a key at the title; xdotool types it (apt-get
// install xdotool); without it reader is measured waiting at the title instead.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using testing_support::Environment;
using testing_support::find_in_path;
using testing_support::spawn;
using testing_support::Xvfb;

int64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// CPU seconds the process has used so far, all its threads, to the nanosecond (schedstat;
// /proc/PID/stat counts in ticks of 10 ms, too coarse for a few per cent over ten seconds).
double cpu_seconds(pid_t pid)
{
    uint64_t ns = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        uint64_t running = 0;
        if (in >> running)
            ns += running;
    }
    return static_cast<double>(ns) / 1e9;
}

long peak_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:"))
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

std::string read_line(int fd)
{
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

// Reads the run's stderr to its end and waits for it: the line of totals it wrote last.
std::string totals_at_the_end(pid_t pid, int err)
{
    std::string totals;
    for (std::string line; !(line = read_line(err)).empty();)
        if (line.find("frames") != std::string::npos)
            totals = line;
    close(err);
    waitpid(pid, nullptr, 0);
    return totals;
}

// Where the back end's thread spent its CPU time, by stage (RELEASE_WINDOW_STATS's totals).
struct Stage {
    std::string name;
    double ms = 0;
};

struct Figures {
    std::vector<Stage> stages;
    std::string window;
    double startup_ms = 0;
    double cpu_percent = 0;
    long peak_kb = 0;
    double presented_per_s = 0;
    double frames_per_s = 0;
    double clock_ratio = 0;
    double wall_s = 0;
    std::string presenter;
    double x_percent = 0;  // the X server's CPU over the same seconds
    bool ok = false;
};

// The cores the program and the X server are pinned to: the last two this process may use.
struct Cores {
    int program = 0;
    int server = 0;
};

Cores pick_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> allowed;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &set))
                allowed.push_back(i);
    if (allowed.empty())
        return {};
    return {allowed.size() > 1 ? allowed[allowed.size() - 2] : allowed.back(), allowed.back()};
}

// The pid of the Xvfb this process started for `screen` (its child, with that screen on its
// command line); -1 if there is none.
pid_t server_pid(const std::string& screen)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close_paren = text.rfind(')');
        if (close_paren == std::string::npos || text.find("(Xvfb)") == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(text.c_str() + close_paren + 1, " %c %ld", &state, &parent) != 2 || parent != getpid())
            continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (args.find(screen) != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

void pin(pid_t pid, int core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

Cores cores;
const std::string Screen = "1280x1024x24", FullHd = "1920x1080x24";
std::string taskset = "taskset";  // its path, found at the start

// Starts the program in a window, lets `prepare` bring it where it is measured, then measures
// for `seconds`.
// `program` is one of the release's programs in a window, or window_floor with its arguments.
template <typename Prepare>
Figures measure(const std::string& program, const std::vector<std::string>& options, const Xvfb& x,
                const std::string& screen, double seconds, Prepare prepare)
{
    Figures f;
    int err = -1;
    const Environment env{{"DISPLAY", x.display()}, {"RELEASE_WINDOW_STATS", "1"}, {"SDL_VIDEODRIVER", "x11"}};
    const int64_t started = monotonic_ns();
    std::vector<std::string> argv{taskset, "-c", std::to_string(cores.program), std::string(BENCH_BIN_DIR) + "/" + program};
    if (program != "window_floor")
        argv.push_back("--display=window");
    argv.insert(argv.end(), options.begin(), options.end());
    const pid_t server = server_pid(screen);
    if (server > 0)
        pin(server, cores.server);
    const pid_t pid = spawn(argv, env, "", "", &err);
    const std::string first = read_line(err);
    long long first_ns = 0;
    char window[32] = "";
    if (std::sscanf(first.c_str(), "window-stats: first-present-ns %lld window %31s", &first_ns, window) < 1) {
        std::fprintf(stderr, "%s: no first present (%s)\n", program.c_str(), first.c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return f;
    }
    f.startup_ms = static_cast<double>(first_ns - started) / 1e6;
    f.window = window;
    prepare(pid);
    const double cpu0 = cpu_seconds(pid), x0 = server > 0 ? cpu_seconds(server) : 0;
    const int64_t wall0 = monotonic_ns();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = cpu_seconds(pid), x1 = server > 0 ? cpu_seconds(server) : 0;
    const int64_t wall1 = monotonic_ns();
    f.peak_kb = peak_kb(pid);
    kill(pid, SIGTERM);  // ends the run at the next frame, totals written
    const std::string totals = totals_at_the_end(pid, err);
    f.cpu_percent = 100.0 * (cpu1 - cpu0) / (static_cast<double>(wall1 - wall0) / 1e9);
    f.x_percent = 100.0 * (x1 - x0) / (static_cast<double>(wall1 - wall0) / 1e9);
    unsigned long long frames = 0, presented = 0;
    double emulated = 0, wall = 0;
    char presenter[64] = "";
    if (std::sscanf(totals.c_str(), "window-stats: frames %llu presented %llu emulated_s %lf wall_s %lf presenter %63s",
                    &frames, &presented, &emulated, &wall, presenter)
            == 5
        && wall > 0) {
        f.presented_per_s = static_cast<double>(presented) / wall;
        f.frames_per_s = static_cast<double>(frames) / wall;
        f.clock_ratio = emulated / wall;
        f.wall_s = wall;
        f.presenter = presenter;
        f.ok = true;
        // Then " <stage>_ms <value>" pairs.
        std::istringstream rest(totals.substr(totals.find(presenter) + std::strlen(presenter)));
        std::string name;
        double ms = 0;
        while (rest >> name >> ms)
            if (name.ends_with("_ms"))
                f.stages.push_back({name.substr(0, name.size() - 3), ms});
    }
    return f;
}

// The machine's own share: outro headless and paced to the same clock, no window at all.
double headless_outro_percent(double seconds)
{
    char dir[] = "/tmp/window-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 0;
    const long frames = std::lround(70.087 * seconds);
    const int64_t started = monotonic_ns();
    const pid_t pid = spawn({taskset, "-c", std::to_string(cores.program), std::string(BENCH_BIN_DIR) + "/outro",
                             "--display=headless", "--realtime", "--capture", dir, "--capture-at",
                             "frame:" + std::to_string(frames)},
                            {}, "", "");
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = static_cast<double>(monotonic_ns() - started) / 1e9;
    std::filesystem::remove_all(dir);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                       + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return 100.0 * cpu / wall;
}

void print(const char* what, const Figures& f)
{
    std::printf("%s\n", what);
    if (!f.ok) {
        std::printf("  (no figures)\n");
        return;
    }
    std::printf("  CPU                      %6.2f %% of one core, X server %.2f %%\n", f.cpu_percent, f.x_percent);
    std::printf("  peak memory (VmHWM)      %6.1f MB\n", static_cast<double>(f.peak_kb) / 1024.0);
    std::printf("  frames handed over       %6.2f per second\n", f.frames_per_s);
    std::printf("  frames presented         %6.2f per second\n", f.presented_per_s);
    std::printf("  emulated s per wall s    %8.4f\n", f.clock_ratio);
    std::printf("  start to first present   %6.1f ms\n", f.startup_ms);
    std::printf("  presented through        %s, window %s\n", f.presenter.c_str(), f.window.c_str());
    double total_ms = 0;
    for (const Stage& stage : f.stages)
        total_ms += stage.ms;
    if (total_ms <= 0)
        return;
    // The stages are the back end's thread from its first present to its last frame; the CPU
    // figure above is the whole process over the measured seconds.
    std::printf("  by stage (main thread)   %% of one core, share\n");
    for (const Stage& stage : f.stages)
        std::printf("    %-22s %6.2f %%  %5.1f %%\n", stage.name.c_str(), 100.0 * stage.ms / 1000.0 / f.wall_s,
                    100.0 * stage.ms / total_ms);
}

// outro in a window with no window manager: a hundred Alt+Enter among Ctrl+C typed quickly, then
// Esc. How long from the last key typed to the end of the run, against the same Esc alone.
void esc_after_a_flood(const std::string& xdotool, const Xvfb& x)
{
    std::printf("Esc after a flood of fullscreen requests (no window manager)\n");
    for (const bool flood : {false, true}) {
        int err = -1;
        const Environment env{{"DISPLAY", x.display()}, {"RELEASE_WINDOW_STATS", "1"}, {"SDL_VIDEODRIVER", "x11"}};
        const pid_t pid = spawn({taskset, "-c", std::to_string(cores.program), std::string(BENCH_BIN_DIR) + "/outro",
                                 "--display=window"},
                                env, "", "", &err);
        read_line(err);  // the first present
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::vector<std::string> argv{xdotool, "key", "--delay", "2"};
        for (int i = 0; flood && i < 100; ++i)
            argv.insert(argv.end(), {"ctrl+c", "alt+Return"});
        argv.push_back("Escape");
        const pid_t typing = spawn(argv, {{"DISPLAY", x.display()}}, "", "");
        waitpid(typing, nullptr, 0);
        const int64_t typed = monotonic_ns();
        const std::string totals = totals_at_the_end(pid, err);
        const double ms = static_cast<double>(monotonic_ns() - typed) / 1e6;
        unsigned long long requests = 0;
        if (const std::size_t at = totals.find("fullscreen_requests"); at != std::string::npos)
            std::sscanf(totals.c_str() + at, "fullscreen_requests %llu", &requests);
        std::printf("  %-28s %7.1f ms to the end (%.1f frames), %llu fullscreen requests\n",
                    flood ? "after the flood" : "alone (floor)", ms, ms * 70.087 / 1000, requests);
    }
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> options;
    bool full_hd;
    std::vector<double> program_percent, x_percent, total_percent;
    Figures last;
};

void print_case(const Case& c)
{
    const auto range = [](const std::vector<double>& v) {
        char text[64];
        std::snprintf(text, sizeof text, "%6.2f (%.2f-%.2f)", median(v), *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    if (c.total_percent.empty()) {
        std::printf("  %-44s (no figures)\n", c.what);
        return;
    }
    std::printf("  %-44s %s  %s  %s\n", c.what, range(c.program_percent).c_str(), range(c.x_percent).c_str(),
                range(c.total_percent).c_str());
}

// The median over the rounds of one case's total against another's in the same round.
double ratio(const Case& a, const Case& b, bool total)
{
    std::vector<double> r;
    const auto& x = total ? a.total_percent : a.program_percent;
    const auto& y = total ? b.total_percent : b.program_percent;
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i)
        if (y[i] > 0)
            r.push_back(x[i] / y[i]);
    return median(r);
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    cores = pick_cores();
    if (const auto found = find_in_path("taskset"))
        taskset = *found;
    else {
        std::fprintf(stderr, "window_bench: needs taskset (Debian package util-linux)\n");
        return 1;
    }
    Xvfb x;
    if (!x.start(Screen)) {
        std::fprintf(stderr, "window_bench: needs Xvfb (Debian package xvfb)\n");
        return 1;
    }
    Xvfb full_hd;
    if (!full_hd.start(FullHd)) {
        std::fprintf(stderr, "window_bench: a second Xvfb did not start\n");
        return 1;
    }
    if (server_pid(Screen) <= 0 || server_pid(FullHd) <= 0) {
        std::fprintf(stderr, "window_bench: cannot find the X servers' processes in /proc\n");
        return 1;
    }
    std::printf("Xvfb %s, 1280x1024x24, and %s, 1920x1080x24 (no window manager); program on core %d, X server on "
                "core %d; %d interleaved rounds of %.0f s per case\n\n",
                x.display().c_str(), full_hd.display().c_str(), cores.program, cores.server, rounds, seconds);

    // The raster bar runs from the first frame: let the start-up settle for a second.
    const auto settle = [](pid_t) { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    std::vector<Case> cases{
        {"outro sharp, default window 1067x800", "outro", {}, false, {}, {}, {}, {}},
        {"outro integer, default window 1067x800", "outro", {"--scaling=integer"}, false, {}, {}, {}, {}},
        {"floor: 1067x800 window, whole picture", "window_floor", {"1067x800", "1067x800+0+0"}, false, {}, {}, {}, {}},
        {"outro sharp, fullscreen 1920x1080 (1440x1080)", "outro", {"--fullscreen"}, true, {}, {}, {}, {}},
        {"outro integer, fullscreen (1067x800)", "outro", {"--fullscreen", "--scaling=integer"}, true, {}, {}, {}, {}},
        {"floor: 1440x1080 in 1920x1080", "window_floor", {"1920x1080", "1440x1080+240+0"}, true, {}, {}, {}, {}},
        {"floor: 1067x800 in 1920x1080", "window_floor", {"1920x1080", "1067x800+426+140"}, true, {}, {}, {}, {}},
    };
    for (int round = 0; round < rounds; ++round) {
        // Each round starts one case further on, so no case always follows the same one.
        for (std::size_t i = 0; i < cases.size(); ++i) {
            Case& c = cases[(i + static_cast<std::size_t>(round)) % cases.size()];
            const Figures f = measure(c.program, c.options, c.full_hd ? full_hd : x, c.full_hd ? FullHd : Screen, seconds,
                                      settle);
            if (!f.ok)
                continue;
            c.program_percent.push_back(f.cpu_percent);
            c.x_percent.push_back(f.x_percent);
            c.total_percent.push_back(f.cpu_percent + f.x_percent);
            c.last = f;
        }
    }
    std::printf("%% of one core, median (range) of %d rounds   program              X server             both\n", rounds);
    for (const Case& c : cases)
        print_case(c);
    std::printf("\n  sharp / integer, default window      program %.2f, both %.2f\n", ratio(cases[0], cases[1], false),
                ratio(cases[0], cases[1], true));
    std::printf("  sharp / integer, fullscreen          program %.2f, both %.2f\n", ratio(cases[3], cases[4], false),
                ratio(cases[3], cases[4], true));
    std::printf("  over the floor (both)                sharp %.2f, integer %.2f; fullscreen sharp %.2f, integer %.2f\n",
                ratio(cases[0], cases[2], true), ratio(cases[1], cases[2], true), ratio(cases[3], cases[5], true),
                ratio(cases[4], cases[6], true));
    // Fullscreen the sharp picture has 1.82 times the integer one's pixels, and the X server's copy
    // grows with them: the cost per picture pixel, and the floors' own ratio (the bare job at the
    // two sizes).
    const auto per_megapixel = [](const Case& c, double pixels) { return median(c.total_percent) / (pixels / 1e6); };
    std::printf("  fullscreen, %% per million picture pixels (both): sharp %.2f, integer %.2f; the floors' own ratio "
                "%.2f\n\n",
                per_megapixel(cases[3], 1440.0 * 1080), per_megapixel(cases[4], 1067.0 * 800), ratio(cases[5], cases[6], true));
    for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4}})
        print((std::string(cases[i].what) + ", last round").c_str(), cases[i].last);

    const Figures outro_1x = measure("outro", {"--aspect=square", "--scale=1"}, x, Screen, seconds, settle);
    print("outro, raster bar and pulse, 720x400 window (--aspect=square --scale=1)", outro_1x);
    std::printf("  (the same %.0f s headless, paced, no window: %.2f %% of one core)\n", seconds,
                headless_outro_percent(seconds));

    const auto xdotool = find_in_path("xdotool");
    const std::string display = x.display();
    const Figures reader = measure("reader", {}, x, Screen, seconds, [&](pid_t) {
        // The title takes about five and a half seconds to come up and wait; a key then fades it
        // out and brings the menu, which waits from then on.
        std::this_thread::sleep_for(std::chrono::seconds(7));
        if (xdotool) {
            const pid_t key = spawn({*xdotool, "key", "space"}, {{"DISPLAY", display}}, "", "");
            waitpid(key, nullptr, 0);
            std::this_thread::sleep_for(std::chrono::seconds(4));
        }
    });
    print(xdotool ? "reader, waiting on its menu" : "reader, waiting at its title (no xdotool to get past it)", reader);
    if (xdotool)
        esc_after_a_flood(*xdotool, x);
    const bool all = std::all_of(cases.begin(), cases.end(),
                                 [&](const Case& c) { return static_cast<int>(c.total_percent.size()) == rounds; });
    return all && outro_1x.ok && reader.ok ? 0 : 1;
}
