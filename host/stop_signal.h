// Polite requests to stop (SIGTERM, SIGHUP, SIGINT): the handler only notes the signal, and the
// back end ends the run at its next frame hand-over or key wait by throwing pc::HostStop, so that
// ordinary code finishes what the run was writing (captures, traces, recordings) and gives the
// terminal back. The runner then ends the process by that same signal, as the shell expects.
// A second request while the first is still pending ends the process at once, unless it comes
// within half a second of the first (one request sent to the process and then to its group).
#pragma once

namespace pc {
struct HostStop;
}

namespace host {

// Installs the handlers (once; later calls do nothing). A signal ignored at start stays ignored.
// In a raw terminal Ctrl-C is a key, not SIGINT, so the PC's break key still works there.
void install_stop_signals();
// The signal that asked us to stop, or 0.
int stop_signal_pending();
// Throws pc::HostStop{128 + signal} when a stop was asked for; back ends call it from
// frame_done() and idle().
void throw_if_stop_requested();
// Called from the handler (so async-signal-safe only) just before a second request kills the
// process, e.g. to put the terminal back; nullptr for none.
void set_stop_emergency_hook(void (*hook)());
// Writes into a pipe whose reader left fail with EPIPE instead of ending the process by SIGPIPE,
// so that the output lost is reported like a full disk's. By a handler that does nothing rather
// than SIG_IGN, which the terminal back end would take for the user's wish and keep: there it
// still puts the terminal back and ends by the signal. Ignored at start, it stays ignored.
void take_broken_pipes_as_errors();
// Dies of `sig` with its default action (the process's last step after a polite stop).
[[noreturn]] void end_by_signal(int sig);

}  // namespace host
