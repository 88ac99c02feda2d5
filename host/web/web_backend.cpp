#include "host/web/web_backend.h"

#include <emscripten.h>

#include <array>
#include <string_view>

#include "host/web/web_keys.h"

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
EM_JS(void, page_draw, (const uint32_t* rgba, int width, int height, int first_line, int end_line, double number), {
    Module.page.draw(HEAPU8, rgba, width, height, first_line, end_line, number);
});
EM_JS(void, page_key_wait, (double frame), { Module.page.keyWait(frame); });
// Resolves at the page's next animation frame with 1 when the page was hidden meanwhile.
EM_ASYNC_JS(int, page_animation_frame, (), { return await Module.page.animationFrame(); });
// Resolves when a key comes, or after `ms` (once the page is visible again: then with 1).
EM_ASYNC_JS(int, page_rest, (int ms), { return await Module.page.rest(ms); });
EM_ASYNC_JS(void, page_yield, (), { await Module.page.yieldNow(); });
EM_ASYNC_JS(void, page_hold, (double frame), { await Module.page.hold(frame); });

namespace host::web {

namespace {

using Clock = std::chrono::steady_clock;

// ImageData keeps bytes in R, G, B, A order: on this little-endian machine, red in the low byte.
constexpr window::PixelLayout CanvasLayout{.red_shift = 0, .green_shift = 8, .blue_shift = 16, .fixed_bits = 0xff000000};

// An unpaced run still lets the page breathe this often, so it keeps drawing and answering.
constexpr auto UnpacedSlice = std::chrono::milliseconds(16);
// A paced run that is always behind (a slow device) still yields at least this often.
constexpr auto LongestTurn = std::chrono::milliseconds(50);
// While the program waits for a key on a screen that stands still, the page sleeps this long
// between looks (a key wakes it at once); the frames in between are run unseen when it wakes.
// Below the pacer's 250 ms, so waking never counts as falling behind.
constexpr int RestMs = 200;

enum KeyFlags : int { Down = 1, Repeat = 2, Shift = 4, Ctrl = 8, Alt = 16, Caps = 32, Num = 64, ReleaseAll = 256 };

}  // namespace

WebBackend::WebBackend(WebRun run) : run_(std::move(run)), last_yield_(Clock::now())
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
    if (script_)
        script_typing_ = script_->idle(machine, false);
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
    // Animation frames cost the page a good part of a per cent of a core each second even with
    // nothing to draw, so a program that waits on a still screen gets none.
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
        page_hold(static_cast<double>(frame.number));
    }
    if (run_.unpaced) {
        if (Clock::now() - last_yield_ >= UnpacedSlice) {
            present(frame);
            page_yield();
            last_yield_ = Clock::now();
        }
    } else {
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
    const std::size_t size = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    if (rgba_.size() != size) {
        rgba_.assign(size, 0);
        tracker_.reset();
    }
    // Only the lines that look different are converted and put on the canvas; an unchanged
    // frame still tells the page its number.
    int first = 0, end = 0;
    screen_moved_ = tracker_.update(frame, CanvasLayout, changed_) != 0;
    if (screen_moved_) {
        // The canvas holds the frame at its own size, so each changed line is converted in
        // place; the window's scaler would widen it into a row and copy that.
        const auto w = static_cast<std::size_t>(frame.width);
        for (std::size_t y = 0; y < changed_.size(); ++y) {
            if (changed_[y] == 0)
                continue;
            if (end == 0)
                first = static_cast<int>(y);
            end = static_cast<int>(y) + 1;
            const pc::Palette16& palette = frame.line_palette[y];
            std::array<uint32_t, 16> lut{};
            for (std::size_t i = 0; i < 16; ++i)
                lut[i] = CanvasLayout.fixed_bits | uint32_t{pc::to_8bit(palette[i].r)}
                         | uint32_t{pc::to_8bit(palette[i].g)} << 8 | uint32_t{pc::to_8bit(palette[i].b)} << 16;
            const uint8_t* src = &frame.pixels[y * w];
            uint32_t* dst = &rgba_[y * w];
            for (std::size_t x = 0; x < w; ++x)
                dst[x] = lut[src[x] & 0x0f];
        }
    }
    page_draw(rgba_.data(), frame.width, frame.height, first, end, static_cast<double>(frame.number));
}

}  // namespace host::web
