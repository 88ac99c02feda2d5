#include "host/stop_signal.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/host.h"

namespace host {

namespace {

constexpr int StopSignals[] = {SIGTERM, SIGHUP, SIGINT};

// `timeout` and shells closing a session signal the process and then its whole group, so one
// request often arrives twice within microseconds; only a repeat after this long means the run
// is not reaching a frame boundary.
constexpr int64_t RepeatGraceNs = 500'000'000;

std::atomic<int> pending{0};
std::atomic<int64_t> pending_since_ns{0};
std::atomic<void (*)()> emergency_hook{nullptr};
bool installed = false;

int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void on_stop_signal(int sig)
{
    int expected = 0;
    if (pending.compare_exchange_strong(expected, sig)) {
        pending_since_ns.store(monotonic_ns());
        return;
    }
    if (monotonic_ns() - pending_since_ns.load() < RepeatGraceNs)
        return;
    // Asked again: whatever the run is doing, it is not reaching a frame boundary.
    if (auto* hook = emergency_hook.load())
        hook();
    signal(sig, SIG_DFL);
    raise(sig);
}

const char* signal_name(int sig)
{
    switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "a signal";
    }
}

}  // namespace

void install_stop_signals()
{
    if (installed)
        return;
    installed = true;
    for (const int sig : StopSignals) {
        struct sigaction action {};
        action.sa_handler = &on_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        struct sigaction previous {};
        sigaction(sig, nullptr, &previous);
        // A signal ignored when we were started (nohup, a background job's SIGINT) stays ignored.
        if (previous.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
}

int stop_signal_pending()
{
    return pending.load();
}

void throw_if_stop_requested()
{
    if (const int sig = pending.load())
        throw pc::HostStop{128 + sig, std::string("stopped by ") + signal_name(sig)};
}

void set_stop_emergency_hook(void (*hook)())
{
    emergency_hook.store(hook);
}

void end_by_signal(int sig)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    std::_Exit(128 + sig);
}

void take_broken_pipes_as_errors()
{
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
        return;
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace host
