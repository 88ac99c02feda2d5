/*
 * Works out where a frame's picture sits in a window and samples such a picture back to frame
 * size. Placement tries whole-number scales first when asked to, and otherwise letterboxes the
 * picture's shape; sampling is separate and keeps no state between calls.
 */
#include "host/window/window_layout.h"

#include <algorithm>

namespace host::window {

Size picture_shape(Size frame, Aspect aspect)
{
    return aspect == Aspect::FourThree ? Size{4, 3} : frame;
}

Size picture_size(Size frame, Aspect aspect, int scale)
{
    const int h = frame.h * scale;
    if (aspect == Aspect::Square)
        return {frame.w * scale, h};
    return {(h * 4 + 1) / 3, h};  // rounded: 400 lines at x2 make 1067x800
}

int fitting_scale(Size frame, Aspect aspect, Size room)
{
    int scale = 1;
    // Both sides grow with the scale, so the first that overflows ends the search; x1 is returned
    // untested. A 640x480 frame at 4:3 in 1920x1080 stops at x3 (1920x1440) and gives 2.
    for (int s = 2; s <= 16; ++s) {
        const Size p = picture_size(frame, aspect, s);
        if (p.w > room.w || p.h > room.h)
            break;
        scale = s;
    }
    return scale;
}

Rect picture_rect(Size output, Size frame, Aspect aspect, Scaling scaling)
{
    if (scaling == Scaling::Integer) {
        const Size p = picture_size(frame, aspect, fitting_scale(frame, aspect, output));
        // Needed because a scale of 1 may still not fit; the letterbox below then shrinks the
        // picture.
        if (p.w <= output.w && p.h <= output.h)
            return {(output.w - p.w) / 2, (output.h - p.h) / 2, p.w, p.h};
    }
    return letterbox(output, picture_shape(frame, aspect));
}

std::vector<uint8_t> sample_picture(const std::vector<uint8_t>& picture_rgb, Size picture, Size frame)
{
    std::vector<uint8_t> out(static_cast<std::size_t>(frame.w) * static_cast<std::size_t>(frame.h) * 3);
    // An empty picture or too short a buffer gives a black image of full frame size.
    if (picture.w <= 0 || picture.h <= 0
        || picture_rgb.size() < static_cast<std::size_t>(picture.w) * static_cast<std::size_t>(picture.h) * 3)
        return out;
    auto centre = [](int i, int from, int to) {
        // The window pixel that holds the centre of frame pixel i.
        const int64_t v = (int64_t{2} * i + 1) * to / (int64_t{2} * from);
        return static_cast<std::size_t>(std::clamp<int64_t>(v, 0, to - 1));
    };
    uint8_t* dst = out.data();
    for (int y = 0; y < frame.h; ++y) {
        const std::size_t py = centre(y, frame.h, picture.h);
        for (int x = 0; x < frame.w; ++x, dst += 3) {
            const std::size_t px = centre(x, frame.w, picture.w);
            const uint8_t* src = &picture_rgb[(py * static_cast<std::size_t>(picture.w) + px) * 3];
            std::copy(src, src + 3, dst);
        }
    }
    return out;
}

}  // namespace host::window
