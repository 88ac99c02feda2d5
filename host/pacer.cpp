/*
 * Ties virtual time to the wall clock by a pair of origins taken on the first call, so sleep
 * errors do not add up from frame to frame.
 */
#include "host/pacer.h"

#include <thread>

namespace host {

std::chrono::nanoseconds FramePacer::lateness(int64_t virtual_ns)
{
    constexpr auto MaxLag = std::chrono::milliseconds(250);
    const auto now = Clock::now();
    if (!started_) {
        started_ = true;
        wall_origin_ = now;
        virtual_origin_ns_ = virtual_ns;
        return std::chrono::nanoseconds{0};
    }
    const auto due = wall_origin_ + std::chrono::nanoseconds(virtual_ns - virtual_origin_ns_);
    const auto late = std::chrono::duration_cast<std::chrono::nanoseconds>(now - due);
    // The full lag is still returned: at 300 ms late the caller gets 300 ms, and a frame 16 ms
    // further on is due 16 ms from now.
    if (late > MaxLag) {
        wall_origin_ = now;
        virtual_origin_ns_ = virtual_ns;
    }
    return late;
}

std::chrono::nanoseconds FramePacer::wait_until(int64_t virtual_ns)
{
    const auto late = lateness(virtual_ns);
    if (late < std::chrono::nanoseconds{0}) {
        std::this_thread::sleep_for(-late);
        return std::chrono::nanoseconds{0};
    }
    return late;
}

}  // namespace host
