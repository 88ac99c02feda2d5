#include "host/key_feed.h"

#include <algorithm>

namespace host {

void KeyFeed::press(int physical, const pc::Key& key, bool repeat)
{
    const auto it = held_.find(physical);
    const bool down = it != held_.end() && !it->second.lost;
    // A repeat behind keys not yet handed over adds nothing but lag: the key is still going down.
    if ((repeat || it != held_.end()) && !pending_.empty())
        return;
    held_[physical] = {key, false};
    push({physical, key, down ? Kind::Repeat : Kind::Press});
}

void KeyFeed::release(int physical)
{
    const auto it = held_.find(physical);
    if (it == held_.end())
        return;
    if (!it->second.lost)
        push({physical, it->second.key, Kind::Release});
    held_.erase(it);
}

void KeyFeed::release_all()
{
    while (!held_.empty())
        release(held_.begin()->first);
}

void KeyFeed::push(const Transition& t)
{
    pending_.push_back(t);
    while (pending_.size() > Capacity) {
        const auto oldest = std::find_if(pending_.begin(), pending_.end(),
                                         [](const Transition& p) { return p.kind != Kind::Release; });
        if (oldest == pending_.end())
            return;  // only releases wait: each is owed to a key the machine holds down
        if (oldest->kind == Kind::Repeat) {
            pending_.erase(oldest);
            continue;
        }
        // A lost press takes its release along; if that has not come yet, it is not to reach
        // the machine either.
        const int physical = oldest->physical;
        auto p = std::find_if(pending_.erase(oldest), pending_.end(),
                              [physical](const Transition& r) { return r.physical == physical; });
        if (p != pending_.end())
            pending_.erase(p);
        else if (const auto held = held_.find(physical); held != held_.end())
            held->second.lost = true;
    }
}

void KeyFeed::deliver(pc::Machine& machine)
{
    if (pending_.empty())
        return;
    const Transition t = pending_.front();
    pending_.pop_front();
    if (t.kind == Kind::Release)
        machine.key_release(t.key);
    else
        machine.key_press(t.key);
}

}  // namespace host
