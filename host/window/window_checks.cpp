/*
 * Measures a window run and saves the picture it showed. The back end calls lap() at the end of
 * each stage and frame() and presented() as frames pass; these only add to counters in the object,
 * which report() turns into totals at the end. Two clocks are used: thread CPU time for the
 * stages, monotonic time for the run's length. save_shown_picture() stands apart from the counters
 * and works whether or not they are on.
 */
#include "host/window/window_checks.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/arguments.h"
#include "host/backends.h"
#include "host/safe_file.h"
#include "pc/host.h"

namespace host::window {

namespace {

int64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

constexpr const char* StageNames[WindowStats::Count] = {"emulation", "pacing",  "events", "compare",
                                                        "draw",      "present", "other"};

}  // namespace

WindowStats::WindowStats()
{
    const char* value = std::getenv("RELEASE_WINDOW_STATS");
    // Only an empty value or exactly "0" leaves the counters off; "00" or "no" turns them on.
    on_ = value && *value && std::strcmp(value, "0") != 0;
}

void WindowStats::lap(Stage stage)
{
    if (!on_)
        return;
    // CPU time stands still while the thread sleeps, so the pacer's waiting adds almost nothing to
    // its stage.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    const int64_t now = int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
    // The first lap has no earlier mark to measure from, so it only sets one.
    if (last_ns_ != 0)
        spent_ns_[stage] += now - last_ns_;
    last_ns_ = now;
}

void WindowStats::frame(int64_t virtual_ns)
{
    if (!on_)
        return;
    last_virtual_ns_ = virtual_ns;
    last_wall_ns_ = monotonic_ns();
    if (frames_++ == 0) {
        first_virtual_ns_ = last_virtual_ns_;
        first_wall_ns_ = last_wall_ns_;
    }
}

void WindowStats::presented(Size window, Rect placed)
{
    if (!on_)
        return;
    if (presents_++ == 0) {
        // last_ns_ stays as it is, so the next lap is charged from the latest mark and not from
        // start-up.
        for (int64_t& ns : spent_ns_)
            ns = 0;
        std::fprintf(stderr, "window-stats: first-present-ns %" PRId64 " window %dx%d\n", monotonic_ns(), window.w,
                     window.h);
    }
    if (placed != placed_) {
        placed_ = placed;
        std::fprintf(stderr, "window-stats: picture %dx%d+%d+%d in %dx%d\n", placed.w, placed.h, placed.x, placed.y,
                     window.w, window.h);
    }
}

void WindowStats::report(const char* presenter) const
{
    if (!on_)
        return;
    std::string stages;
    char part[48];
    for (int i = 0; i < Count; ++i) {
        std::snprintf(part, sizeof part, " %s_ms %.1f", StageNames[i], static_cast<double>(spent_ns_[i]) / 1e6);
        stages += part;
    }
    const double wall = static_cast<double>(last_wall_ns_ - first_wall_ns_) / 1e9;
    const double emulated = static_cast<double>(last_virtual_ns_ - first_virtual_ns_) / 1e9;
    std::fprintf(stderr,
                 "window-stats: frames %" PRIu64 " presented %" PRIu64 " emulated_s %.3f wall_s %.3f presenter %s%s"
                 " fullscreen_requests %" PRIu64 "\n",
                 frames_ ? frames_ - 1 : 0, presents_ ? presents_ - 1 : 0, emulated, wall, presenter, stages.c_str(),
                 fullscreen_requests_);
}

void save_shown_picture(const std::string& path, Presenter& presenter, Picture& scratch)
{
    if (!presenter.read_back(scratch))
        throw pc::HostStop{exit_status::NoDisplay, std::string("cannot read the window back: ") + SDL_GetError()};
    const std::string ppm = "P6\n" + std::to_string(scratch.size.w) + " " + std::to_string(scratch.size.h) + "\n255\n"
                            + std::string(scratch.rgb.begin(), scratch.rgb.end());
    // The length is passed along because pixel bytes may be zero.
    if (const int error = replace_file(path + ".shown.ppm", ppm.data(), ppm.size()); error != 0)
        throw pc::HostStop{exit_status::CannotWrite, printable(path) + ".shown.ppm: " + std::strerror(error)};
}

}  // namespace host::window
