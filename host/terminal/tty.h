// The user's terminal as we found it, and the way back to it from anywhere: the normal end, exit(),
// a fatal or terminating signal, a stop (Ctrl-Z). The bytes that undo our escapes are kept ready
// in static storage, so a signal handler puts the terminal back with write() and tcsetattr()
// alone.
//
// One terminal is held at a time, by one thread.
#pragma once

#include <csignal>
#include <string_view>

namespace host::terminal::tty {

// Remembers the terminal's settings and switches it to raw input: no echo, no line editing,
// reads that return at once, Ctrl-C and Ctrl-\ delivered as bytes; Ctrl-Z still stops the job.
// False (and nothing changed) when in_fd is not a terminal.
bool take(int in_fd, int out_fd);
// Puts back what take() found: writes the restore bytes, restores the settings, drops unread
// input; the terminal is not taken again. Safe to call again, and from a signal handler.
void release();
// We hold the terminal now (not after release(), nor while stopped or in the background).
bool held();

// What release() writes, and what a resumed job writes to take the screen back after a stop.
// Both may change as the program goes on; a handler always sees a whole string.
void set_restore_bytes(std::string_view bytes);
void set_retake_bytes(std::string_view bytes);

// Handlers for the terminating and fatal signals (release, then die of the signal), Ctrl-Z
// (release, stop, and on resuming take the terminal again), SIGCONT and SIGWINCH. The previous
// handlers come back with uninstall_signal_handlers().
void install_signal_handlers();
void uninstall_signal_handlers();

// Set by the handlers, cleared by reading: the terminal changed size; the job was stopped and
// resumed (whatever the screen shows now is not ours).
bool take_resized();
bool take_resumed();
// The job is in the terminal's foreground process group, so it may read and write it.
bool in_foreground();
// After a stop in the background: takes the terminal again once the job is in the foreground.
bool retake_if_foreground();

// Blocks the handled signals while the terminal is switched between states, so that a handler
// never sees bytes written for one state and the restore string of another.
class SignalBlock {
public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t saved_{};
};

}  // namespace host::terminal::tty
