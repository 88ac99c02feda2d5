#include "host/trace_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/safe_file.h"
#include "host/stop_signal.h"

namespace host {

namespace {

// Large enough that the write calls cost nothing beside the run, small enough to lose little
// when the process is killed outright.
constexpr std::size_t FlushBytes = 64 * 1024;

}  // namespace

TraceFile::~TraceFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string TraceFile::open(const std::string& path)
{
    std::string why;
    fd_ = open_stream_output(path, why).release();
    if (fd_ < 0)
        return why;
    struct stat info {};
    regular_ = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    return {};
}

void TraceFile::write_line(std::string_view line)
{
    if (fd_ < 0 || !error_.empty() || dropped_)
        return;
    buffer_.append(line);
    if (buffer_.size() >= FlushBytes)
        flush();
}

void TraceFile::flush()
{
    std::size_t done = 0;
    while (done < buffer_.size() && error_.empty()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // A FIFO or terminal that is full: wait for room, but not past a request to stop,
            // which poll() returns for whatever SA_RESTART says.
            // A stop asked for meanwhile drops the rest: the run ends by the signal as asked.
            pollfd room{fd_, POLLOUT, 0};
            if (::poll(&room, 1, -1) < 0 && errno == EINTR && stop_signal_pending() != 0) {
                dropped_ = true;
                break;
            }
        } else if (n < 0 && errno != EINTR)
            error_ = std::strerror(errno);
        else if (n == 0)
            error_ = std::strerror(EIO);
    }
    if (!error_.empty() && done > 0) {
        // A block cut short ends in the middle of a line; a regular file is cut back to the last
        // whole one (a pipe or a device cannot be, and keeps what it got).
        const std::size_t last_newline = buffer_.rfind('\n', done - 1);
        const off_t whole = whole_bytes_ + static_cast<off_t>(last_newline == std::string::npos ? 0 : last_newline + 1);
        if (regular_) {
            [[maybe_unused]] const int cut = ftruncate(fd_, whole);
        }
    } else {
        whole_bytes_ += static_cast<off_t>(done);
    }
    buffer_.clear();
}

std::string TraceFile::close()
{
    if (fd_ < 0)
        return error_;
    if (error_.empty() && !dropped_ && !buffer_.empty())
        flush();
    if (::close(fd_) != 0 && error_.empty())
        error_ = std::strerror(errno);
    fd_ = -1;
    return error_;
}

}  // namespace host
