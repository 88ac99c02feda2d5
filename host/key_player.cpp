/*
 * idle() turns script steps into dated presses, one outstanding at a time, and deliver() hands
 * over what is due and queues each release for the next frame. They share press_scheduled_: idle()
 * sets it and takes no further step until deliver() clears it.
 */
#include "host/key_player.h"

#include <algorithm>

namespace host {

KeyPlayer::KeyPlayer(KeyScript script)
    : steps_(script.steps.begin(), script.steps.end()),
      pinned_(std::move(script.pinned))
{
}

bool KeyPlayer::idle(pc::Machine& machine, bool more_to_come)
{
    if (press_scheduled_)
        return true;
    while (!steps_.empty()) {
        const ScriptStep& step = steps_.front();
        if (step.wait_frames > 0) {
            // Waits in a row add up: 10 and 5 before a key, met at frame 100, date its press 115.
            pending_wait_frames_ += step.wait_frames;
            steps_.pop_front();
            continue;
        }
        deliveries_.push_back({machine.frame_number() + pending_wait_frames_, step.key.key, true});
        steps_.pop_front();
        pending_wait_frames_ = 0;
        press_scheduled_ = true;
        return true;
    }

    // Nothing left to type. A trailing wait still runs its course.
    const uint64_t frame = machine.frame_number();
    // Set once, so later idle points do not push the end along.
    if (!exhausted_at_frame_)
        exhausted_at_frame_ = frame + pending_wait_frames_;
    if (frame < *exhausted_at_frame_)
        return true;
    return more_to_come || !deliveries_.empty()
           || std::any_of(pinned_.begin(), pinned_.end(), [frame](const PinnedKey& p) { return p.frame >= frame; });
}

void KeyPlayer::deliver(pc::Machine& machine, uint64_t frame)
{
    // Collected first, because the loop over due appends releases to deliveries_.
    std::vector<Delivery> due;
    for (auto it = deliveries_.begin(); it != deliveries_.end();) {
        if (it->frame <= frame) {
            due.push_back(*it);
            it = deliveries_.erase(it);
        } else {
            ++it;
        }
    }
    for (const PinnedKey& p : pinned_)
        if (p.frame == frame)
            due.push_back({frame, p.key.key, true});
    for (const Delivery& d : due) {
        if (d.press) {
            machine.key_press(d.key);
            deliveries_.push_back({frame + 1, d.key, false});
        } else {
            machine.key_release(d.key);
        }
    }
    // Recomputed from the queue, since a pinned press must not clear the flag of a script key
    // still waiting.
    if (std::any_of(due.begin(), due.end(), [](const Delivery& d) { return d.press; }))
        press_scheduled_ = std::any_of(deliveries_.begin(), deliveries_.end(), [](const Delivery& d) { return d.press; });
}

}  // namespace host
