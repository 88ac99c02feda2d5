// What the machine tells whoever shows it. A host is handed every finished frame at the vertical
// retrace and feeds keys in then, so keys always arrive on a frame boundary.
#pragma once

#include <cstdint>
#include <string>

#include "pc/colour.h"
#include "pc/frame.h"

namespace pc {

class Machine;

enum class IdleKind : uint8_t {
    KeyRead,   // INT 16h read with the queue empty
    KeyPoll,   // INT 16h peek that found the queue empty twice in a row
    PortPoll,  // a read of port 60h
};

class Host {
public:
    virtual ~Host() = default;
    // The frame that just finished; a real-time host sleeps here until it is due, presents it
    // and passes pending input to machine.key_press / key_release.
    virtual void frame_done(Machine& machine, const Frame& frame) = 0;
    // The program is waiting for input; it will keep waiting at least to the next frame.
    virtual void idle(Machine& /*machine*/, IdleKind /*kind*/) {}
    // A DAC register took a new colour (its blue arrived), by port or by BIOS call.
    virtual void dac_committed(uint64_t /*frame*/, uint32_t /*line*/, uint8_t /*index*/, Rgb6 /*colour*/) {}
    virtual void mode_set(uint64_t /*frame*/, uint8_t /*mode*/) {}
};

// Thrown by a host to end a run from inside one of its callbacks (a window closed, a frame
// limit reached). It unwinds the program the same way DOS terminate does.
struct HostStop {
    int status = 0;
    std::string reason;
};

}  // namespace pc
