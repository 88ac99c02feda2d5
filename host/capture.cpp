#include "host/capture.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "pc/cp437.h"

namespace host {

namespace {

char hex_digit(uint8_t v) { return "0123456789abcdef"[v & 0x0f]; }

nlohmann::json rgb_json(pc::Rgb6 c) { return nlohmann::json::array({c.r, c.g, c.b}); }

}  // namespace

std::vector<uint8_t> frame_rgb(const pc::Frame& frame)
{
    std::vector<uint8_t> rgb(static_cast<std::size_t>(frame.width * frame.height * 3));
    uint8_t* out = rgb.data();
    for (int y = 0; y < frame.height; ++y) {
        std::array<uint8_t, 16 * 3> line{};
        for (std::size_t i = 0; i < 16; ++i) {
            const pc::Rgb6 c = frame.line_palette[static_cast<std::size_t>(y)][i];
            line[i * 3] = pc::to_8bit(c.r);
            line[i * 3 + 1] = pc::to_8bit(c.g);
            line[i * 3 + 2] = pc::to_8bit(c.b);
        }
        const uint8_t* pixels = &frame.pixels[static_cast<std::size_t>(y * frame.width)];
        for (int x = 0; x < frame.width; ++x, out += 3) {
            const uint8_t* c = &line[(pixels[x] & 0x0fu) * 3u];
            out[0] = c[0];
            out[1] = c[1];
            out[2] = c[2];
        }
    }
    return rgb;
}

namespace {

// Kept free of C++ objects: libpng reports errors by longjmp.
bool encode_png(FILE* file, const uint8_t* rgb, png_uint_32 width, png_uint_32 height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Both modes fill a 4:3 picture: 720x400 pixels are 20:27 (taller than wide), 640x480 square.
    // pHYs gives pixels per unit, so a narrow pixel has the larger horizontal count.
    png_set_pHYs(png, info, 3 * width, 4 * height, PNG_RESOLUTION_UNKNOWN);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y)
        png_write_row(png, rgb + static_cast<std::size_t>(y) * width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::string write_png(const std::string& path, const pc::Frame& frame)
{
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file)
        return path + ": " + std::strerror(errno);
    const std::vector<uint8_t> rgb = frame_rgb(frame);
    if (!encode_png(file.get(), rgb.data(), static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height)))
        return path + ": cannot write PNG";
    if (std::fflush(file.get()) != 0)
        return path + ": " + std::strerror(errno);
    return {};
}

nlohmann::json frame_json(const pc::Frame& frame)
{
    nlohmann::json text = nlohmann::json::array(), fg = nlohmann::json::array(), bg = nlohmann::json::array();
    for (int r = 0; r < frame.rows; ++r) {
        std::string t, f, b;
        for (int c = 0; c < frame.cols; ++c) {
            const pc::Cell& cell = frame.cell(r, c);
            pc::append_utf8(t, pc::cp437_to_unicode(cell.ch));
            f.push_back(hex_digit(cell.fg));
            b.push_back(hex_digit(cell.bg));
        }
        text.push_back(t);
        fg.push_back(f);
        bg.push_back(b);
    }
    nlohmann::json palette = nlohmann::json::array(), dac = nlohmann::json::array(), lines = nlohmann::json::array();
    for (const pc::Rgb6& c : frame.palette)
        palette.push_back(rgb_json(c));
    for (const pc::Rgb6& c : frame.dac)
        dac.push_back(rgb_json(c));
    for (const pc::Palette16& line : frame.line_palette)
        lines.push_back(rgb_json(line[0]));
    return nlohmann::json{
        {"frame", frame.number},
        {"mode", frame.mode},
        {"rows", frame.rows},
        {"cols", frame.cols},
        {"text", text},
        {"fg", fg},
        {"bg", bg},
        {"palette", palette},
        {"dac", dac},
        {"line_background", lines},
        {"cursor", {{"row", frame.cursor.row}, {"col", frame.cursor.col}, {"visible", frame.cursor.visible}}},
    };
}

std::string write_capture(const std::string& dir, int index, const pc::Frame& frame)
{
    char stem[16];
    std::snprintf(stem, sizeof stem, "%04d", index);
    const std::string base = dir + "/" + stem;
    if (std::string error = write_png(base + ".png", frame); !error.empty())
        return error;
    std::ofstream json(base + ".json");
    json << frame_json(frame).dump() << '\n';
    json.close();
    if (!json)
        return base + ".json: cannot write";
    return {};
}

}  // namespace host
