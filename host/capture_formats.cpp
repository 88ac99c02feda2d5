/*
 * Holds the table of capture formats and the lookups that work from it. The small functions at the
 * top give the different encoders one signature, so a row can point at any of them, and those that
 * need no font ignore it. parse_capture_formats turns an option's list into names found in the
 * table.
 */
#include "host/capture_formats.h"

#include <algorithm>

#include "host/arguments.h"
#include "host/art/ansi_file.h"
#include "host/art/html_file.h"
#include "host/art/text_file.h"
#include "host/art/xbin_file.h"
#include "host/screen_files.h"

namespace host {

namespace {

// An empty result from png_bytes stays empty, which is how a row reports that its file could not
// be made.
std::string png_file(const pc::Frame& frame, const pc::Font& /*font*/)
{
    const std::vector<uint8_t> png = png_bytes(frame);
    return std::string(png.begin(), png.end());
}

std::string json_file(const pc::Frame& frame, const pc::Font& /*font*/)
{
    return capture_json(frame);
}
std::string ans_file(const pc::Frame& frame, const pc::Font& /*font*/)
{
    return art::ansi_file(frame);
}
std::string xb_file(const pc::Frame& frame, const pc::Font& font)
{
    return art::xbin_file(frame, font);
}
std::string txt_file(const pc::Frame& frame, const pc::Font& /*font*/)
{
    return art::text_file(frame);
}
std::string html_page(const pc::Frame& frame, const pc::Font& /*font*/)
{
    return art::html_file(frame);
}

}  // namespace

// Row order is also the order in which parse_capture_formats returns names.
const std::array<CaptureFormat, 6> CaptureFormats{{
    {"png", "the frame as displayed", &png_file},
    {"json", "cells, colours, palette, DAC, line backgrounds, cursor", &json_file},
    {"ans", "ANSI art with SAUCE, standard colours", &ans_file},
    {"xb", "XBin with the screen's palette and font, and SAUCE", &xb_file},
    {"txt", "the text rows in UTF-8", &txt_file},
    {"html", "a page of coloured text", &html_page},
}};

// Matches the exact name, case included. The pointer leads into the table itself, which lets
// parse_capture_formats work out the row's index from it.
const CaptureFormat* capture_format_named(std::string_view name)
{
    for (const CaptureFormat& format : CaptureFormats)
        if (format.name == name)
            return &format;
    return nullptr;
}

std::variant<std::vector<std::string>, std::string> parse_capture_formats(std::string_view list)
{
    std::vector<bool> wanted(CaptureFormats.size(), false);
    // The comparison includes the end of the list so that a trailing comma is caught: "png,"
    // leaves start at 4, equal to the size, and the empty item is refused. Plain "png" also moves
    // start to 4, past its size of 3, and the loop ends. An empty list is refused as an empty
    // item.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view item = list.substr(start, comma - start);
        start = comma + 1;
        if (item.empty())
            return "empty item in " + quote_escaped(list);
        const CaptureFormat* format = capture_format_named(item);
        if (!format) {
            std::string names;
            for (const CaptureFormat& f : CaptureFormats)
                names += (names.empty() ? "" : ", ") + std::string(f.name);
            return "expected " + names + "; got " + quote_escaped(item);
        }
        // Setting a flag per row drops repeats: "json,png,json" comes back as png, json.
        wanted[static_cast<std::size_t>(format - CaptureFormats.data())] = true;
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < CaptureFormats.size(); ++i)
        if (wanted[i])
            names.emplace_back(CaptureFormats[i].name);
    return names;
}

std::string capture_formats_help()
{
    std::string help;
    for (const CaptureFormat& f : CaptureFormats)
        help += (help.empty() ? "" : ", ") + std::string(f.name) + " (" + std::string(f.what) + ")";
    return help;
}

}  // namespace host
