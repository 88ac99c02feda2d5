#include "host/web/web_backend.h"

#include <emscripten.h>
#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

#include <algorithm>
#include <array>
#include <string_view>

#include "host/web/web_keys.h"

// The macros below hold JavaScript, which clang-format would break.
// clang-format off
// The page's side (web/index.html defines Module.page). Frame numbers travel as doubles: exact
// far beyond any run's length.
EM_JS(int, page_next_key, (char* code, int size), {
    const k = Module.page.nextKey();
    if (!k)
        return -1;
    if (k.releaseAll)
        return 256;
    stringToUTF8(k.code, code, size);
    return (k.down ? 1 : 0) | (k.repeat ? 2 : 0) | (k.shift ? 4 : 0) | (k.ctrl ? 8 : 0) | (k.alt ? 16 : 0)
           | (k.caps ? 32 : 0) | (k.num ? 64 : 0);
});
// A frame is shown as its size and number, then a strip of RGBA lines for each run of changed
// lines. The canvas holds the frame repeated a whole number of times across and down (what the
// page's room asks for): page_repeat gives the two numbers, across in the low byte.
EM_JS(void, page_frame, (int width, int height, double number), { Module.page.frame(width, height, number); });
EM_JS(int, page_repeat, (), { return Module.page.repeat(); });
EM_JS(void, page_draw, (const uint32_t* rgba, int width, int strip_lines, int first_line, int lines), {
    Module.page.draw(HEAPU8, rgba, width, strip_lines, first_line, lines);
});
EM_JS(void, page_key_wait, (double frame), { Module.page.keyWait(frame); });
// The screen's rows (one a line, every cell) and what a screen reader should say of them.
EM_JS(void, page_screen_text, (const char* rows, const char* spoken),
      { Module.page.screenText(UTF8ToString(rows), UTF8ToString(spoken)); });
// Returns at the page's next animation frame, with 1 when the page was hidden meanwhile. The
// machine carries on inside the animation frame's callback itself: no promise to settle first.
EM_JS(int, page_animation_frame, (), { return Asyncify.handleSleep((wake) => Module.page.animationFrame(wake)); });
// Resolves when a key comes, or after `ms` (once the page is visible again: then with 1).
EM_ASYNC_JS(int, page_rest, (int ms), { return await Module.page.rest(ms); });
EM_ASYNC_JS(void, page_yield, (), { await Module.page.yieldNow(); });
EM_ASYNC_JS(void, page_hold, (double frame), { await Module.page.hold(frame); });
// A catching-up run has shown the screen it was going to.
EM_JS(void, page_caught_up, (double frame), { Module.page.caughtUp(frame); });
// clang-format on

