// The file a headless run writes its DAC trace to, one JSON line per event. Lines are gathered
// and written in whole-line blocks, so the file ends at a line boundary whenever the process is
// stopped or killed between writes; when a write fails (a full disk, /dev/full) the first
// failure is kept, what was cut is taken back to the last whole line where the file allows it,
// and nothing more is written. It knows nothing of what the lines mean.
//
// The file is made new (see safe_file.h) and takes its name as it is opened, so that it can be
// followed while it grows and what a killed run wrote is there, in whole lines. A FIFO or device
// named is written as it is; one whose reader does not keep up is waited for in a way a stop
// signal ends at once (dropping the rest).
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

    // Creates the file anew (or opens the FIFO or device). Empty on success, else the reason.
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
    bool regular_ = false;
    bool dropped_ = false;  // stopped while its reader did not read: nothing more is written
    std::string buffer_;
    std::string error_;
    off_t whole_bytes_ = 0;  // written so far, every one in a whole line
};

}  // namespace host
