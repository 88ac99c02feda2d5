#include "host/window/window_present.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/window/window_pixels.h"

namespace host::window {

namespace {

std::string sdl_error(const char* what)
{
    return std::string(what) + ": " + SDL_GetError();
}

// Hardware rendering needs a graphics device: a DRM node, or NVIDIA's own. Without one the
// OpenGL on offer is a rasteriser on the CPU, and merely loading it costs tens of megabytes.
bool graphics_device_present()
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("card") || name.starts_with("renderD"))
            return true;
    }
    return std::filesystem::exists("/dev/nvidia0", ec);
}

// The GL renderer SDL made current: is it a rasteriser running on the CPU?
bool software_gl(SDL_Renderer* renderer)
{
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0)
        return false;
    void* proc = SDL_GL_GetProcAddress("glGetString");
    if (!proc)
        return false;
    using GetString = const unsigned char* (*)(unsigned);
    GetString get_string = nullptr;
    std::memcpy(&get_string, &proc, sizeof get_string);
    constexpr unsigned GlRenderer = 0x1f01;
    const char* name = reinterpret_cast<const char*>(get_string(GlRenderer));
    if (!name)
        return false;
    for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (std::strstr(name, soft))
            return true;
    return false;
}

class TexturePresenter final : public Presenter {
public:
    TexturePresenter(SDL_Renderer* renderer, Aspect aspect, Scaling scaling)
        : renderer_(renderer),
          aspect_(aspect),
          scaling_(scaling),
          scaler_(ScaleRule::Prescaled)
    {
        SDL_GetRendererInfo(renderer_, &info_);
        // SDL's own software renderer scales on the CPU anyway, and not by our rule.
        gpu_sharp_ = scaling_ == Scaling::Sharp && SDL_RenderTargetSupported(renderer_)
                     && !(info_.name && std::strcmp(info_.name, "software") == 0);
    }
    ~TexturePresenter() override
    {
        drop_textures();
        if (renderer_)
            SDL_DestroyRenderer(renderer_);
    }
    TexturePresenter(const TexturePresenter&) = delete;
    TexturePresenter& operator=(const TexturePresenter&) = delete;

    const char* name() const override { return info_.name ? info_.name : "renderer"; }

    bool draw(const pc::Frame& frame, bool changed, bool repaint) override
    {
        const Size size{frame.width, frame.height};
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer_, &w, &h);
        picture_ = picture_rect({w, h}, size, aspect_, scaling_);
        if (picture_.w <= 0 || picture_.h <= 0)
            return false;
        SDL_Texture* shown = gpu_sharp_                   ? draw_enlarged(frame, changed, repaint)
                             : scaling_ == Scaling::Sharp ? draw_scaled(frame, changed)
                                                          : draw_frame(frame, changed);
        if (!shown)
            return false;
        // The back buffer holds nothing after a present: every present draws all of it.
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        const SDL_Rect dst{picture_.x, picture_.y, picture_.w, picture_.h};
        SDL_RenderCopy(renderer_, shown, nullptr, &dst);
        return true;
    }

    Rect placed() const override { return picture_; }

    bool read_back(Picture& into) override
    {
        into.size = {picture_.w, picture_.h};
        into.rgb.resize(static_cast<std::size_t>(picture_.w) * static_cast<std::size_t>(picture_.h) * 3);
        const SDL_Rect rect{picture_.x, picture_.y, picture_.w, picture_.h};
        return SDL_RenderReadPixels(renderer_, &rect, SDL_PIXELFORMAT_RGB24, into.rgb.data(), picture_.w * 3) == 0;
    }

    void present() override { SDL_RenderPresent(renderer_); }

    void lost() override { drop_textures(); }

    void abandon() override
    {
        frame_texture_ = enlarged_ = nullptr;
        renderer_ = nullptr;
    }

