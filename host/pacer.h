// Keeps the emulated clock in step with the wall clock: a real-time host sleeps until each frame
// is due. The machine's rate is exact (70.087 or 59.94 Hz); when the host falls far behind (a
// suspended process, a slow terminal) it starts counting again from now instead of racing.
#pragma once

#include <chrono>
#include <cstdint>

namespace host {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    // Sleeps until the virtual moment `virtual_ns` is due; returns how late we already were
    // (zero when we slept).
    std::chrono::nanoseconds wait_until(int64_t virtual_ns);
    // How late the virtual moment is by the wall clock now: negative while it is still ahead.
    // For a host that cannot sleep where it stands (a browser waits for its next animation
    // frame instead); it starts counting again the same way wait_until does.
    std::chrono::nanoseconds lateness(int64_t virtual_ns);
    void rebase() { started_ = false; }

private:
    bool started_ = false;
    Clock::time_point wall_origin_{};
    int64_t virtual_origin_ns_ = 0;
};

}  // namespace host
