/*
 * Finds the recording format for a file name and builds the user-facing texts about formats by
 * walking the RecordFormats rows in table order. No state is kept between calls: each text is
 * built afresh, so a changed row shows up without edits here. The two format lists share one
 * helper, which differs only in whether it mentions losslessness.
 */
#include "host/record_formats.h"

namespace host {

const RecordFormat* record_format_for(std::string_view path)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: "runs.v2/outro" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return nullptr;
    // The rows hold lower-case extensions, so ".MKV" must be folded before the exact comparison.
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
        // Stays empty for a row without a codec name, so .gif is listed bare or as ".gif
        // (lossless)", never with empty brackets.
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
    // The formats with a default of their own, grouped by it: "; .webm: 960x720; .apng, .gif: native".
    std::string others;
    for (std::size_t i = 0; i < RecordFormats.size(); ++i) {
        const std::string_view size = RecordFormats[i].default_size;
        // The sentence names the general default itself, so its rows count as already seen.
        bool seen = size == DefaultRecordSize;
        for (std::size_t j = 0; j < i && !seen; ++j)
            seen = size == RecordFormats[j].default_size;
        if (seen)
            continue;
        std::string these;
        // Starting at i suffices, as no earlier row has this size.
        for (std::size_t j = i; j < RecordFormats.size(); ++j)
            if (size == RecordFormats[j].default_size)
                these += (these.empty() ? "" : ", ") + std::string(RecordFormats[j].extension);
        others += "; " + these + ": " + std::string(size);
    }
    return "recording: WxH, the picture both modes fill as 4:3 (default " + std::string(DefaultRecordSize) + others
           + "), or native (each frame's own pixels, with their aspect in the file)";
}

std::string record_lossless_help()
{
    std::string text;
    // Rows lossless by their ordinary codec have no encoder here, which leaves ".mp4 and .webm".
    for (const RecordFormat& format : RecordFormats)
        if (format.lossless_codec.encoder)
            text += (text.empty() ? "" : " and ") + std::string(format.extension);
    return "recording: lossless RGB in " + text + " too";
}

std::string record_format_table()
{
    std::string table = "| extension | what is written | times kept to |\n|---|---|---|\n";
    // Cell texts go in unescaped, so a "|" in a row would split its cell.
    for (const RecordFormat& format : RecordFormats)
        table += std::string("| `") + format.extension + "` | " + format.what_is_written + " | " + format.times_kept_to
                 + " |\n";
    return table;
}

}  // namespace host
