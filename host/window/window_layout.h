// Geometry of the window's picture. Nothing here touches SDL, so it is checked without a
// display.
//
// Both VGA modes fill the same 4:3 picture on a monitor: the 720x400 text mode has pixels
// 20:27 (taller than wide), 640x480 has square ones. With --aspect=square every frame pixel is
// a square window pixel instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/options.h"

namespace host::window {

struct Size {
    int w = 0;
    int h = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The shape of the picture a frame of this size makes (a ratio, not pixels).
Size picture_shape(Size frame, Aspect aspect);
// The picture at a whole-number scale: `scale` window rows per scan line.
Size picture_size(Size frame, Aspect aspect, int scale);
// The largest scale whose picture fits in `room`; 1 when none does.
int fitting_scale(Size frame, Aspect aspect, Size room);
// Where the picture goes in an output of that size: as large as fits, its shape kept, centred,
// black bars on the other sides.
Rect letterbox(Size output, Size shape);
// Back from window pixels to frame pixels: one sample at the centre of each frame pixel of a
// picture read out of the window (8-bit RGB rows of `picture_w` pixels).
std::vector<uint8_t> sample_picture(const std::vector<uint8_t>& picture_rgb, Size picture, Size frame);

}  // namespace host::window
