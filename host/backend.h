// A host back end: shows the emulated PC somewhere (a window, the terminal, nowhere) and feeds
// it keys. The runner opens one, runs the program on a machine attached to it (the run's outputs
// beside it, host/sink.h), then closes it.
#pragma once

#include <optional>
#include <string>

#include "pc/host.h"
#include "pc/machine.h"

namespace host {

struct ProgramInfo {
    const char* name = "";  // as typed at the prompt, and in window titles
    int (*entry)() = nullptr;
};

struct OpenError {
    int status = 0;
    std::string message;  // one line, without the program name
};

class Backend : public pc::Host {
public:
    // Called before anything is shown, and may adjust the machine. An error refuses the run with
    // nothing changed.
    virtual std::optional<OpenError> open(const ProgramInfo& program, pc::MachineConfig& config)
    {
        (void)program;
        (void)config;
        return std::nullopt;
    }
    // The program has ended (or was stopped); undo whatever open() changed. Nothing is left to
    // fail here: what can be lost is an output's.
    virtual void close(pc::Machine& machine, const pc::RunResult& result)
    {
        (void)machine;
        (void)result;
    }
    // True when the back end leaves the program's last DOS output visible itself (a terminal
    // that keeps the farewell on screen); otherwise the runner copies it to stdout.
    virtual bool shows_dos_output() const { return false; }
};

}  // namespace host
