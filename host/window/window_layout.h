// Geometry of the window's picture, and the names of saved screenshots. Nothing here touches
// SDL, so it is checked without a display. Sharp scaling's own rule is host/sharp_scale.h's.
//
// Both VGA modes fill the same 4:3 picture on a monitor: the 720x400 text mode has pixels
// 20:27 (taller than wide), 640x480 has square ones. With --aspect=square every frame pixel is
// a square window pixel instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/sharp_scale.h"

namespace host::window {

using host::letterbox;
using host::Rect;
using host::Size;

// The shape of the picture a frame of this size makes (a ratio, not pixels).
Size picture_shape(Size frame, Aspect aspect);
// The picture at a whole-number scale: `scale` window rows per scan line.
Size picture_size(Size frame, Aspect aspect, int scale);
// The largest scale whose picture fits in `room`; 1 when none does.
int fitting_scale(Size frame, Aspect aspect, Size room);
// Where a frame's picture goes in an output of that size, black bars on the other sides. Sharp:
// as large as fits, its shape kept (letterbox). Integer: the largest whole-number scale that
// fits, or, where not even x1 does, as large as fits.
Rect picture_rect(Size output, Size frame, Aspect aspect, Scaling scaling);
// Back from window pixels to frame pixels: one sample at the centre of each frame pixel of a
// picture read out of the window (8-bit RGB rows of `picture_w` pixels).
std::vector<uint8_t> sample_picture(const std::vector<uint8_t>& picture_rgb, Size picture, Size frame);

}  // namespace host::window
