// Getting a frame into the window, two ways.
//
// With graphics hardware the frame goes into a streaming texture at its own size and the GPU
// scales it: nearest neighbour to whole multiples, or sharp (the Prescaled rule of
// host/sharp_scale.h) by repeating it nearest into a texture at a whole multiple at or above
// the picture and drawing that reduced with linear filtering. Where the renderer cannot draw
// into a texture (or is SDL's software one), sharp pictures are scaled on the CPU into a
// texture of the picture's size by the same code as the window surface's, only the rows of
// changed lines uploaded. Without (a software OpenGL such as llvmpipe, a virtual X server, a
// remote display) a GPU renderer would scale on the CPU through a general-purpose rasteriser,
// several times slower than needed; there the frame is scaled straight into the window's
// surface (shared memory with the X server) and only the picture's rows are pushed.
#pragma once

#include <SDL.h>

#include <memory>
#include <optional>
#include <vector>

#include "host/options.h"
#include "host/window/window_layout.h"
#include "pc/frame.h"

namespace host::window {

struct Picture {
    Size size;
    std::vector<uint8_t> rgb;  // 8-bit RGB rows
};

class Presenter {
public:
    virtual ~Presenter() = default;
    virtual const char* name() const = 0;
    // Draws the frame into the back buffer: `changed` when it differs from the one drawn last,
    // `repaint` when the window lost its contents (resized, exposed, a new mode). False when
    // there is nothing new to present.
    virtual bool draw(const pc::Frame& frame, bool changed, bool repaint) = 0;
    // It tells changed frames from unchanged ones itself (draw() is then always `changed`).
    virtual bool finds_changes() const { return false; }
    // Where the last draw put the picture in the window.
    virtual Rect placed() const = 0;
    // The picture as drawn, before present(); false when it cannot be read.
    virtual bool read_back(Picture& into) = 0;
    virtual void present() = 0;
    // The graphics device was reset: whatever it held is gone.
    virtual void lost() {}
    // The window's X connection is gone: the presenter is destroyed without touching SDL.
    virtual void abandon() {}
};

// A GPU renderer unless there is none worth the name (or SDL_RENDER_DRIVER names one); nullptr
// with `why` set when nothing can draw in the window.
std::unique_ptr<Presenter> make_presenter(SDL_Window* window, Aspect aspect, Scaling scaling, std::string& why);

}  // namespace host::window
