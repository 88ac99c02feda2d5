// INT 16h, the keyboard BIOS: reading a key (waiting for one) and looking at the next one
// without taking it. Both look for the break key first, as DOS does whenever a program asks for
// input. Keys reach the queue only at frame boundaries, so a wait lets whole frames pass.
//
// Not modelled: the extended-keyboard functions (10h-12h), shift states, the typematic rate and
// stuffing keys into the queue.
#include "pc/machine.h"

namespace pc {

void Machine::check_break_keys()
{
    // DOS looks for the break key whenever a program asks for input; the program ends on the
    // spot, with none of its own closing steps.
    const auto head = keyboard_.peek();
    if (keyboard_.break_flag() || (head && *head == CtrlCWord)) {
        keyboard_.clear_break_flag();
        keyboard_.pop();
        throw Terminated{BreakStatus};
    }
}

uint16_t Machine::bios_read_key()
{
    empty_peeks_ = 0;
    for (;;) {
        check_break_keys();
        if (const auto word = keyboard_.pop()) {
            ++keys_taken_;
            advance(BiosCallNs);
            return *word;
        }
        host_.idle(*this, IdleKind::KeyRead);
        wait_for_next_frame();
    }
}

std::optional<uint16_t> Machine::bios_peek_key()
{
    check_break_keys();
    const auto word = keyboard_.peek();
    if (word) {
        empty_peeks_ = 0;
        advance(BiosCallNs);
        return word;
    }
    // A program that peeks again without reading is polling for a key. Keys only arrive at
    // frame boundaries, so nothing it could see changes before the next one.
    if (++empty_peeks_ >= 2) {
        host_.idle(*this, IdleKind::KeyPoll);
        wait_for_next_frame();
    } else {
        advance(BiosCallNs);
    }
    return std::nullopt;
}

}  // namespace pc
