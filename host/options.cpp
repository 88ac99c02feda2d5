#include "host/options.h"

#include <CLI/CLI.hpp>

#include <sstream>

namespace host {

namespace {

constexpr const char* StatusHelp =
    "Exit status: the program's own (reader: the rows of the restored text mode; outro: 0),\n"
    "130 when Ctrl-C or Ctrl-Break ended it, 64 bad usage or key script, 65 font missing or\n"
    "not 8x16 PSF, 69 no display available, 73 capture folder or trace file not writable,\n"
    "124 --max-frames reached, 125 the key script ran out while the program waited for a key.\n";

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
    return ParseResult{options, 0, {}};
}

}  // namespace host