private:
    // A texture of this size and kind in `texture`, made again when the size changes; true
    // when it is new (its contents undefined).
    bool fit_texture(SDL_Texture*& texture, Size& held, Size size, int access, SDL_ScaleMode mode)
    {
        if (texture && held == size)
            return false;
        if (texture)
            SDL_DestroyTexture(texture);
        texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, access, size.w, size.h);
        held = texture ? size : Size{};
        if (texture)
            SDL_SetTextureScaleMode(texture, mode);
        return true;
    }

    void drop_textures()
    {
        for (SDL_Texture** texture : {&frame_texture_, &enlarged_})
            if (*texture)
                SDL_DestroyTexture(*texture);
        frame_texture_ = enlarged_ = nullptr;
        frame_size_ = enlarged_size_ = {};
    }

    // The frame at its own size, for the GPU to scale.
    SDL_Texture* draw_frame(const pc::Frame& frame, bool changed)
    {
        const Size size{frame.width, frame.height};
        changed = fit_texture(frame_texture_, frame_size_, size, SDL_TEXTUREACCESS_STREAMING, SDL_ScaleModeNearest)
                  || changed;
        if (!frame_texture_)
            return nullptr;
        void* pixels = nullptr;
        int pitch = 0;
        if (changed && SDL_LockTexture(frame_texture_, nullptr, &pixels, &pitch) == 0) {
            convert_frame(frame, PixelLayout{}, static_cast<uint8_t*>(pixels), pitch);
            SDL_UnlockTexture(frame_texture_);
        }
        return frame_texture_;
    }

    // Sharp on the GPU: the frame's texture repeated by whole multiples (nearest) into a
    // texture at or above the picture's size, which is drawn reduced with linear filtering.
    // That is the Prescaled rule (host/sharp_scale.h), and only the frame's own pixels go up.
    SDL_Texture* draw_enlarged(const pc::Frame& frame, bool changed, bool repaint)
    {
        const bool new_frame = frame_size_ != Size{frame.width, frame.height};
        if (!draw_frame(frame, changed || new_frame))
            return nullptr;
        const auto multiple = [](int source, int out, int largest) {
            // A renderer that names no limit is taken at the common one.
            return std::max(1, std::min(ScaleAxis::multiple(source, out), (largest > 0 ? largest : 8192) / source));
        };
        const Size size{frame.width * multiple(frame.width, picture_.w, info_.max_texture_width),
                        frame.height * multiple(frame.height, picture_.h, info_.max_texture_height)};
        const bool fresh = fit_texture(enlarged_, enlarged_size_, size, SDL_TEXTUREACCESS_TARGET, SDL_ScaleModeLinear);
        if (!enlarged_)
            return nullptr;
        // Drawn again for a new frame, and when the device may have dropped what targets held.
        if (fresh || changed || repaint || new_frame) {
            if (SDL_SetRenderTarget(renderer_, enlarged_) != 0)
                return nullptr;
            SDL_RenderCopy(renderer_, frame_texture_, nullptr, nullptr);
            SDL_SetRenderTarget(renderer_, nullptr);
        }
        return enlarged_;
    }

    // Sharp on the CPU, for renderers that cannot draw into a texture: the picture at its
    // final size, kept here between frames, so only the rows of lines that look different are
    // scaled and uploaded again.
    SDL_Texture* draw_scaled(const pc::Frame& frame, bool changed)
    {
        const Size size{picture_.w, picture_.h};
        if (fit_texture(enlarged_, enlarged_size_, size, SDL_TEXTUREACCESS_STREAMING, SDL_ScaleModeNearest)) {
            changed = true;
            lines_.reset();
            picture_pixels_.assign(static_cast<std::size_t>(size.w) * static_cast<std::size_t>(size.h), 0);
        }
        if (!enlarged_)
            return nullptr;
        if (changed && lines_.update(frame, changed_lines_) != 0) {
            auto* pixels = reinterpret_cast<uint8_t*>(picture_pixels_.data());
            const int pitch = size.w * 4;
            for (const auto& [first, last] : scaler_.scale(frame, PixelLayout{}, size, pixels, pitch, &changed_lines_)) {
                const SDL_Rect rows{0, first, size.w, last - first};
                SDL_UpdateTexture(enlarged_, &rows, pixels + static_cast<std::ptrdiff_t>(first) * pitch, pitch);
            }
        }
        return enlarged_;
    }

    SDL_Renderer* renderer_;
    Aspect aspect_;
    Scaling scaling_;
    bool gpu_sharp_ = false;
    Scaler scaler_;
    // CPU sharp: the picture as last scaled, and which lines differ from the frame it shows.
    std::vector<uint32_t> picture_pixels_;
    LineTracker lines_;
    std::vector<uint8_t> changed_lines_;
    SDL_RendererInfo info_{};
    SDL_Texture* frame_texture_ = nullptr;  // the frame at its own size
    Size frame_size_{};
    SDL_Texture* enlarged_ = nullptr;  // sharp: the repeated frame (GPU) or the picture (CPU)
    Size enlarged_size_{};
    Rect picture_{};
};

