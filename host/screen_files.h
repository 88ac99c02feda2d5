// The frame's own files, made in memory: its pixels as displayed (RGB rows, or a PNG with a pHYs
// chunk giving the 4:3 picture's pixel aspect) and what it is made of (the capture's JSON: cells,
// colours, palette, DAC, the background of each scan line, cursor). Writing them anywhere is
// capture.h's business; the art scene's formats are in art/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/frame.h"

namespace host {

// 8-bit RGB, row after row.
std::vector<uint8_t> frame_rgb(const pc::Frame& frame);
// The same into `rgb`, whose memory is kept from one frame to the next.
void frame_rgb(const pc::Frame& frame, std::vector<uint8_t>& rgb);
// The frame as a PNG file's bytes; empty when libpng failed.
std::vector<uint8_t> png_bytes(const pc::Frame& frame);
// A capture's JSON text.
std::string capture_json(const pc::Frame& frame);

}  // namespace host
