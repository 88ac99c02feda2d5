/*
 * Turns screen frames into the lines of an asciicast file and writes them so that the file can be
 * played before it is finished. CastWriter::frame() hands each frame to CastEncoder, which renders
 * it as terminal output and wraps that as a JSON event; the events gather in pending_ and go out
 * in pieces. The header sits in a fixed block at the start and is rewritten in place as the
 * largest screen grows. start() comes first, since it makes the encoder the others use, and an
 * error from frame() or finish() leaves the file for remove() to settle.
 */
#include "host/cast/cast_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/arguments.h"

namespace host::cast {

namespace {

// Room kept for the header at the start of the file, so it can be written again in place as the
// screen grows; blanks fill what it does not need (JSON allows them after the object).
constexpr std::size_t HeaderRoom = 256;
// Event lines are written out in pieces of about this size.
constexpr std::size_t FlushBytes = 64 * 1024;

}  // namespace

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20 || u == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string cast_header(int width, int height, int64_t unix_time, std::string_view title)
{
    return "{\"version\": 2, \"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height)
           + ", \"timestamp\": " + std::to_string(unix_time) + ", \"title\": " + json_string(title)
           + ", \"env\": {\"TERM\": \"xterm-256color\"}}\n";
}

CastEncoder::CastEncoder(terminal::ColourDepth depth)
    : depth_(depth)
{
    // A player draws each event whole; the synchronized-update brackets would only add bytes.
    writer_.set_synchronized(false);
}

// The largest size is raised before the rendering, so a frame that yields no event can still
// enlarge the screen the header names at the end.
std::string CastEncoder::event(int64_t time_ns, const pc::Frame& frame)
{
    width_ = std::max(width_, frame.cols);
    height_ = std::max(height_, frame.rows);
    bytes_.clear();
    writer_.render(terminal::compose(frame, depth_), frame.rows, frame.cols, bytes_);
    if (bytes_.empty())
        return {};
    char seconds[32];
    // Times before the start count as 0; 1500000000 ns is written as 1.500000.
    std::snprintf(seconds, sizeof seconds, "%.6f", static_cast<double>(std::max<int64_t>(time_ns, 0)) / 1e9);
    return std::string("[") + seconds + ", \"o\", " + json_string(bytes_) + "]\n";
}

std::string CastWriter::start(const std::string& path, terminal::ColourDepth depth, std::string title, int64_t unix_time)
{
    path_ = path;
    title_ = std::move(title);
    unix_time_ = unix_time;
    encoder_.emplace(depth);
    const std::string folder = folder_of(path);
    if (const int error = folder_.open(folder); error != 0)
        return "cannot record to " + printable(path) + ": " + std::strerror(error);
    if (const int error = file_.create(folder_.fd(), name_of(path), NewFile::Naming::Partial); error != 0)
        return "cannot record to " + printable(path) + ": " + std::strerror(error);
    // No frame has come yet, so this header says 0 by 0; the first event, finding another size,
    // has it written again.
    if (std::string error = write_header(); !error.empty()) {
        file_.discard();
        return error;
    }
    // The events go after the header's room; pwrite leaves this offset alone.
    if (::lseek(file_.fd(), static_cast<off_t>(HeaderRoom), SEEK_SET) < 0) {
        const int error = errno;
        file_.discard();
        return "cannot record to " + printable(path) + ": " + std::strerror(error);
    }
    return {};
}

// The header always fills its 256 bytes: one of 130 gets 126 blanks before its newline, and the
// first event starts its own line at offset 256. The room is checked each time, as a wider screen
// adds digits.
std::string CastWriter::write_header()
{
    std::string header = cast_header(encoder_->width(), encoder_->height(), unix_time_, title_);
    if (header.size() > HeaderRoom)
        return "recording " + printable(path_) + ": the title is too long";
    header.insert(header.size() - 1, HeaderRoom - header.size(), ' ');
    const char* at = header.data();
    std::size_t left = header.size();
    off_t offset = 0;
    while (left > 0) {
        // A short write goes on from where it stopped and an interrupted one is tried again; a
        // write of 0 bytes counts as an I/O error, or the loop might never end.
        const ssize_t n = ::pwrite(file_.fd(), at, left, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return "recording " + printable(path_) + ": " + std::strerror(n < 0 ? errno : EIO);
        at += n;
        left -= static_cast<std::size_t>(n);
        offset += n;
    }
    header_width_ = encoder_->width();
    header_height_ = encoder_->height();
    return {};
}

std::string CastWriter::flush()
{
    if (pending_.empty())
        return {};
    if (const int error = write_all(file_.fd(), pending_.data(), pending_.size()); error != 0)
        return "recording " + printable(path_) + ": " + std::strerror(error);
    pending_.clear();
    return {};
}

// Every frame counts towards the number of frames and the length, but only one that changes the
// screen adds an event: a still stretch makes the recording longer without making the file bigger.
std::string CastWriter::frame(int64_t time_ns, const pc::Frame& frame)
{
    ++frames_;
    last_ns_ = std::max(last_ns_, time_ns);
    const std::string line = encoder_->event(time_ns, frame);
    if (line.empty())
        return {};
    ++events_;
    pending_ += line;
    // The header goes before the events, so that the file never holds an event from a screen
    // larger than its header names.
    if (encoder_->width() != header_width_ || encoder_->height() != header_height_) {
        if (std::string error = write_header(); !error.empty())
            return error;
    }
    if (events_ == 1) {
        // Named once it holds a change of the screen: a kill from here on leaves a file that plays.
        if (std::string error = flush(); !error.empty())
            return error;
        if (const int error = file_.show_partial(); error != 0)
            return "recording " + printable(path_) + ": cannot name the partial file: " + std::strerror(error);
        return {};
    }
    return pending_.size() >= FlushBytes ? flush() : std::string();
}

// Each step runs only if those before it succeeded. An error before whole_ is set leaves a file
// that remove() tries to delete; one after it, from the sync, the close or the renaming, leaves
// one that it keeps.
CastWriter::Finished CastWriter::finish()
{
    std::string error = flush();
    if (error.empty())
        error = write_header();
    if (error.empty()) {
        // Whole from here on, and so named: whatever fails next, it is kept.
        if (const int e = file_.show_partial(); e != 0)
            error = "recording " + printable(path_) + ": cannot name the partial file: " + std::strerror(e);
        else
            whole_ = true;
    }
    // On the disk before it takes its name: a power cut then leaves the old file or the new one.
    if (error.empty() && ::fdatasync(file_.fd()) != 0)
        error = "recording " + printable(path_) + ": " + std::strerror(errno);
    if (error.empty()) {
        if (const int closed = file_.close(); closed != 0)
            error = "recording " + printable(path_) + ": " + std::strerror(closed);
        else if (const int e = file_.commit(); e != 0)
            error = "recording " + printable(path_) + ": cannot give the finished recording its name: " + std::strerror(e);
    }
    if (!error.empty())
        return {{}, error};
    char seconds[32];
    // The length is the latest frame time, not the last event's: 12345678900 ns reads 12.346 s.
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(last_ns_) / 1e9);
    return {"recorded " + std::to_string(frames_) + (frames_ == 1 ? " frame" : " frames") + " (" + seconds + " s, "
                + std::to_string(events_) + (events_ == 1 ? " change" : " changes") + " of the screen) to "
                + printable(path_),
            {}};
}

std::string CastWriter::remove()
{
    const std::string partial = printable(folder_.path_of(file_.temporary_name()));
    if (whole_) {
        file_.keep();
        file_.discard();
        return "it is kept as " + partial;
    }
    // A file that is already gone (ENOENT) counts as removed.
    if (const int error = file_.discard(); error != 0 && error != ENOENT)
        return "the unfinished recording is left as " + partial + " (it cannot be deleted: " + std::strerror(error) + ")";
    return "the unfinished recording is removed";
}

}  // namespace host::cast