namespace host::web {

namespace {

using Clock = std::chrono::steady_clock;

// ImageData keeps bytes in R, G, B, A order: on this little-endian machine, red in the low byte.
constexpr uint32_t CanvasOpaque = 0xff000000;  // alpha

// An unpaced run still lets the page breathe this often, so it keeps drawing and answering.
constexpr auto UnpacedSlice = std::chrono::milliseconds(16);
// A paced run that is always behind (a slow device) still yields at least this often.
constexpr auto LongestTurn = std::chrono::milliseconds(50);
// While the program waits for a key on a screen that stands still, the page sleeps this long
// between looks (a key wakes it at once); the frames in between are run unseen when it wakes.
// Below the pacer's 250 ms, so waking never counts as falling behind.
constexpr int RestMs = 200;
// Changed lines go to the canvas through a strip this many lines tall, each run of them put on
// its own: the RGBA bytes stay in the processor's cache from conversion to canvas (45 KB at 720
// pixels a line, once repeated), and lines that did not change between two runs are not put again.
constexpr std::size_t StripLines = 16;

enum KeyFlags : int { Down = 1, Repeat = 2, Shift = 4, Ctrl = 8, Alt = 16, Caps = 32, Num = 64, ReleaseAll = 256 };

// One scan line into ImageData's R, G, B, A bytes, with the capture's 6-to-8-bit expansion.
void convert_line(const pc::Palette16& palette, const uint8_t* src, uint32_t* dst, std::size_t width)
{
    std::array<uint8_t, 16> red{}, green{}, blue{};
    for (std::size_t i = 0; i < 16; ++i) {
        red[i] = pc::to_8bit(palette[i].r);
        green[i] = pc::to_8bit(palette[i].g);
        blue[i] = pc::to_8bit(palette[i].b);
    }
    std::size_t x = 0;
#ifdef __wasm_simd128__
    // Sixteen pixels at a time: each index picks its red, green and blue from a 16-byte table
    // (one swizzle each), then the bytes are interleaved into R, G, B, A order.
    const v128_t red_table = wasm_v128_load(red.data()), green_table = wasm_v128_load(green.data());
    const v128_t blue_table = wasm_v128_load(blue.data());
    const v128_t low_nibble = wasm_i8x16_splat(0x0f), opaque = wasm_i8x16_splat(-1);
    for (; x + 16 <= width; x += 16) {
        const v128_t index = wasm_v128_and(wasm_v128_load(src + x), low_nibble);
        const v128_t r = wasm_i8x16_swizzle(red_table, index), g = wasm_i8x16_swizzle(green_table, index);
        const v128_t b = wasm_i8x16_swizzle(blue_table, index);
        const v128_t rg_low = wasm_i8x16_shuffle(r, g, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const v128_t rg_high = wasm_i8x16_shuffle(r, g, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        const v128_t ba_low = wasm_i8x16_shuffle(b, opaque, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const v128_t ba_high = wasm_i8x16_shuffle(b, opaque, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        wasm_v128_store(dst + x, wasm_i16x8_shuffle(rg_low, ba_low, 0, 8, 1, 9, 2, 10, 3, 11));
        wasm_v128_store(dst + x + 4, wasm_i16x8_shuffle(rg_low, ba_low, 4, 12, 5, 13, 6, 14, 7, 15));
        wasm_v128_store(dst + x + 8, wasm_i16x8_shuffle(rg_high, ba_high, 0, 8, 1, 9, 2, 10, 3, 11));
        wasm_v128_store(dst + x + 12, wasm_i16x8_shuffle(rg_high, ba_high, 4, 12, 5, 13, 6, 14, 7, 15));
    }
#endif
    for (; x < width; ++x) {
        const uint8_t i = src[x] & 0x0f;
        dst[x] = CanvasOpaque | uint32_t{red[i]} | uint32_t{green[i]} << 8 | uint32_t{blue[i]} << 16;
    }
}

}  // namespace

WebBackend::WebBackend(WebRun run)
    : run_(std::move(run)),
      last_yield_(Clock::now())
{
    if (run_.script)
        script_.emplace(*run_.script);
}

void WebBackend::idle(pc::Machine& machine, pc::IdleKind kind)
{
    if (kind != pc::IdleKind::PortPoll) {
        waits_for_key_ = true;
        if (last_wait_keys_taken_ != machine.keys_taken()) {
            last_wait_keys_taken_ = machine.keys_taken();
            page_key_wait(static_cast<double>(machine.frame_number()));
        }
    }
    // Every kind of wait counts: outro waits for Esc by polling port 60h.
    tell(screen_news_.look(machine));
    if (script_)
        script_typing_ = script_->idle(machine, false);
    if (run_.catch_up && !caught_up_ && !script_typing_)
        caught_up_ = just_caught_up_ = true;
}

void WebBackend::read_screen(const pc::Frame& frame)
{
    tell(screen_news_.look(frame));
}

void WebBackend::tell(const std::optional<ScreenNews::News>& news)
{
    if (news)
        page_screen_text(news->rows.c_str(), news->spoken.c_str());
}

void WebBackend::take_page_keys()
{
    std::array<char, 32> code{};
    for (;;) {
        const int flags = page_next_key(code.data(), static_cast<int>(code.size()));
        if (flags < 0)
            return;
        if (flags == ReleaseAll) {
            keys_.release_all();
            continue;
        }
        const auto usage = usb_usage(code.data());
        if (!usage)
            continue;
        if ((flags & Down) == 0) {
            keys_.release(*usage);
            continue;
        }
        const KeyState state{.shift = (flags & Shift) != 0,
                             .ctrl = (flags & Ctrl) != 0,
                             .alt = (flags & Alt) != 0,
                             .caps_lock = (flags & Caps) != 0,
                             .num_lock = (flags & Num) != 0};
        if (const auto key = translate_usb_key(*usage, state))
            keys_.press(*usage, *key, (flags & Repeat) != 0);
    }
}

void WebBackend::wait_until_due(pc::Machine& machine)
{
    auto late = pacer_.lateness(machine.now_ns());
    // Taking every animation frame costs the page several per cent of a core even with nothing
    // to draw, so a program that waits on a still screen takes none.
    const bool still = waits_for_key_ && !screen_moved_ && keys_.idle() && !script_typing_;
    if (still && late < std::chrono::nanoseconds{0}) {
        if (page_rest(RestMs) != 0)
            pacer_.rebase();
        last_yield_ = Clock::now();
        return;
    }
    while (late < std::chrono::nanoseconds{0} || Clock::now() - last_yield_ > LongestTurn) {
        const bool was_hidden = page_animation_frame() != 0;
        last_yield_ = Clock::now();
        if (was_hidden) {
            // A hidden page gets no animation frames, so the machine stood still: carry on from
            // here instead of racing through the frames it missed.
            pacer_.rebase();
        }
        late = pacer_.lateness(machine.now_ns());
    }
}

void WebBackend::frame_done(pc::Machine& machine, const pc::Frame& frame)
{
    if (run_.hold_frame != 0 && frame.number == run_.hold_frame) {
        present(frame);
        read_screen(frame);
        page_hold(static_cast<double>(frame.number));
    }
    if (run_.catch_up && !caught_up_) {
        // Nothing is drawn on the way: the page shows only the screen it asked for.
        if (Clock::now() - last_yield_ >= UnpacedSlice) {
            page_yield();
            last_yield_ = Clock::now();
        }
    } else if (run_.unpaced) {
        if (Clock::now() - last_yield_ >= UnpacedSlice) {
            present(frame);
            page_yield();
            last_yield_ = Clock::now();
        }
    } else {
        if (just_caught_up_) {
            // The virtual clock ran ahead of the wall clock on the way: pacing starts from here.
            just_caught_up_ = false;
            present(frame);
            page_caught_up(static_cast<double>(frame.number));
            pacer_.rebase();
        }
        wait_until_due(machine);
        // Of the frames due by this animation frame only the newest is drawn: when the next one
        // is due already, this one is dropped.
        const int64_t period_ns = machine.now_ns() - previous_frame_ns_;
        if (pacer_.lateness(machine.now_ns()) < std::chrono::nanoseconds{period_ns})
            present(frame);
    }
    previous_frame_ns_ = machine.now_ns();
    waits_for_key_ = false;

    take_page_keys();
    keys_.deliver(machine);
    if (script_)
        script_->deliver(machine, frame.number);
}

void WebBackend::present(const pc::Frame& frame)
{
    // Only the lines that look different are converted and put on the canvas; an unchanged
    // frame still tells the page its number.
    page_frame(frame.width, frame.height, static_cast<double>(frame.number));
    screen_moved_ = tracker_.update(frame, changed_) != 0;
    if (!screen_moved_)
        return;
    // Each dot is repeated `across` times and each line `down` times, so the browser only
    // smooths what is left to the picture's size. The page keeps the numbers small (the room
    // over the frame); they are bounded here all the same.
    const int repeat = page_repeat();
    const auto across = static_cast<std::size_t>(std::clamp(repeat & 0xff, 1, 16));
    const auto down = static_cast<std::size_t>(std::clamp(repeat >> 8, 1, 16));
    const auto w = static_cast<std::size_t>(frame.width);
    const std::size_t row = w * across;
    strip_.resize(row * down * StripLines);
    if (across > 1)
        line_.resize(w);
    std::size_t first = 0, lines = 0;
    const auto put = [&] {
        if (lines != 0)
            page_draw(strip_.data(), static_cast<int>(row), static_cast<int>(StripLines * down),
                      static_cast<int>(first * down), static_cast<int>(lines * down));
        lines = 0;
    };
    for (std::size_t y = 0; y < changed_.size(); ++y) {
        if (changed_[y] == 0) {
            put();
            continue;
        }
        if (lines == StripLines)
            put();
        if (lines == 0)
            first = y;
        uint32_t* out = &strip_[lines * down * row];
        if (across == 1) {
            convert_line(frame.line_palette[y], &frame.pixels[y * w], out, w);
        } else {
            convert_line(frame.line_palette[y], &frame.pixels[y * w], line_.data(), w);
            for (std::size_t x = 0; x < w; ++x)
                std::fill_n(out + x * across, across, line_[x]);
        }
        for (std::size_t copy = 1; copy < down; ++copy)
            std::copy_n(out, row, out + copy * row);
        ++lines;
    }
    put();
}

}  // namespace host::web
