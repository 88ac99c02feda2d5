// Captures of the emulated screen: the frame as displayed (PNG, with a pHYs chunk giving the
// 4:3 picture's pixel aspect) and what it is made of (JSON: cells, colours, palette, DAC, the
// background of each scan line, cursor).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "pc/frame.h"

namespace host {

// 8-bit RGB, row after row.
std::vector<uint8_t> frame_rgb(const pc::Frame& frame);
// Empty on success, else what went wrong.
std::string write_png(const std::string& path, const pc::Frame& frame);
nlohmann::json frame_json(const pc::Frame& frame);
// Writes DIR/NNNN.png and DIR/NNNN.json; empty on success, else what went wrong.
std::string write_capture(const std::string& dir, int index, const pc::Frame& frame);

}  // namespace host
