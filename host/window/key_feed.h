// Keys on their way from the window to the machine, handed over at frame boundaries.
//
// The keyboard controller holds a single byte for port 60h, and a program polling it once a
// frame with interrupts off sees only the byte that stood last. So one key transition is
// handed over per frame: a tap shorter than a frame still shows its make code for a whole
// frame before the break code follows, and two keys struck together arrive one after the
// other, as a real keyboard sends them. Holding a key repeats its press without releases, the
// way typematic repeat does.
#pragma once

#include <deque>
#include <map>

#include "pc/keyboard.h"
#include "pc/machine.h"

namespace host::window {

class KeyFeed {
public:
    // `physical` names the key on the host (its scancode); a release sends the codes the key was
    // pressed with, whatever the modifiers are by then.
    void press(int physical, const pc::Key& key, bool repeat);
    void release(int physical);
    // The window lost the keyboard: every key held comes up.
    void release_all();
    // At a frame hand-over: the next transition, if any.
    void deliver(pc::Machine& machine);

    bool idle() const { return pending_.empty(); }

private:
    struct Transition {
        pc::Key key;
        bool press = true;
    };
    std::deque<Transition> pending_;
    std::map<int, pc::Key> held_;
};

}  // namespace host::window
