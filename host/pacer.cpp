#include "host/pacer.h"

#include <thread>

namespace host {

std::chrono::nanoseconds FramePacer::wait_until(int64_t virtual_ns)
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
    if (now < due) {
        std::this_thread::sleep_until(due);
        return std::chrono::nanoseconds{0};
    }
    const auto late = std::chrono::duration_cast<std::chrono::nanoseconds>(now - due);
    if (late > MaxLag) {
        wall_origin_ = now;
        virtual_origin_ns_ = virtual_ns;
    }
    return late;
}

}  // namespace host
