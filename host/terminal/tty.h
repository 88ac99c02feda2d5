// The user's terminal as we found it, and the way back to it from anywhere: the normal end, exit(),
// a fatal or terminating signal, a stop (Ctrl-Z). The bytes that undo our escapes are kept ready
// in static storage, so a signal handler puts the terminal back with write() and tcsetattr()
// alone.
//
// Job control: a stopped job may be continued in the background, and a job started from a script
// shares its process group with the script, so the shell can take the terminal back before our
// own stop handler has run. The terminal's modes and input are only touched while we are in its
// foreground process group; the bytes that undo our screen are written regardless (with SIGTTOU
// held off, so writing them never stops us), since the shell knows nothing of them.
//
// SIGTERM, SIGHUP and SIGINT are not handled here: host/stop_signal ends the run at the next
// frame and release() then runs in the ordinary way. One terminal is held at a time, by one
// thread.
#pragma once

#include <csignal>
#include <cstdint>
#include <string_view>

namespace host::terminal::tty {

// Remembers the terminal's settings and switches it to raw input: no echo, no line editing,
// reads that return at once, Ctrl-C and Ctrl-\ delivered as bytes; Ctrl-Z still stops the job.
// False (and nothing changed) when in_fd is not a terminal.
bool take(int in_fd, int out_fd);
// Puts back what take() found: writes the restore bytes, restores the settings, drops unread
// input; the terminal is not taken again. Safe to call again. Waits for a slow terminal to take
// the bytes, except once a stop has been asked for (host/stop_signal.h): a terminal that was hung
// up or stopped reading then gets a second at most.
void release();
// release() for a signal handler or a process about to die: waits for the terminal at most
// half a second.
void release_now();
// We hold the terminal now (not after release(), nor while stopped or in the background).
bool held();
// Where output goes: the terminal through a non-blocking descriptor of our own where one could be
// opened (the shell's descriptor stays as it was), else take()'s out_fd.
int output_fd();

// What release() writes, and what a resumed job writes to take the screen back after a stop.
// Both may change as the program goes on; a handler always sees a whole string.
void set_restore_bytes(std::string_view bytes);
void set_retake_bytes(std::string_view bytes);

// Handlers for every other signal whose default action ends the process (release, then die of
// the signal), Ctrl-Z (release, stop, and on resuming in the foreground take the terminal
// again), SIGCONT and SIGWINCH. A signal ignored when they are installed stays ignored. The
// previous handlers come back with uninstall_signal_handlers().
void install_signal_handlers();
void uninstall_signal_handlers();

// Set by the handlers, cleared by reading: the terminal changed size; the job was stopped and
// resumed (whatever the screen shows now is not ours).
bool take_resized();
bool take_resumed();
// After a stop and a continue in the background: takes the terminal again once the job is in
// the foreground.
bool retake_if_foreground();

// Holds signals off for a while; what it holds depends on why.
class SignalBlock {
public:
    enum class For : uint8_t {
        // Switching the terminal between states: every handled signal (and SIGTTOU), so that a
        // handler never sees bytes written for one state and the restore string of another.
        StateSwitch,
        // Reading or writing the terminal after checking that we hold it: the stops of job
        // control (all but SIGSTOP). Ctrl-Z waits until the section is done. Run from a script,
        // the job may also lose the terminal at any moment without a stop of its own (the shell
        // stops the script and takes the terminal back at once); with SIGTTIN and SIGTTOU held
        // off, a read from the background then fails and a write goes through instead of
        // stopping the job, and the Ctrl-Z on its way gives the terminal back as the section ends.
        TerminalIo,
    };
    explicit SignalBlock(For why = For::StateSwitch);
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t saved_{};
};

}  // namespace host::terminal::tty
