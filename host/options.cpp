#include "host/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "host/arguments.h"

namespace host {

namespace {

constexpr const char* StatusHelp =
    "Exit status: the program's own (reader: the rows of the restored text mode; outro: 0),\n"
    "130 when Ctrl-C or Ctrl-Break ended it, 64 bad usage or key script, 65 font missing or\n"
    "not 8x16 PSF, 69 no display available, 73 a capture, the trace or standard output could\n"
    "not be written (the line printed says why), 124 --max-frames reached, 125 the key script\n"
    "ran out while the program waited for a key.\n";

}  // namespace

std::variant<std::vector<CaptureMoment>, std::string> parse_capture_moments(const std::string& text)
{
    std::vector<CaptureMoment> moments;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = std::string_view(text).substr(start, comma - start);
        start = comma + 1;
        if (item == "idle") {
            moments.push_back({CaptureMoment::Kind::Idle, 0});
        } else if (item == "exit") {
            moments.push_back({CaptureMoment::Kind::Exit, 0});
        } else if (item.starts_with("frame:")) {
            const auto frame = parse_decimal(item.substr(6), 1, MaxFrameNumber);
            if (!frame)
                return "in frame:N, N must be " + decimal_range(1, MaxFrameNumber) + ", got " + quote_escaped(item);
            moments.push_back({CaptureMoment::Kind::Frame, *frame});
        } else if (item.empty()) {
            // A stray comma is more likely a moment left out than one meant to be there.
            return "empty item in " + quote_escaped(text);
        } else {
            return "expected idle, exit or frame:N, got " + quote_escaped(item);
        }
    }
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
    app.add_option("--capture", options.capture_dir,
                   "headless: write captures (NNNN.png, NNNN.json) into this folder, deleting those of an earlier "
                   "run there first (other files stay)");
    std::string capture_at = "idle,exit";
    app.add_option("--capture-at", capture_at, "headless: idle, exit, frame:N, comma separated (default idle,exit)");
    app.add_option("--trace", options.trace_file, "headless: write DAC writes and mode sets as JSON lines");
    std::string max_frames, scale, screenshot_at;
    app.add_option("--max-frames", max_frames, "headless: stop after this many frames, 1 to 1000000000 (default 1000000)")
        ->type_name("N");
    std::string aspect = "4:3";
    app.add_option("--aspect", aspect, "window: 4:3 or square pixels")->check(CLI::IsMember({"4:3", "square"}));
    app.add_option("--scale", scale, "window: whole-number scale of the picture, 1 to 16")->type_name("N");
    app.add_flag("--fullscreen", options.fullscreen, "window: start fullscreen");
    app.add_option("--screenshot-at", screenshot_at,
                   "window, for testing: save frame N to the --screenshot file, then stop with status 0")
        ->type_name("N");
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
                           std::string(program_name) + ": " + printable(e.what()) + "\nTry --help.\n"};
    }
    const auto usage = [&](const std::string& message) {
        return ParseResult{std::nullopt, exit_status::Usage, std::string(program_name) + ": " + message + "\n"};
    };
    struct Number {
        const char* name;
        const std::string& text;
        uint64_t min, max;
        uint64_t& value;
    };
    uint64_t scale_value = 0;
    for (const Number& n : {Number{"--max-frames", max_frames, 1, MaxFrameNumber, options.max_frames},
                            Number{"--scale", scale, 1, 16, scale_value},
                            Number{"--screenshot-at", screenshot_at, 1, MaxFrameNumber, options.screenshot_at}}) {
        if (app.count(n.name) == 0)
            continue;
        const auto value = parse_decimal(n.text, n.min, n.max);
        if (!value)
            return usage(std::string(n.name) + " must be " + decimal_range(n.min, n.max) + ", got " + quote_escaped(n.text));
        n.value = *value;
    }
    options.scale = static_cast<int>(scale_value);

    options.display = display == "window"     ? Display::Window
                      : display == "terminal" ? Display::Terminal
                      : display == "headless" ? Display::Headless
                                              : Display::Auto;
    options.aspect = aspect == "square" ? Aspect::Square : Aspect::FourThree;
    options.colours = colours == "truecolor" ? Colours::TrueColour : colours == "256" ? Colours::Palette256 : Colours::Auto;
    auto moments = parse_capture_moments(capture_at);
    if (auto* error = std::get_if<std::string>(&moments))
        return usage("--capture-at: " + *error);
    options.capture_at = std::get<std::vector<CaptureMoment>>(std::move(moments));
    return ParseResult{options, 0, {}};
}

}  // namespace host
