// The files a capture is made of, one row per format: its name (which --capture-format lists and
// which is the file's extension), what it holds, and the function that makes its bytes from the
// screen. A new format is a new row; the option's help and checks come from the table.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pc/font.h"
#include "pc/frame.h"

namespace host {

struct CaptureFormat {
    std::string_view name;
    std::string_view what;
    std::string (*bytes)(const pc::Frame& frame, const pc::Font& font);  // empty when it cannot be made
};

extern const std::array<CaptureFormat, 6> CaptureFormats;

// What --capture writes when --capture-format is not given.
inline constexpr std::string_view DefaultCaptureFormats = "png,json";

const CaptureFormat* capture_format_named(std::string_view name);
// The names of a --capture-format list, each once, in the table's order, or what is wrong with it.
std::variant<std::vector<std::string>, std::string> parse_capture_formats(std::string_view list);
// "png (the frame as displayed), json (...), ..." for --help.
std::string capture_formats_help();

}  // namespace host
