// Terminal recordings as asciicast v2 files (.cast), which asciinema plays: a JSON header line
// (version, width, height, timestamp, title, env) and then one JSON array a line for each change
// of the screen, [seconds, "o", "what the terminal is sent"]. What is sent is the terminal back
// end's rendition of each frame (host/terminal/screen_writer.h), cells that look the same as
// before left out, so a player's terminal shows what a user's terminal would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/safe_file.h"
#include "host/terminal/screen_writer.h"
#include "pc/frame.h"

namespace host::cast {

// A JSON string (quoted) of UTF-8 text.
std::string json_string(std::string_view text);

// The header line, newline included.
std::string cast_header(int width, int height, int64_t unix_time, std::string_view title);

// The event lines of a recording, one per frame that shows something new. Pure: no file.
class CastEncoder {
public:
    explicit CastEncoder(terminal::ColourDepth depth);
    // The line (newline included) that brings the player from the last frame to this one, at
    // `time_ns` after the recording's start; empty when nothing shows differently.
    std::string event(int64_t time_ns, const pc::Frame& frame);
    // The largest screen so far, which the header names.
    int width() const { return width_; }
    int height() const { return height_; }

private:
    terminal::ColourDepth depth_;
    terminal::ScreenWriter writer_;
    std::string bytes_;
    int width_ = 0, height_ = 0;
};

// The file: made without a name (see NewFile's Partial naming), named STEM.partial-XXXXXX.cast
// beside its own once it holds a change of the screen, given its name at finish(), and removed
// when it could not be written to the end; once whole it is never deleted. The header is kept
// true as the recording grows: a file cut off by a crash still plays up to its end.
class CastWriter {
public:
    // Empty on success, else the one line that says why.
    std::string start(const std::string& path, terminal::ColourDepth depth, std::string title, int64_t unix_time);
    // Feeds one frame shown `time_ns` after the first. Empty, or why the file cannot go on
    // (then remove() it).
    std::string frame(int64_t time_ns, const pc::Frame& frame);
    struct Finished {
        std::string summary;  // "recorded N frames (S s, C changes of the screen) to FILE"
        std::string error;    // then remove() it
    };
    Finished finish();
    // Drops an unfinished file, or keeps a whole one that could not take its name under its
    // partial one. What is left, as the line that reports the failure says it ("the unfinished
    // recording is removed", "it is kept as ...").
    std::string remove();
    uint64_t frames() const { return frames_; }

private:
    std::string write_header();
    std::string flush();

    std::string path_;
    std::string title_;
    int64_t unix_time_ = 0;
    OutputFolder folder_;
    NewFile file_;
    std::optional<CastEncoder> encoder_;
    std::string pending_;
    int header_width_ = -1, header_height_ = -1;
    uint64_t frames_ = 0, events_ = 0;
    bool whole_ = false;
    int64_t last_ns_ = 0;
};

}  // namespace host::cast
