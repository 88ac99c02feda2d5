// Keys on their way from a host's keyboard (the window's, the web page's) to the machine,
// handed over at frame boundaries.
//
// The keyboard controller holds a single byte for port 60h, and a program polling it once a
// frame with interrupts off sees only the byte that stood last. So one key transition is
// handed over per frame: a tap shorter than a frame still shows its make code for a whole
// frame before the break code follows, and two keys struck together arrive one after the
// other, as a real keyboard sends them. Holding a key repeats its press without releases, the
// way typematic repeat does.
//
// What waits is bounded, as a keyboard's own buffer is: beyond Capacity transitions the oldest
// waiting press is lost (with its release, if that waits too), so a burst of typing costs
// keystrokes, never lag, and the newest key (Esc, say) is in within Capacity frames. Releases
// of keys the machine has seen go down are never lost, so no key stays down in the machine.
// Not modelled: the overrun code a real keyboard sends when its buffer fills.
#pragma once

#include <cstddef>
#include <deque>
#include <map>

#include "pc/keyboard.h"
#include "pc/machine.h"

namespace host {

class KeyFeed {
public:
    static constexpr std::size_t Capacity = 8;

    // `physical` names the key on the host (its scancode); a release sends the codes the key was
    // pressed with, whatever the modifiers are by then.
    void press(int physical, const pc::Key& key, bool repeat);
    void release(int physical);
    // The window lost the keyboard: every key held comes up.
    void release_all();
    // At a frame hand-over: the next transition, if any.
    void deliver(pc::Machine& machine);

    bool idle() const { return pending_.empty(); }
    std::size_t waiting() const { return pending_.size(); }

private:
    enum class Kind { Press, Repeat, Release };
    struct Transition {
        int physical = 0;
        pc::Key key;
        Kind kind = Kind::Press;
    };
    struct Held {
        pc::Key key;
        bool lost = false;  // its press was dropped: the machine never saw it go down
    };
    void push(const Transition& t);

    std::deque<Transition> pending_;
    std::map<int, Held> held_;
};

}  // namespace host
