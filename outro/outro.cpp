#include "outro/outro.h"

#include "outro/colour_pass.h"
#include "pc/dos.h"

namespace outro {

namespace {

constexpr uint8_t ColourTextMode = 0x03;
constexpr uint16_t ColourTextSegment = 0xb800;
constexpr uint8_t EscMakeCode = 0x01;

}  // namespace

int run()
{
    pc::bios::set_video_mode(ColourTextMode);
    // From here to the end of the loop no handler runs: keys reach us only through port 60h,
    // and the system never acts on one (Ctrl+Break included).
    pc::disable_interrupts();
    pc::copy_to_far(ColourTextSegment, 0, logo_image, LogoImageBytes);

    // One pass per frame. Port 60h holds the last byte the controller delivered: only Esc's
    // make code ends the loop, so a press and release both between two polls go unseen.
    for (;;) {
        colour_pass();
        if (pc::inp(pc::Port::KbdData) == EscMakeCode)
            break;
    }

    pc::enable_interrupts();
    // Clears the screen and brings back the standard palette over everything the passes wrote.
    pc::bios::set_video_mode(ColourTextMode);
    pc::dos::display_string(farewell_message.data());
    pc::dos::terminate(0);
}

}  // namespace outro
