// Starting and stopping other processes for the tests and benchmarks that drive the programs
// from outside: a program with its streams redirected, and a virtual X server.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

std::optional<std::string> find_in_path(const std::string& name);

using Environment = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

// Starts a program with stdin on /dev/null and stdout and stderr in the files named (an empty
// name: /dev/null); `err_pipe` receives the read end of a pipe on its stderr instead.
pid_t spawn(const std::vector<std::string>& argv, const Environment& env, const std::string& out_path,
            const std::string& err_path, int* err_pipe = nullptr);
// The exit status, or 128 + the signal that ended it; -1 when it cannot be waited for.
int wait_status(pid_t pid);
// The same for a run that must end by itself: one still running after `limit_s` seconds is
// killed and counts as -2, so a run that hangs fails its test instead of stalling the suite.
int wait_status_within(pid_t pid, int limit_s);

// A virtual X server (1280x1024x24 unless asked otherwise) on a display number of its own
// choosing (-displayfd): it names the number once it accepts clients. Stopped when this goes.
class Xvfb {
public:
    Xvfb() = default;
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb();
    // `screen`: WxHxDEPTH.
    bool start(const std::string& screen = "1280x1024x24");
    const std::string& display() const { return display_; }
    // Ends the server at once (SIGKILL), as a crash would. Its display number stays taken until
    // this object goes: a server another test starts meanwhile would otherwise take the number
    // over, and a program looking for the dead one would find that one.
    void kill_now();

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string held_lock_;
};

}  // namespace testing_support
