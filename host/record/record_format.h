// The file formats a recording can be written in, chosen by the file's extension. Only the
// table lives here (options check it before anything runs); the encoding is in video_writer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host::record {

enum class RecordFormat : uint8_t { Mkv, Mp4, Webm, Apng, Gif };

struct RecordFormatInfo {
    RecordFormat format;
    const char* extension;  // with the dot
    bool lossless;           // always lossless, whatever --record-lossless says
    bool needs_even_size;    // the codec's 4:2:0 chroma takes two by two pixels
};

inline constexpr std::array<RecordFormatInfo, 5> RecordFormats{{
    {RecordFormat::Mkv, ".mkv", true, false},
    {RecordFormat::Mp4, ".mp4", false, true},
    {RecordFormat::Webm, ".webm", false, true},
    {RecordFormat::Apng, ".apng", true, false},
    {RecordFormat::Gif, ".gif", true, false},
}};

inline constexpr const char* SupportedExtensions = ".mkv (FFV1), .mp4 (H.264), .webm (VP9), .apng, .gif";

// The format for a file name by its extension (case-insensitive), or nothing.
inline std::optional<RecordFormatInfo> record_format_for(std::string_view path)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::nullopt;
    std::string extension(path.substr(dot));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const RecordFormatInfo& info : RecordFormats)
        if (extension == info.extension)
            return info;
    return std::nullopt;
}

}  // namespace host::record
