// Captures of the emulated screen written to files: the frame's own (screen_files.h) and the
// art scene's formats, one row each (capture_formats.h). Files appear whole or not at all, made
// as safe_file.h makes them; errors name the file (escaped) and the system's reason. The folder
// a run captures into holds only that run's captures, and one run at a time captures into it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/safe_file.h"
#include "host/screen_files.h"
#include "pc/font.h"
#include "pc/frame.h"

namespace host {

// Writes the PNG at `path`, replacing what is there. Empty on success, else what went wrong.
std::string write_png(const std::string& path, const pc::Frame& frame);
// Writes PREFIX_NNNN.png in the folder, with the first number whose name is free (even when
// another program takes names there meanwhile). The name written, or what went wrong.
struct NumberedFile {
    std::string name;
    std::string error;
};
NumberedFile write_numbered_png(const std::string& folder, const std::string& prefix, const pc::Frame& frame);
// The same for the files of a capture (names from host/capture_formats.h): PREFIX_NNNN.EXT for
// each, with the first number free for all of them; `name` lists the files written.
NumberedFile write_numbered_capture(const std::string& folder, const std::string& prefix, const pc::Frame& frame,
                                    const pc::Font& font, const std::vector<std::string>& formats);
// Writes NNNN.EXT in the folder for each of the formats (png and json unless told otherwise),
// all or none; empty on success, else what went wrong.
std::string write_capture(const OutputFolder& folder, int index, const pc::Frame& frame, const pc::Font& font,
                          const std::vector<std::string>& formats = {"png", "json"});
// NNNN.EXT for the extension of any capture format (four digits or more), and the hidden
// temporaries they are written under.
bool is_capture_file_name(std::string_view name);
// Makes the folder (and its parents) and opens it into `folder`, following no link another
// user planted on the way (see OutputFolder::open_guarded), locks it for this run (a second run
// into it is refused while `folder` stays open), checks that it takes files, and deletes the
// captures an earlier run left there: the files of this user's and the links by the names
// is_capture_file_name() knows. Other files stay, and such a file of another user's ends it
// before anything is deleted. Empty on success, else what went wrong.
std::string prepare_capture_folder(const std::string& dir, OutputFolder& folder);

}  // namespace host
