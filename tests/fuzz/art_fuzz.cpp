// Any screen, as every art file and as a terminal recording's events: no writer may crash or
// read outside the screen, whatever its cells and colours (attribute bits beyond 4, any byte as
// a character, palette values beyond 6 bits), and what they write must hold its own shape: the
// SAUCE record at the end of .ans and .xb, an XBin of exactly its size, cast events that are
// JSON arrays of a time, "o" and a string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "host/art/ansi_file.h"
#include "host/art/html_file.h"
#include "host/art/text_file.h"
#include "host/art/xbin_file.h"
#include "host/cast/cast_file.h"

namespace {

// Frames from the bytes: the first picks the mode, then three bytes a cell (character, colours),
// then palette bytes; what runs out stays blank. Two frames, so the cast's second event is a
// change from the first.
pc::Frame frame_from(const uint8_t* data, std::size_t size, std::size_t& at)
{
    pc::Frame f;
    const auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    const bool text = (next() & 1) != 0;
    f.mode = text ? 0x03 : 0x12;
    f.rows = text ? 25 : 30;
    f.cols = 80;
    f.width = text ? 720 : 640;
    f.height = text ? 400 : 480;
    f.cells.resize(static_cast<std::size_t>(f.rows * f.cols));
    for (pc::Cell& cell : f.cells) {
        if (at >= size)
            break;
        cell.ch = next();
        const uint8_t colours = next();
        cell.fg = colours & 0x0f;
        cell.bg = static_cast<uint8_t>(colours >> 4);
    }
    for (pc::Rgb6& c : f.palette)
        c = pc::Rgb6{next(), next(), next()};
    f.line_palette.assign(static_cast<std::size_t>(f.height), f.palette);
    f.cursor = pc::CursorState{next() % 30, next() % 90, (next() & 1) != 0};
    return f;
}

bool ends_with_sauce(const std::string& file)
{
    return file.size() >= 129 && file[file.size() - 129] == '\x1a' && file.compare(file.size() - 128, 7, "SAUCE00") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const pc::Font font{};
    std::size_t at = 0;
    const pc::Frame first = frame_from(data, size, at);
    const pc::Frame second = frame_from(data, size, at);
    const std::string ans = host::art::ansi_file(first);
    const std::string xb = host::art::xbin_file(first, font);
    if (!ends_with_sauce(ans) || !ends_with_sauce(xb) || xb.size() != 11 + 48 + 4096 + first.cells.size() * 2 + 129)
        std::abort();
    if (host::art::text_file(first).empty() || host::art::html_file(first).empty())
        std::abort();
    host::cast::CastEncoder encoder(data[0] & 2 ? host::terminal::ColourDepth::Palette256
                                                : host::terminal::ColourDepth::TrueColour);
    for (const pc::Frame* f : {&first, &second}) {
        const std::string line = encoder.event(f == &first ? 0 : 14'268'000, *f);
        if (line.empty())
            continue;
        const nlohmann::json event = nlohmann::json::parse(line);  // throws (and so fails) unless JSON
        if (event.size() != 3 || !event[0].is_number() || event[1] != "o" || !event[2].is_string())
            std::abort();
    }
    return 0;
}
