// INT 21h, DOS, as far as the programs here need it: writing to standard output (handle
// output, the console driver interpreting ANSI colour sequences), display-string up to '$', and
// terminate with a return code, which unwinds the program to Machine::run.
//
// Not modelled: files and other handles, standard input, memory management, and looking for the
// break key on output.
#include "pc/machine.h"

namespace pc {

void Machine::console_output(uint8_t byte)
{
    sync_display();
    ansi_.write(byte, *this);
    advance(BiosCallNs);
}

void Machine::dos_write(const uint8_t* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        console_output(bytes[i]);
}

void Machine::dos_display_string(const char* text)
{
    for (; *text != '$'; ++text) {
        display_output_.push_back(*text);
        console_output(static_cast<uint8_t>(*text));
    }
}

void Machine::dos_terminate(uint8_t code)
{
    throw Terminated{code};
}

}  // namespace pc
