#include "host/terminal/tty.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/stop_signal.h"

namespace host::terminal::tty {

namespace {

constexpr std::size_t MaxBytes = 1024;

// How long a write to the terminal may wait for it, in ms. A blocking write would wait for ever;
// that is right while the user is only slow to read (a stalled SSH link), not once the process
// is dying or has been asked to stop, when the terminal may be frozen or gone.
constexpr int Patient = -1;
constexpr int HandlerMs = 500;  // in a signal handler, where the process may well be dying
constexpr int StoppingMs = 1000;

// A string a handler can read while the main flow replaces it: written into the spare half,
// then published by flipping one index.
struct SignalSafeBytes {
    char data[2][MaxBytes];
    volatile sig_atomic_t size[2];
    volatile sig_atomic_t active;

    void store(std::string_view bytes)
    {
        const int next = 1 - active;
        const std::size_t n = std::min(bytes.size(), MaxBytes);
        if (n > 0)
            std::memcpy(data[next], bytes.data(), n);
        size[next] = static_cast<sig_atomic_t>(n);
        active = next;
    }
};

// Signals whose default action ends the process, apart from SIGKILL, which nothing can catch,
// and SIGTERM, SIGHUP and SIGINT, which host/stop_signal turns into an orderly stop.
constexpr int EndingSignals[] = {
    SIGQUIT,   SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGXCPU, SIGXFSZ,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// Raised by the faulting instruction itself. Never blocked: a fault while its signal is blocked
// kills the process on the spot, with no handler.
constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
constexpr int StopSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int JobSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};

template <typename F>
void for_each_ending_signal(F&& f)
{
    for (const int s : EndingSignals)
        f(s);
    for (const int s : FaultSignals)
        f(s);
    // The real-time signals end the process too when nobody handles them.
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        f(s);
}

// Everything a handler here or a state switch in the main flow holds off. SIGTTOU is among them:
// while it is blocked, a write or tcsetattr() from the background goes through instead of
// stopping the process, which must never happen inside the stop handler (it would stop again
// in its own raise() after fg).
void fill_blockable(sigset_t& set)
{
    sigemptyset(&set);
    for (const int s : EndingSignals)
        sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaddset(&set, s);
    for (const int s : StopSignals)
        sigaddset(&set, s);
    for (const int s : JobSignals)
        sigaddset(&set, s);
    sigaddset(&set, SIGTTOU);
}

struct State {
    int in_fd = -1;
    int out_fd = -1;   // where output goes
    int own_out = -1;  // our non-blocking descriptor of the terminal, or -1
    termios original{};
    termios raw{};
    volatile sig_atomic_t wanted = 0;  // between take() and release()
    volatile sig_atomic_t held = 0;    // and not given back for a stop
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t resumed = 0;
    SignalSafeBytes restore{};
    SignalSafeBytes retake{};
    bool handlers = false;
    bool atexit_registered = false;
    sigset_t handler_mask{};
    bool installed[NSIG]{};
    struct sigaction previous[NSIG] {};
};

State g;

int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Writes what the terminal takes within budget_ms (no limit for Patient). A terminal that is
// gone (EIO after a hang-up) gets nothing more.
void write_all(const SignalSafeBytes& source, int budget_ms)
{
    const int i = source.active;
    const char* bytes = source.data[i];
    auto size = static_cast<std::size_t>(source.size[i]);
    const int64_t deadline = budget_ms == Patient ? 0 : monotonic_ms() + budget_ms;
    while (size > 0) {
        if (budget_ms != Patient) {
            // Even a blocking descriptor is only written once it says it can take something.
            const int64_t left = deadline - monotonic_ms();
            pollfd p{g.out_fd, POLLOUT, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0)
                return;
        }
        const ssize_t n = ::write(g.out_fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p{g.out_fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The job may use the terminal: it is in the terminal's foreground process group, or the
// terminal is not its controlling one (no job control applies then).
bool foreground()
{
    const pid_t group = tcgetpgrp(g.in_fd);
    if (group == -1)
        return errno == ENOTTY;  // not our controlling terminal; EIO: hung up
    return group == getpgrp();
}

void give_back(int budget_ms)
{
    if (!g.held)
        return;
    g.held = 0;
    write_all(g.restore, budget_ms);
    // From the background the modes and the unread input are the shell's: it put back its own
    // modes when it saw the job stop, and ours would undo them under its line editor.
    if (foreground()) {
        tcsetattr(g.in_fd, TCSANOW, &g.original);
        tcflush(g.in_fd, TCIFLUSH);
    }
}

void take_back(int budget_ms)
{
    if (!g.wanted || g.held || !foreground())
        return;
    tcsetattr(g.in_fd, TCSANOW, &g.raw);
    write_all(g.retake, budget_ms);
    g.held = 1;
    g.resumed = 1;
}

void set_handler(int sig, void (*handler)(int), struct sigaction* previous)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = g.handler_mask;
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, previous);
}

void set_default(int sig)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

void on_ending(int sig)
{
    // Put the terminal back, then die of the signal as if we had no handler (dumping core where
    // that is its default), so that the shell sees and reports it.
    release_now();
    set_default(sig);
    raise(sig);  // blocked in here; delivered as the handler returns
}

void on_stop(int)
{
    const int saved_errno = errno;
    give_back(HandlerMs);
    set_default(SIGTSTP);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);  // the job stops here, and goes on from here when continued
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    set_handler(SIGTSTP, &on_stop, nullptr);
    // Continued by bg, the terminal stays the shell's; the next fg brings a SIGCONT, and every
    // frame looks again in case a shell gives us the terminal without one.
    take_back(HandlerMs);
    errno = saved_errno;
}

void on_continue(int)
{
    if (!g.wanted)
        return;
    const int saved_errno = errno;
    if (!g.held) {
        take_back(HandlerMs);
    } else if (foreground()) {
        // Stopped by something other than Ctrl-Z (SIGSTOP, say): the shell may have set its own
        // modes meanwhile and drawn over the screen.
        tcsetattr(g.in_fd, TCSANOW, &g.raw);
        g.resumed = 1;
    } else {
        // ... and continued in the background: the terminal is the shell's until fg.
        give_back(HandlerMs);
    }
    errno = saved_errno;
}

void on_resize(int)
{
    g.resized = 1;
}

void release_at_exit()
{
    release();
}

// A descriptor of the terminal that only we use, so that it can be non-blocking without
// changing the one shared with the shell (O_NONBLOCK belongs to the open file, not the fd).
int open_own_output(int fd)
{
    char path[PATH_MAX];
    if (ttyname_r(fd, path, sizeof path) != 0)
        return -1;
    const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat a {
    }, b{};
    // The same node, not just a name that happens to match (a container's own /dev/pts, say).
    if (own >= 0 && (fstat(fd, &a) != 0 || fstat(own, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)) {
        ::close(own);
        return -1;
    }
    return own;
}

}  // namespace

bool take(int in_fd, int out_fd)
{
    termios original{};
    if (tcgetattr(in_fd, &original) != 0)
        return false;
    termios raw = original;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // Ctrl-C and Ctrl-\ are keys of the PC; Ctrl-Z (VSUSP) keeps stopping the job.
    raw.c_lflag |= ISIG;
    raw.c_cc[VINTR] = _POSIX_VDISABLE;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(in_fd, TCSANOW, &raw) != 0)
        return false;
    if (g.own_out >= 0)
        ::close(g.own_out);
    g.own_out = open_own_output(out_fd);
    g.in_fd = in_fd;
    g.out_fd = g.own_out >= 0 ? g.own_out : out_fd;
    g.original = original;
    g.raw = raw;
    g.restore.store({});
    g.retake.store({});
    g.held = 1;
    g.wanted = 1;
    if (!g.atexit_registered) {
        g.atexit_registered = true;
        std::atexit(&release_at_exit);
    }
    return true;
}

void release()
{
    SignalBlock block;
    g.wanted = 0;
    give_back(host::stop_signal_pending() ? StoppingMs : Patient);
}

void release_now()
{
    SignalBlock block;
    g.wanted = 0;
    give_back(HandlerMs);
}

bool held()
{
    return g.held != 0;
}

int output_fd()
{
    return g.out_fd;
}

void set_restore_bytes(std::string_view bytes)
{
    g.restore.store(bytes);
}

void set_retake_bytes(std::string_view bytes)
{
    g.retake.store(bytes);
}

void install_signal_handlers()
{
    if (g.handlers)
        return;
    g.handlers = true;
    fill_blockable(g.handler_mask);
    auto install = [](int sig, void (*handler)(int), bool keep_ignored) {
        struct sigaction current {};
        sigaction(sig, nullptr, &current);
        // Ignored when we were started (nohup, a shell that keeps its jobs from stopping): so be it.
        if (keep_ignored && !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN)
            return;
        set_handler(sig, handler, &g.previous[sig]);
        g.installed[sig] = true;
    };
    for_each_ending_signal([&](int sig) { install(sig, &on_ending, true); });
    install(SIGTSTP, &on_stop, true);
    install(SIGCONT, &on_continue, false);
    install(SIGWINCH, &on_resize, false);
}

void uninstall_signal_handlers()
{
    if (!g.handlers)
        return;
    g.handlers = false;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (g.installed[sig])
            sigaction(sig, &g.previous[sig], nullptr);
        g.installed[sig] = false;
    }
}

bool take_resized()
{
    if (!g.resized)
        return false;
    g.resized = 0;
    return true;
}

bool take_resumed()
{
    if (!g.resumed)
        return false;
    g.resumed = 0;
    return true;
}

bool retake_if_foreground()
{
    if (!g.held) {
        SignalBlock block;
        take_back(Patient);
    }
    return g.held != 0;
}

SignalBlock::SignalBlock(For why)
{
    sigset_t block;
    if (why == For::StateSwitch) {
        fill_blockable(block);
    } else {
        sigemptyset(&block);
        sigaddset(&block, SIGTSTP);
        sigaddset(&block, SIGTTIN);
        sigaddset(&block, SIGTTOU);
    }
    sigprocmask(SIG_BLOCK, &block, &saved_);
}

SignalBlock::~SignalBlock()
{
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace host::terminal::tty
