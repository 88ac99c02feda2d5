/*
 * Programs are started by fork and exec, and whatever the new program should see (environment,
 * streams) is set up in the child between the two calls, so the test process keeps its own. A pid
 * from spawn goes to one of the two wait functions, which reap it and turn its end into one
 * number. Xvfb keeps its own pid: start learns the display number through a pipe, and kill_now or
 * the destructor ends and reaps the server. A pid_ above 0 means a server to reap, a non-empty
 * held_lock_ a lock file to remove.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace testing_support {

std::optional<std::string> find_in_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    // Empty entries are skipped, so they never stand for the current directory. With PATH=/a:/b,
    // /a/name is tried before /b/name.
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return std::nullopt;
}

pid_t spawn(const std::vector<std::string>& argv, const Environment& env, const std::string& out_path,
            const std::string& err_path, int* err_pipe)
{
    int fds[2] = {-1, -1};
    if (err_pipe && pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        auto output = [](const std::string& path) {
            return path.empty() ? open("/dev/null", O_WRONLY) : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        };
        const int in = open("/dev/null", O_RDONLY);
        const int out = output(out_path);
        const int err = err_pipe ? fds[1] : output(err_path);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (err_pipe)
            close(fds[0]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execv needs the null at the end, and it takes args[0] as a path without searching PATH.
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the test process, which would otherwise run and be written twice.
        _exit(127);
    }
    if (err_pipe) {
        // While the parent held this end open, a reader of the pipe would never see end of file,
        // even after the child had ended.
        close(fds[1]);
        *err_pipe = fds[0];
    }
    return pid;
}

int wait_status(pid_t pid)
{
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid)
        return -1;
    // A program ended by SIGKILL (9) gives 137, as a shell would report it.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

int wait_status_within(pid_t pid, int limit_s)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    int raw = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid)
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        // With WNOHANG, 0 means still running; anything else but the pid is an error.
        if (done != 0)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The killed child still has to be reaped, or it would stay behind as a zombie.
            waitpid(pid, nullptr, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool Xvfb::start(const std::string& screen)
{
    const auto binary = find_in_path("Xvfb");
    if (!binary)
        return false;
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        // -noreset: an X server resets when its last client leaves, and its keymap goes back to
        // the default with it; a desktop always has a client, so a setting made before a
        // program starts (setxkbmap) lasts there, and it does here only this way.
        execl(binary->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this copy closed, a server that dies before naming its display ends the read loop below
    // instead of leaving it waiting.
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(fds[0]);
    if (number.empty())
        return false;
    // The server writes, say, "99" and a line feed, which makes the display ":99". On the failure
    // just above pid_ stays set, so the destructor still reaps the child.
    display_ = ":" + number;
    return true;
}

void Xvfb::kill_now()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // The server's lock file is left behind naming a dead process, which a starting server
        // takes as free: naming this live one instead holds the number.
        held_lock_ = "/tmp/.X" + display_.substr(1) + "-lock";
        // Without O_CREAT only a lock file that is already there is rewritten, and O_NOFOLLOW
        // refuses a symbolic link in its place.
        const int fd = open(held_lock_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            char pid[16];
            const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
            const bool held = write(fd, pid, static_cast<size_t>(length)) == length;
            close(fd);
            if (!held) {
                unlink(held_lock_.c_str());
                held_lock_.clear();
            }
        } else {
            held_lock_.clear();
        }
    }
    pid_ = -1;
}

Xvfb::~Xvfb()
{
    // SIGTERM lets the server shut down in its own way. After kill_now pid_ is -1, so only the
    // lock file is left to remove.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!held_lock_.empty())
        unlink(held_lock_.c_str());
}

}  // namespace testing_support
