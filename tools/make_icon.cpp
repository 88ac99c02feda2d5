// Draws the desktop icon from the closing screen itself: outro runs on the emulated PC, with the
// system VGA font, up to a frame where the raster bar crosses the logo, and the logo's first
// letter is cut out with the bar behind it, framed in a square where each scan line carries its
// background colour out to the edges, seen at the 4:3 picture's pixel aspect and scaled by area
// averaging in linear light. Writes one opaque RGB PNG per size asked for; it draws nothing
// the program does not draw, and does not touch the window's own icon.
//
//   make_icon SIZE FILE.png [SIZE FILE.png]...
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "host/capture.h"
#include "host/runner.h"
#include "outro/outro.h"
#include "pc/font.h"
#include "pc/machine.h"

namespace {

// Frame 50: the bar runs through the middle of the letter, and the pulse, on its way up, has
// the letters a light grey (about 48 of 63).
constexpr uint64_t IconFrame = 50;
// The logo's first letter: columns 1-16, rows 7-16 of the text screen.
constexpr int LetterLeft = 1 * 9;
constexpr int LetterWidth = 16 * 9;
constexpr int LetterTop = 7 * 16;
constexpr int LetterHeight = 10 * 16;
// 720x400 shown as 4:3: a scan line is this much taller than a pixel is wide.
constexpr double LineAspect = (720.0 * 3.0) / (400.0 * 4.0);
// The square around the letter, in pixel widths: a margin of a tenth of the letter's height.
constexpr double Side = LetterHeight * LineAspect * 1.1;

class GrabHost : public pc::Host {
public:
    void frame_done(pc::Machine&, const pc::Frame& frame) override
    {
        if (frame.number < IconFrame)
            return;
        grabbed = frame;
        throw pc::HostStop{0, {}};
    }
    pc::Frame grabbed;
};

double to_linear(uint8_t v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

uint8_t from_linear(double v)
{
    const double c = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0));
}

// Linear RGB of a square around the letter: everywhere outside the letter's cells each scan
// line shows its colour 0, so the bar runs on to the edges and no other letter shows.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<double> rgb;
};

Picture square_crop(const pc::Frame& frame)
{
    const std::vector<uint8_t> rgb = host::frame_rgb(frame);
    const int width = static_cast<int>(std::lround(Side));
    const int height = static_cast<int>(std::lround(Side / LineAspect));
    const int left = LetterLeft + LetterWidth / 2 - width / 2;
    const int top = LetterTop + LetterHeight / 2 - height / 2;
    Picture out{width, height, std::vector<double>(static_cast<std::size_t>(width * height * 3))};
    for (int y = 0; y < height; ++y) {
        const int line = top + y;
        const pc::Rgb6 background = frame.line_palette[static_cast<std::size_t>(line)][0];
        const uint8_t background8[3] = {pc::to_8bit(background.r), pc::to_8bit(background.g), pc::to_8bit(background.b)};
        const bool letter_line = line >= LetterTop && line < LetterTop + LetterHeight;
        for (int x = 0; x < width; ++x) {
            const int column = left + x;
            const bool inside = letter_line && column >= LetterLeft && column < LetterLeft + LetterWidth;
            const uint8_t* c = inside ? &rgb[static_cast<std::size_t>((line * frame.width + column) * 3)] : background8;
            double* o = &out.rgb[static_cast<std::size_t>((y * width + x) * 3)];
            for (int k = 0; k < 3; ++k)
                o[k] = to_linear(c[k]);
        }
    }
    return out;
}

// One axis of an area-averaging resize: output sample i covers [i, i+1) * in / out of the input.
std::vector<double> resample_axis(const std::vector<double>& in, int in_size, int out_size, int count, int stride_in,
                                  int step_in, int stride_out, int step_out)
{
    std::vector<double> out(in.size() / static_cast<std::size_t>(in_size) * static_cast<std::size_t>(out_size));
    const double scale = static_cast<double>(in_size) / out_size;
    for (int n = 0; n < count; ++n) {
        for (int i = 0; i < out_size; ++i) {
            const double from = i * scale;
            const double to = from + scale;
            double sum[3] = {0, 0, 0};
            for (int j = static_cast<int>(from); j < in_size && j < to; ++j) {
                const double weight = std::min<double>(j + 1, to) - std::max<double>(j, from);
                const double* p = &in[static_cast<std::size_t>((n * stride_in + j * step_in) * 3)];
                for (int k = 0; k < 3; ++k)
                    sum[k] += weight * p[k];
            }
            double* o = &out[static_cast<std::size_t>((n * stride_out + i * step_out) * 3)];
            for (int k = 0; k < 3; ++k)
                o[k] = sum[k] / scale;
        }
    }
    return out;
}

std::vector<uint8_t> scaled_rgb(const Picture& picture, int size)
{
    // Across each line, then down each column.
    const std::vector<double> wide = resample_axis(picture.rgb, picture.width, size, picture.height, picture.width, 1, size,
                                                   1);
    const std::vector<double> both = resample_axis(wide, picture.height, size, size, 1, size, 1, size);
    std::vector<uint8_t> rgb(both.size());
    for (std::size_t i = 0; i < both.size(); ++i)
        rgb[i] = from_linear(both[i]);
    return rgb;
}

bool write_png(const std::string& path, const std::vector<uint8_t>& rgb, int size)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGB;
    const bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
    if (!ok)
        std::fprintf(stderr, "make_icon: cannot write %s: %s\n", path.c_str(), image.message);
    png_image_free(&image);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: make_icon SIZE FILE.png [SIZE FILE.png]...\n");
        return 64;
    }
    std::string font_path;
    for (const char* const* p = host::default_font_paths(); *p && font_path.empty(); ++p) {
        std::error_code ec;
        if (std::filesystem::exists(*p, ec))
            font_path = *p;
    }
    if (font_path.empty()) {
        std::fprintf(stderr, "make_icon: no VGA font found; install Debian's console-data package\n");
        return 65;
    }
    auto loaded = pc::load_psf_font(font_path);
    if (auto* error = std::get_if<pc::FontError>(&loaded)) {
        std::fprintf(stderr, "make_icon: %s\n", error->message.c_str());
        return 65;
    }

    GrabHost host;
    pc::Machine machine(std::get<pc::Font>(loaded), host);
    machine.run(&outro::run);
    if (host.grabbed.number != IconFrame || host.grabbed.width != 720 || host.grabbed.height != 400) {
        std::fprintf(stderr, "make_icon: outro did not reach frame %llu in the text mode\n",
                     static_cast<unsigned long long>(IconFrame));
        return 70;
    }
    const Picture picture = square_crop(host.grabbed);

    for (int i = 1; i + 1 < argc; i += 2) {
        const int size = std::atoi(argv[i]);
        if (size < 16 || size > 1024) {
            std::fprintf(stderr, "make_icon: size '%s' is not between 16 and 1024\n", argv[i]);
            return 64;
        }
        if (!write_png(argv[i + 1], scaled_rgb(picture, size), size))
            return 73;
    }
    return 0;
}
