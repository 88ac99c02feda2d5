#include "host/window/key_feed.h"

namespace host::window {

void KeyFeed::press(int physical, const pc::Key& key, bool repeat)
{
    // A repeat behind keys not yet handed over adds nothing but lag: the key is still going down.
    if ((repeat || held_.contains(physical)) && !pending_.empty())
        return;
    held_[physical] = key;
    pending_.push_back({key, true});
}

void KeyFeed::release(int physical)
{
    const auto it = held_.find(physical);
    if (it == held_.end())
        return;
    pending_.push_back({it->second, false});
    held_.erase(it);
}

void KeyFeed::release_all()
{
    for (const auto& [physical, key] : held_)
        pending_.push_back({key, false});
    held_.clear();
}

void KeyFeed::deliver(pc::Machine& machine)
{
    if (pending_.empty())
        return;
    const Transition t = pending_.front();
    pending_.pop_front();
    if (t.press)
        machine.key_press(t.key);
    else
        machine.key_release(t.key);
}

}  // namespace host::window
