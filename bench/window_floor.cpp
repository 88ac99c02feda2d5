// The window bench's floor: the bare way of putting a picture of the same size on the same X
// server each frame. An SDL window's surface, the picture copied into it whole each frame (two
// pictures made at the start, in turn, so every frame differs) and its rectangle pushed, at
// the machine's 70.087 frames a second; no emulation, no scaling, no looking for changes.
//
//   window_floor WINDOW_WxH PICTURE_WxH+X+Y
//
// Reports on stderr as the window back end does with RELEASE_WINDOW_STATS=1: a first-present
// line, and at SIGTERM the totals.
#include <SDL.h>
#include <signal.h>
#include <time.h>

#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

volatile std::sig_atomic_t stop = 0;

void on_term(int)
{
    stop = 1;
}

int64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv)
{
    int ww = 0, wh = 0, pw = 0, ph = 0, px = 0, py = 0;
    if (argc != 3 || std::sscanf(argv[1], "%dx%d", &ww, &wh) != 2
        || std::sscanf(argv[2], "%dx%d+%d+%d", &pw, &ph, &px, &py) != 4) {
        std::fprintf(stderr, "usage: window_floor WINDOW_WxH PICTURE_WxH+X+Y\n");
        return 2;
    }
    std::signal(SIGTERM, on_term);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "window_floor: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("floor", 0, 0, ww, wh, SDL_WINDOW_BORDERLESS);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!surface || surface->format->BytesPerPixel != 4) {
        std::fprintf(stderr, "window_floor: no 32-bit window surface: %s\n", SDL_GetError());
        return 1;
    }
    constexpr int64_t FramePeriodNs = 14'268'000;  // 70.087 Hz
    const SDL_Rect rect{px, py, pw, ph};
    std::vector<uint32_t> pictures[2];
    for (int i = 0; i < 2; ++i)
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                pictures[i].push_back(0xff000000u | static_cast<uint32_t>((x / 9 + y / 16 + i) % 2 ? 0xaaaaaa : 0x0000aa));
    uint64_t frames = 0;
    const int64_t start_ns = monotonic_ns();
    int64_t due_ns = start_ns;
    while (!stop) {
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        const uint32_t* picture = pictures[frames % 2].data();
        for (int y = 0; y < ph; ++y)
            std::memcpy(static_cast<uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(py + y) * surface->pitch
                            + px * 4,
                        picture + static_cast<std::ptrdiff_t>(y) * pw, static_cast<std::size_t>(pw) * 4);
        SDL_UpdateWindowSurfaceRects(window, &rect, 1);
        if (frames++ == 0)
            std::fprintf(stderr, "window-stats: first-present-ns %" PRId64 " window %dx%d\n", monotonic_ns(), ww, wh);
        due_ns += FramePeriodNs;
        const timespec due{static_cast<time_t>(due_ns / 1'000'000'000), static_cast<long>(due_ns % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    }
    const double wall = static_cast<double>(monotonic_ns() - start_ns) / 1e9;
    std::fprintf(stderr,
                 "window-stats: frames %" PRIu64 " presented %" PRIu64 " emulated_s %.3f wall_s %.3f presenter floor\n",
                 frames, frames, wall, wall);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
