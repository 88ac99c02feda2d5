#include "host/terminal/tty.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host::terminal::tty {

namespace {

constexpr std::size_t MaxBytes = 1024;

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

constexpr int TerminatingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ};
constexpr int OtherSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};

struct State {
    int in_fd = -1;
    int out_fd = -1;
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
    struct sigaction previous[64]{};
};

State g;

void write_all(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // the terminal is gone; nothing more to do for it
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

void give_back()
{
    if (!g.held)
        return;
    g.held = 0;
    const int i = g.restore.active;
    write_all(g.out_fd, g.restore.data[i], static_cast<std::size_t>(g.restore.size[i]));
    tcsetattr(g.in_fd, TCSANOW, &g.original);
    tcflush(g.in_fd, TCIFLUSH);
}

bool foreground()
{
    const pid_t group = tcgetpgrp(g.in_fd);
    return group != -1 && group == getpgrp();
}

void take_back()
{
    if (!g.wanted || g.held || !foreground())
        return;
    tcsetattr(g.in_fd, TCSANOW, &g.raw);
    const int i = g.retake.active;
    write_all(g.out_fd, g.retake.data[i], static_cast<std::size_t>(g.retake.size[i]));
    g.held = 1;
    g.resumed = 1;
}

void set_handler(int sig, void (*handler)(int), struct sigaction* previous)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int s : TerminatingSignals)
        sigaddset(&action.sa_mask, s);
    for (int s : OtherSignals)
        sigaddset(&action.sa_mask, s);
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

void on_terminate(int sig)
{
    // Put the terminal back, then die of the signal as if we had no handler, so that the shell
    // sees (and reports) the signal.
    release();
    set_default(sig);
    raise(sig);  // blocked in here; delivered as the handler returns
}

void on_stop(int)
{
    const int saved_errno = errno;
    give_back();
    set_default(SIGTSTP);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);  // the job stops here, and goes on from here when continued
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    set_handler(SIGTSTP, &on_stop, nullptr);
    take_back();
    errno = saved_errno;
}

void on_continue(int)
{
    const int saved_errno = errno;
    if (g.wanted && g.held && foreground()) {
        // Stopped by something other than Ctrl-Z: the shell may have set its own modes meanwhile
        // and drawn over the screen.
        tcsetattr(g.in_fd, TCSANOW, &g.raw);
        g.resumed = 1;
    } else {
        take_back();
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

}  // namespace

bool take(int in_fd, int out_fd)
{
    termios original{};
    if (tcgetattr(in_fd, &original) != 0)
        return false;
    g.in_fd = in_fd;
    g.out_fd = out_fd;
    g.original = original;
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
    g.raw = raw;
    if (tcsetattr(in_fd, TCSANOW, &raw) != 0)
        return false;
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
    g.wanted = 0;
    give_back();
}

bool held()
{
    return g.held != 0;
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
    for (int s : TerminatingSignals)
        set_handler(s, &on_terminate, &g.previous[s]);
    for (int s : FatalSignals)
        set_handler(s, &on_terminate, &g.previous[s]);
    set_handler(SIGTSTP, &on_stop, &g.previous[SIGTSTP]);
    set_handler(SIGCONT, &on_continue, &g.previous[SIGCONT]);
    set_handler(SIGWINCH, &on_resize, &g.previous[SIGWINCH]);
}

void uninstall_signal_handlers()
{
    if (!g.handlers)
        return;
    g.handlers = false;
    for (int s : TerminatingSignals)
        sigaction(s, &g.previous[s], nullptr);
    for (int s : FatalSignals)
        sigaction(s, &g.previous[s], nullptr);
    for (int s : OtherSignals)
        sigaction(s, &g.previous[s], nullptr);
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

bool in_foreground()
{
    return g.in_fd >= 0 && foreground();
}

bool retake_if_foreground()
{
    if (!g.held) {
        SignalBlock block;
        take_back();
    }
    return g.held != 0;
}

SignalBlock::SignalBlock()
{
    sigset_t block;
    sigemptyset(&block);
    for (int s : TerminatingSignals)
        sigaddset(&block, s);
    for (int s : OtherSignals)
        sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, &saved_);
}

SignalBlock::~SignalBlock()
{
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace host::terminal::tty