class SurfacePresenter final : public Presenter {
public:
    SurfacePresenter(SDL_Window* window, Aspect aspect, Scaling scaling)
        : window_(window),
          aspect_(aspect),
          scaling_(scaling),
          scaler_(scaling == Scaling::Sharp ? ScaleRule::Prescaled : ScaleRule::Nearest)
    {
    }

    const char* name() const override { return "surface"; }
    bool finds_changes() const override { return true; }

    bool draw(const pc::Frame& frame, bool changed, bool repaint) override
    {
        // A resized window has a new surface (and the old pointer may come back for it).
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        updates_.clear();
        if (!surface)
            return false;
        const Size size{frame.width, frame.height};
        const Rect picture = picture_rect({surface->w, surface->h}, size, aspect_, scaling_);
        repaint = repaint || surface != surface_ || Size{surface->w, surface->h} != surface_size_ || picture != picture_;
        surface_ = surface;
        surface_size_ = {surface->w, surface->h};
        picture_ = picture;
        if (!changed && !repaint)
            return false;
        const SDL_PixelFormat& f = *surface->format;
        const PixelLayout layout{f.Rshift, f.Gshift, f.Bshift, f.Amask};
        if (repaint)
            lines_.reset();
        // The surface keeps what was drawn: only scan lines that look different are drawn again.
        if (lines_.update(frame, changed_lines_) == 0)
            return false;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
            lines_.reset();  // what was found changed is not drawn: all of it next time
            return false;
        }
        if (repaint)
            SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        auto* origin = static_cast<uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(picture.y) * surface->pitch
                       + static_cast<std::ptrdiff_t>(picture.x) * 4;
        const Scaler::Runs& runs = scaler_.scale(frame, layout, {picture.w, picture.h}, origin, surface->pitch,
                                                 &changed_lines_);
        if (SDL_MUSTLOCK(surface))
            SDL_UnlockSurface(surface);
        if (repaint) {
            updates_.push_back({0, 0, surface->w, surface->h});
        } else {
            for (const auto& [first, last] : runs)
                updates_.push_back({picture.x, picture.y + first, picture.w, last - first});
        }
        return true;
    }

    Rect placed() const override { return picture_; }

    bool read_back(Picture& picture) override
    {
        if (!surface_)
            return false;
        picture.size = {picture_.w, picture_.h};
        picture.rgb.clear();
        picture.rgb.reserve(static_cast<std::size_t>(picture_.w) * static_cast<std::size_t>(picture_.h) * 3);
        for (int y = 0; y < picture_.h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface_->pixels)
                                                                + static_cast<std::ptrdiff_t>(picture_.y + y)
                                                                      * surface_->pitch);
            for (int x = 0; x < picture_.w; ++x) {
                uint8_t r = 0, g = 0, b = 0;
                SDL_GetRGB(row[picture_.x + x], surface_->format, &r, &g, &b);
                picture.rgb.insert(picture.rgb.end(), {r, g, b});
            }
        }
        return true;
    }

    void present() override
    {
        if (!updates_.empty())
            SDL_UpdateWindowSurfaceRects(window_, updates_.data(), static_cast<int>(updates_.size()));
    }

private:
    SDL_Window* window_;
    Aspect aspect_;
    Scaling scaling_;
    SDL_Surface* surface_ = nullptr;
    Size surface_size_{};
    Rect picture_{};
    LineTracker lines_;
    Scaler scaler_;
    std::vector<uint8_t> changed_lines_;
    std::vector<SDL_Rect> updates_;
};

}  // namespace

std::unique_ptr<Presenter> make_presenter(SDL_Window* window, Aspect aspect, Scaling scaling, std::string& why)
{
    const char* forced = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (forced && *forced) {
        if (SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0))
            return std::make_unique<TexturePresenter>(renderer, aspect, scaling);
        why = sdl_error("cannot draw in a window");
        return nullptr;
    }
    if (graphics_device_present()) {
        if (SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED)) {
            if (!software_gl(renderer))
                return std::make_unique<TexturePresenter>(renderer, aspect, scaling);
            SDL_DestroyRenderer(renderer);
        }
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface && surface->format->BytesPerPixel == 4)
        return std::make_unique<SurfacePresenter>(window, aspect, scaling);
    if (SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE))
        return std::make_unique<TexturePresenter>(renderer, aspect, scaling);
    why = sdl_error("cannot draw in a window");
    return nullptr;
}

}  // namespace host::window
