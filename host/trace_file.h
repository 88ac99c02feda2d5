// The file a headless run writes its DAC trace to, one JSON line per event. Lines are gathered
// and written in whole-line blocks, so the file ends at a line boundary whenever the process is
// stopped or killed between writes; when a write fails (a full disk, /dev/full) the first
// failure is kept, what was cut is taken back to the last whole line where the file allows it,
// and nothing more is written. It knows nothing of what the lines mean.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

class TraceFile {
public:
    TraceFile() = default;
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    ~TraceFile();

    // Creates or truncates the file. Empty on success, else the system's reason.
    std::string open(const std::string& path);
    bool is_open() const { return fd_ >= 0; }
    // One line, newline included.
    void write_line(std::string_view line);
    // The reason of the first failed write, empty while all went well.
    const std::string& error() const { return error_; }
    // Writes what is left and closes; returns error() as it then stands.
    std::string close();

private:
    void flush();

    int fd_ = -1;
    std::string buffer_;
    std::string error_;
    off_t whole_bytes_ = 0;  // written so far, every one in a whole line
};

}  // namespace host
