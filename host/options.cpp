#include "host/options.h"

#include <CLI/CLI.hpp>

#include <sstream>

#include "host/record/record_format.h"

namespace host {

namespace {

constexpr const char* StatusHelp =
    "Exit status: the program's own (reader: the rows of the restored text mode; outro: 0),\n"
    "130 when Ctrl-C or Ctrl-Break ended it, 64 bad usage or key script, 65 font missing or\n"
    "not 8x16 PSF, 69 no display available, 73 capture folder, trace file or recording not\n"
    "writable (a recording cut short by a write error is removed), 124 --max-frames reached,\n"
    "125 the key script ran out while the program waited for a key.\n";

constexpr int RecordSizeMin = 16;
constexpr int RecordSizeMax = 7680;
constexpr uint64_t RecordFrameMax = 1'000'000'000;

// A whole number in plain decimal digits, no sign, at most `max`.
bool parse_decimal(const std::string& text, uint64_t max, uint64_t& value)
{
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(text);
    return value <= max;
}

struct OptionError {
    int status;
    std::string message;
};

// The recording's file name and size, which depend on each other.
std::optional<OptionError> check_record_file(const Options& options, const std::string& size_text)
{
    if (options.record_file.empty())
        return std::nullopt;
    const auto format = record::record_format_for(options.record_file);
    if (!format)
        return OptionError{exit_status::CannotWrite, "--record: cannot record to " + options.record_file
                                                         + "; the formats are " + record::SupportedExtensions};
    if (format->needs_even_size && (options.record_width % 2 != 0 || options.record_height % 2 != 0))
        return OptionError{exit_status::Usage, std::string("--record-size: ") + format->extension
                                                   + " needs an even width and height, got " + size_text};
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<CaptureMoment>> parse_capture_moments(const std::string& text)
{
    std::vector<CaptureMoment> moments;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item == "idle") {
            moments.push_back({CaptureMoment::Kind::Idle, 0});
        } else if (item == "exit") {
            moments.push_back({CaptureMoment::Kind::Exit, 0});
        } else if (item.starts_with("frame:") && item.size() > 6
                   && item.find_first_not_of("0123456789", 6) == std::string::npos && item.size() < 20) {
            const uint64_t frame = std::stoull(item.substr(6));
            if (frame == 0)
                return std::nullopt;
            moments.push_back({CaptureMoment::Kind::Frame, frame});
        } else {
            return std::nullopt;
        }
    }
    if (moments.empty())
        return std::nullopt;
    return moments;
}

bool parse_record_size(const std::string& text, int& width, int& height)
{
    if (text == "native") {
        width = 0;
        height = 0;
        return true;
    }
    const std::size_t x = text.find('x');
    uint64_t w = 0, h = 0;
    if (x == std::string::npos || !parse_decimal(text.substr(0, x), RecordSizeMax, w)
        || !parse_decimal(text.substr(x + 1), RecordSizeMax, h) || w < RecordSizeMin || h < RecordSizeMin)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool parse_record_frames(const std::string& text, uint64_t& first, uint64_t& last)
{
    const std::size_t dash = text.find('-');
    uint64_t a = 0, b = 0;
    if (dash == std::string::npos || !parse_decimal(text.substr(0, dash), RecordFrameMax, a)
        || !parse_decimal(text.substr(dash + 1), RecordFrameMax, b) || a < 1 || b < a)
        return false;
    first = a;
    last = b;
    return true;
}

ParseResult parse_options(int argc, char** argv, const char* program_name)
{
    Options options;
    CLI::App app{std::string(program_name) + " on an emulated VGA PC.\n"
                 "The program takes no arguments of its own; these options choose how the PC is shown."};
    app.footer(StatusHelp);
    app.set_version_flag("--version", std::string(program_name) + " " PROJECT_VERSION);

    std::string display = "auto";
    app.add_option("--display", display, "window, terminal or headless (default: window when a display is available, "
                                         "else terminal when stdin and stdout are a terminal)")
        ->check(CLI::IsMember({"auto", "window", "terminal", "headless"}));
    app.add_option("--font", options.font, "8x16 PSF font for the VGA character set (default: the console-data font)");
    app.add_flag("--realtime", options.realtime, "headless: pace frames to the display rate");
    app.add_option("--keys", options.keys, "headless or window: key script, e.g. \"Down Enter wait:10 Esc @300:Space\"");
    app.add_option("--capture", options.capture_dir, "headless: write captures (PNG and JSON) into this folder");
    std::string capture_at = "idle,exit";
    app.add_option("--capture-at", capture_at, "headless: idle, exit, frame:N, comma separated (default idle,exit)");
    app.add_option("--trace", options.trace_file, "headless: write DAC writes and mode sets as JSON lines");
    app.add_option("--max-frames", options.max_frames, "headless: stop after this many frames (default 1000000)")
        ->check(CLI::PositiveNumber);
    std::string aspect = "4:3";
    app.add_option("--aspect", aspect, "window: 4:3 or square pixels")->check(CLI::IsMember({"4:3", "square"}));
    app.add_option("--scale", options.scale, "window: whole-number scale of the picture")->check(CLI::Range(1, 16));
    app.add_flag("--fullscreen", options.fullscreen, "window: start fullscreen");
    app.add_option("--screenshot-at", options.screenshot_at,
                   "window, for testing: save frame N to the --screenshot file, then stop with status 0")
        ->check(CLI::PositiveNumber);
    app.add_option("--screenshot", options.screenshot_file,
                   "window, for testing: the PNG --screenshot-at writes; FILE.shown.ppm gets what the window showed");
    std::string colours = "auto";
    app.add_option("--colors", colours, "terminal: truecolor or 256")->check(CLI::IsMember({"auto", "truecolor", "256"}));
    app.add_option("--record", options.record_file,
                   "record the run to a video, any display: .mkv (FFV1, lossless), .mp4 (H.264), .webm (VP9), "
                   ".apng, .gif (lossless); a recording cut short by a write error is removed");
    std::string record_size = "1440x1080";
    app.add_option("--record-size", record_size,
                   "recording: WxH, the picture both modes fill as 4:3 (default 1440x1080), or native "
                   "(each frame's own pixels, with their aspect in the file)");
    std::string record_frames;
    app.add_option("--record-frames", record_frames, "recording: only frames A-B, numbered as captures are");
    app.add_flag("--record-lossless", options.record_lossless, "recording: lossless RGB in .mp4 and .webm too");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return ParseResult{std::nullopt, 0, app.help()};
    } catch (const CLI::CallForVersion&) {
        return ParseResult{std::nullopt, 0, std::string(program_name) + " " PROJECT_VERSION "\n"};
    } catch (const CLI::ParseError& e) {
        return ParseResult{std::nullopt, exit_status::Usage,
                           std::string(program_name) + ": " + e.what() + "\nTry --help.\n"};
    }

    options.display = display == "window"     ? Display::Window
                      : display == "terminal" ? Display::Terminal
                      : display == "headless" ? Display::Headless
                                              : Display::Auto;
    options.aspect = aspect == "square" ? Aspect::Square : Aspect::FourThree;
    options.colours = colours == "truecolor" ? Colours::TrueColour : colours == "256" ? Colours::Palette256 : Colours::Auto;
    const auto moments = parse_capture_moments(capture_at);
    if (!moments)
        return ParseResult{std::nullopt, exit_status::Usage,
                           std::string(program_name) + ": --capture-at: expected idle, exit or frame:N, got '"
                               + capture_at + "'\n"};
    options.capture_at = *moments;
    if (!parse_record_size(record_size, options.record_width, options.record_height))
        return ParseResult{std::nullopt, exit_status::Usage,
                           std::string(program_name) + ": --record-size must be WxH with whole numbers from "
                               + std::to_string(RecordSizeMin) + " to " + std::to_string(RecordSizeMax)
                               + ", or native; got '" + record_size + "'\n"};
    if (!record_frames.empty() && !parse_record_frames(record_frames, options.record_first_frame, options.record_last_frame))
        return ParseResult{std::nullopt, exit_status::Usage,
                           std::string(program_name) + ": --record-frames must be A-B with whole numbers from 1 to "
                               + std::to_string(RecordFrameMax) + ", A no more than B; got '" + record_frames + "'\n"};
    if (const auto error = check_record_file(options, record_size))
        return ParseResult{std::nullopt, error->status, std::string(program_name) + ": " + error->message + "\n"};
    return ParseResult{options, 0, {}};
}

}  // namespace host
