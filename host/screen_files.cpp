#include "host/screen_files.h"

#include <png.h>

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/screen_text.h"

namespace host {

// A capture's JSON; declared here, not in the header, so the units that only write captures
// never compile nlohmann-json.
nlohmann::json frame_json(const pc::Frame& frame);

namespace {

char hex_digit(uint8_t v)
{
    return "0123456789abcdef"[v & 0x0f];
}

nlohmann::json rgb_json(pc::Rgb6 c)
{
    return nlohmann::json::array({c.r, c.g, c.b});
}

}  // namespace

std::vector<uint8_t> frame_rgb(const pc::Frame& frame)
{
    std::vector<uint8_t> rgb;
    frame_rgb(frame, rgb);
    return rgb;
}

void frame_rgb(const pc::Frame& frame, std::vector<uint8_t>& rgb)
{
    rgb.resize(static_cast<std::size_t>(frame.width * frame.height * 3));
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
}

namespace {

// libpng writes into memory through these, and prints nothing: the caller reports a failure in
// its own words.
void png_write_data(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void png_flush_data(png_structp /*png*/) {}

[[noreturn]] void png_fail(png_structp png, png_const_charp /*message*/)
{
    png_longjmp(png, 1);
}

void png_warn(png_structp /*png*/, png_const_charp /*message*/) {}

// Kept free of C++ objects: libpng reports errors by longjmp. False when libpng failed.
bool encode_png(std::vector<uint8_t>* out, const uint8_t* rgb, png_uint_32 width, png_uint_32 height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &png_fail, &png_warn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, &png_write_data, &png_flush_data);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Both modes fill a 4:3 picture: 720x400 pixels are 20:27 (taller than wide), 640x480 square.
    // pHYs gives pixels per unit, so a narrow pixel has the larger horizontal count.
    png_set_pHYs(png, info, 3 * width, 4 * height, PNG_RESOLUTION_UNKNOWN);
    // The screens are rows of cells repeated down a character's 16 lines, so the line above
    // predicts a line best; trying every filter on each line, and zlib's default level, cost
    // three times the CPU (8.5 ms a 720x400 capture against 2.7) for a file a sixth smaller.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y)
        png_write_row(png, rgb + static_cast<std::size_t>(y) * width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::string capture_json(const pc::Frame& frame)
{
    return frame_json(frame).dump() + "\n";
}

std::vector<uint8_t> png_bytes(const pc::Frame& frame)
{
    const std::vector<uint8_t> rgb = frame_rgb(frame);
    std::vector<uint8_t> png;
    if (!encode_png(&png, rgb.data(), static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height)))
        png.clear();
    return png;
}

nlohmann::json frame_json(const pc::Frame& frame)
{
    // The text is the one the web page shows and reads out: one function makes both.
    const nlohmann::json text = screen_rows(frame);
    nlohmann::json fg = nlohmann::json::array(), bg = nlohmann::json::array();
    for (int r = 0; r < frame.rows; ++r) {
        std::string f, b;
        for (int c = 0; c < frame.cols; ++c) {
            const pc::Cell& cell = frame.cell(r, c);
            f.push_back(hex_digit(cell.fg));
            b.push_back(hex_digit(cell.bg));
        }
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

}  // namespace host
