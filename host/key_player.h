// Types a key script into a machine: each key at the program's next idle point, arriving at the
// following hand-over and released one frame later; waits and pinned keys as the script says.
// The headless back end drives every run with it; the window can replay one for tests.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "host/key_script.h"
#include "pc/machine.h"

namespace host {

class KeyPlayer {
public:
    explicit KeyPlayer(KeyScript script);

    // The program waits for input. Returns false once the script has nothing left to type (and
    // any trailing wait has run out) while nothing more is due: no delivery, no pinned key, and
    // not `more_to_come` by the caller's own account.
    bool idle(pc::Machine& machine, bool more_to_come);
    // A hand-over: presses and releases that are due reach the machine.
    void deliver(pc::Machine& machine, uint64_t frame);

private:
    struct Delivery {
        uint64_t frame = 0;  // hand-over at which it happens
        pc::Key key;
        bool press = true;
    };

    std::deque<ScriptStep> steps_;
    std::vector<PinnedKey> pinned_;
    std::vector<Delivery> deliveries_;
    bool press_scheduled_ = false;  // a script key is on its way and not yet delivered
    uint64_t pending_wait_frames_ = 0;
    std::optional<uint64_t> exhausted_at_frame_;
};

}  // namespace host
