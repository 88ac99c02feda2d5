#include "host/record_formats.h"

namespace host {

const RecordFormat* record_format_for(std::string_view path)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return nullptr;
    std::string extension(path.substr(dot));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const RecordFormat& format : RecordFormats)
        if (extension == format.extension)
            return &format;
    return nullptr;
}

namespace {

std::string list(bool say_lossless)
{
    std::string text;
    for (const RecordFormat& format : RecordFormats) {
        std::string said = format.codec_name;
        if (say_lossless && format.lossless)
            said += said.empty() ? "lossless" : ", lossless";
        text += (text.empty() ? "" : ", ") + std::string(format.extension) + (said.empty() ? "" : " (" + said + ")");
    }
    return text;
}

}  // namespace

std::string record_format_list()
{
    return list(false);
}

std::string record_format_help()
{
    return list(true);
}

std::string record_size_help()
{
    std::string native;
    for (const RecordFormat& format : RecordFormats)
        if (std::string_view(format.default_size) != DefaultRecordSize)
            native += (native.empty() ? "; " : ", ") + std::string(format.extension);
    return "recording: WxH, the picture both modes fill as 4:3 (default " + std::string(DefaultRecordSize) + native
           + ": native), or native (each frame's own pixels, with their aspect in the file)";
}

std::string record_lossless_help()
{
    std::string text;
    for (const RecordFormat& format : RecordFormats)
        if (format.lossless_codec.encoder)
            text += (text.empty() ? "" : " and ") + std::string(format.extension);
    return "recording: lossless RGB in " + text + " too";
}

std::string record_format_table()
{
    std::string table = "| extension | what is written | times kept to |\n|---|---|---|\n";
    for (const RecordFormat& format : RecordFormats)
        table += std::string("| `") + format.extension + "` | " + format.what_is_written + " | " + format.times_kept_to
                 + " |\n";
    return table;
}

}  // namespace host
