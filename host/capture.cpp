#include "host/capture.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "host/screen_text.h"

namespace host {

namespace {

char hex_digit(uint8_t v) { return "0123456789abcdef"[v & 0x0f]; }

nlohmann::json rgb_json(pc::Rgb6 c) { return nlohmann::json::array({c.r, c.g, c.b}); }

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

// libpng writes through these, so that a failed write keeps its errno and nothing is printed:
// the caller reports the failure in its own words.
struct PngSink {
    FILE* file;
    int error;
};

void png_write_data(png_structp png, png_bytep data, png_size_t length)
{
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, sink->file) != length) {
        sink->error = errno ? errno : EIO;
        png_error(png, "write failed");
    }
}

void png_flush_data(png_structp png)
{
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (std::fflush(sink->file) != 0) {
        sink->error = errno ? errno : EIO;
        png_error(png, "write failed");
    }
}

[[noreturn]] void png_fail(png_structp png, png_const_charp /*message*/)
{
    png_longjmp(png, 1);
}

void png_warn(png_structp /*png*/, png_const_charp /*message*/) {}

// Kept free of C++ objects: libpng reports errors by longjmp. Returns 0, an errno, or -1 when
// libpng itself failed.
int encode_png(FILE* file, const uint8_t* rgb, png_uint_32 width, png_uint_32 height)
{
    PngSink sink{file, 0};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &png_fail, &png_warn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return ENOMEM;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return sink.error ? sink.error : -1;
    }
    png_set_write_fn(png, &sink, &png_write_data, &png_flush_data);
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
    return 0;
}

// A file is written under a hidden name beside its own and renamed to it once whole, so that a
// full disk or a process killed mid-write never leaves a cut file under the real name.
std::string temporary_name(const std::string& path)
{
    const std::filesystem::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".tmp")).string();
}

std::string failure(const std::string& path, int error)
{
    return path + ": " + (error > 0 ? std::strerror(error) : "cannot encode PNG");
}

// Writes the temporary of `path` with `write` (which returns 0 or an errno); on failure the
// temporary is gone and the message names `path`.
std::string write_temporary(const std::string& path, const std::function<int(FILE*)>& write)
{
    const std::string temp = temporary_name(path);
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file)
        return failure(path, errno);
    int error = write(file);
    if (error == 0 && std::fflush(file) != 0)
        error = errno ? errno : EIO;
    if (std::fclose(file) != 0 && error == 0)
        error = errno ? errno : EIO;
    if (error != 0) {
        std::remove(temp.c_str());
        return failure(path, error);
    }
    return {};
}

std::string rename_into_place(const std::string& path)
{
    const std::string temp = temporary_name(path);
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::remove(temp.c_str());
        return failure(path, error);
    }
    return {};
}

int write_png_data(FILE* file, const pc::Frame& frame)
{
    const std::vector<uint8_t> rgb = frame_rgb(frame);
    return encode_png(file, rgb.data(), static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height));
}

int write_json_data(FILE* file, const pc::Frame& frame)
{
    const std::string text = frame_json(frame).dump() + "\n";
    return std::fwrite(text.data(), 1, text.size(), file) == text.size() ? 0 : (errno ? errno : EIO);
}

}  // namespace

std::string write_png(const std::string& path, const pc::Frame& frame)
{
    if (std::string error = write_temporary(path, [&](FILE* f) { return write_png_data(f, frame); }); !error.empty())
        return error;
    return rename_into_place(path);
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

std::string write_capture(const std::string& dir, int index, const pc::Frame& frame)
{
    char stem[16];
    std::snprintf(stem, sizeof stem, "%04d", index);
    const std::string png = dir + "/" + stem + ".png", json = dir + "/" + stem + ".json";
    // Both halves are complete before either takes its name: a capture is the pair or nothing.
    if (std::string error = write_temporary(png, [&](FILE* f) { return write_png_data(f, frame); }); !error.empty())
        return error;
    if (std::string error = write_temporary(json, [&](FILE* f) { return write_json_data(f, frame); }); !error.empty()) {
        std::remove(temporary_name(png).c_str());
        return error;
    }
    if (std::string error = rename_into_place(png); !error.empty()) {
        std::remove(temporary_name(json).c_str());
        return error;
    }
    if (std::string error = rename_into_place(json); !error.empty()) {
        std::remove(png.c_str());
        return error;
    }
    return {};
}

bool is_capture_file_name(std::string_view name)
{
    if (name.starts_with('.') && name.ends_with(".tmp"))
        name = name.substr(1, name.size() - 5);
    const std::size_t digits = std::min(name.find_first_not_of("0123456789"), name.size());
    const std::string_view extension = name.substr(digits);
    return digits >= 4 && (extension == ".png" || extension == ".json");
}

std::string prepare_capture_folder(const std::string& dir)
{
    const std::string name = "capture folder " + dir;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    struct stat link_info {}, target {};
    if (ec || stat(dir.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
        if (lstat(dir.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode) && stat(dir.c_str(), &target) != 0)
            return name + " is a symbolic link to something missing: " + std::strerror(errno);
        if (stat(dir.c_str(), &target) == 0 && !S_ISDIR(target.st_mode))
            return name + " is not a folder: " + std::strerror(ENOTDIR);
        return "cannot create " + name + ": " + (ec ? ec.message() : std::strerror(errno));
    }
    // Only an attempt tells: permissions, a read-only mount, a full disk of inodes.
    const std::string probe = dir + "/.write-test";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return name + " is not writable: " + std::strerror(errno);
    ::close(fd);
    std::remove(probe.c_str());

    // Earlier captures would mix with this run's without a trace of which is which.
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        if (!is_capture_file_name(it->path().filename().string()) || !it->is_regular_file(ec))
            continue;
        if (std::filesystem::remove(it->path(), ec); ec)
            return "cannot delete the earlier capture " + it->path().string() + ": " + ec.message();
    }
    if (ec)
        return "cannot read " + name + ": " + ec.message();
    return {};
}

}  // namespace host
