/*
 * Turns the command line into an Options value, or into a status and a text to print.
 * parse_options() runs the whole path: prepare_arguments() mends the argument list, CLI11 sorts it
 * into variables, and the helpers turn text into numbers, moments and sizes, the first failure
 * ending the parse with its message. Options bound to one kind of display are only noted during
 * parsing; unused_options() judges them against the display it is given.
 */
#include "host/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "host/arguments.h"
#include "host/capture_formats.h"
#include "host/record_formats.h"

namespace host {

namespace {

// Plain text shown as the footer of --help. Nothing ties its numbers to exit_status, so a status
// that changes there has to be changed here by hand.
constexpr const char* StatusHelp =
    "Exit status: the program's own (reader: the rows of the restored text mode, 25; outro: 0),\n"
    "130 when Ctrl-C or Ctrl-Break ended it, 64 bad usage or key script or two outputs on one\n"
    "file, 65 font missing or not 8x16 PSF, 69 no display available, 72 --record without the\n"
    "recorder installed, 73 a capture, the trace, a recording or standard output could not be\n"
    "written (the line printed says why; a recording cut short by a write error is removed),\n"
    "124 --max-frames reached, 125 the key script ran out while the program waited for a key.\n";

constexpr uint64_t RecordSizeMin = 16;
constexpr uint64_t RecordSizeMax = 7680;

// Carries its own status because the failures differ: an unknown extension gives CannotWrite, an
// odd size gives Usage.
struct OptionError {
    int status;
    std::string message;
};

// The recording's file name and size, which depend on each other. A terminal recording takes
// no size and needs no recorder: every extension --record accepts is named here.
std::optional<OptionError> check_record_file(const Options& options, const std::string& size_text)
{
    if (options.record_file.empty() || is_cast_file(options.record_file))
        return std::nullopt;
    const RecordFormat* format = record_format_for(options.record_file);
    if (!format)
        return OptionError{exit_status::CannotWrite, "--record: cannot record to " + quote_escaped(options.record_file)
                                                         + "; the formats are " + record_format_list()
                                                         + ", .cast (asciicast)"};
    // A native size arrives as 0 by 0 and passes, both being even; 641x480 is refused for such a
    // format.
    if (format->needs_even_size && (options.record_width % 2 != 0 || options.record_height % 2 != 0))
        return OptionError{exit_status::Usage, std::string("--record-size: ") + format->extension
                                                   + " needs an even width and height, got " + quote_escaped(size_text)};
    return std::nullopt;
}

// CLI11 reads "--opt=" as a bare "--opt" and takes the next argument for its value, and reads a
// flag's value as a boolean or a count ("--fullscreen=2"). Mended before it sees them: "--opt="
// is "--opt" with an empty value, a flag given a value is refused, and so is anything after
// "--", which CLI11 would lump with everything else it did not expect. The arguments come out
// last first, as CLI11 takes a list.
std::optional<std::string> prepare_arguments(const CLI::App& app, int argc, char** argv, std::vector<std::string>& args)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            if (i + 1 < argc)
                return "the program takes no arguments of its own, and options after -- are not read: got "
                       + quote_escaped(argv[i + 1]) + "; put options before --, or leave it out";
            break;
        }
        // Only the first = splits, so --font=a=b has the name --font and reaches CLI11 whole.
        const std::size_t equals = arg.find('=');
        if (arg.starts_with("--") && equals != std::string_view::npos) {
            const std::string name(arg.substr(0, equals));
            const CLI::Option* option = app.get_option_no_throw(name);
            if (option && option->get_items_expected_max() == 0)
                return name + " takes no value, got " + quote_escaped(arg.substr(equals + 1)) + "; give " + name + " alone";
            // --font= becomes two arguments, --font and an empty one, which lets the check for
            // empty values in parse_options() name the option.
            if (option && equals + 1 == arg.size()) {
                args.push_back(name);
                args.emplace_back();
                continue;
            }
        }
        args.emplace_back(arg);
    }
    std::reverse(args.begin(), args.end());
    return std::nullopt;
}

// The options a single kind of display uses: given for another, they would do nothing.
struct DisplayOption {
    const char* name;
    Display display;
};
// Names must be spelled as parse_options() registers them: app.count() throws for a name it does
// not know, and that call stands outside the try block.
constexpr DisplayOption DisplayOptions[] = {
    {"--realtime", Display::Headless}, {"--max-frames", Display::Headless}, {"--capture-at", Display::Headless},
    {"--aspect", Display::Window},     {"--scale", Display::Window},        {"--scaling", Display::Window},
    {"--fullscreen", Display::Window}, {"--screenshot", Display::Window},   {"--screenshot-at", Display::Window},
    {"--colors", Display::Terminal},
};

const char* display_name(Display display)
{
    switch (display) {
    case Display::Window: return "window";
    case Display::Terminal: return "terminal";
    case Display::Headless: return "headless";
    case Display::Auto: break;
    }
    return "auto";
}

}  // namespace

// Gives the message for the first noted option that does not fit the display, or an empty string
// when all fit. Auto matches no option's display and gives an empty string too, so pass the
// display finally chosen. When several misfit, the order of the DisplayOptions table decides which
// is named, not the command line.
std::string unused_options(const Options& options, Display display)
{
    if (display == Display::Auto)
        return {};
    for (const auto& [wanted, name] : options.display_options)
        if (wanted != display)
            return name + " is for " + display_name(wanted) + " runs and does nothing in a " + display_name(display)
                   + " one; leave it out, or use --display=" + display_name(wanted);
    return {};
}

// Compares the end of the path with .cast, folding A to Z of the path by hand: OUT.CAST matches,
// out.cast.mkv does not. The extension here has to stay in lower case, as it is not folded itself.
bool is_cast_file(std::string_view path)
{
    constexpr std::string_view extension = ".cast";
    // Without this, a shorter path would make path.end() minus five point before its start.
    if (path.size() < extension.size())
        return false;
    return std::equal(extension.begin(), extension.end(), path.end() - extension.size(), [](char wanted, char c) {
        return wanted == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    });
}

std::variant<std::vector<CaptureMoment>, std::string> parse_capture_moments(const std::string& text)
{
    std::vector<CaptureMoment> moments;
    // The bound is <= so that an item is still read after a closing comma. In "idle," (5
    // characters) the first pass sets start to 5, and the second finds an empty item there and
    // reports it. After "idle" start is also 5, past the size of 4, and the loop ends. Empty text
    // is refused the same way.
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

// Accepts WxH or native, which is stored as 0 by 0, a size that WxH cannot give since both sides
// start at 16. On failure width and height keep their old values, as both halves are parsed before
// either is stored.
bool parse_record_size(const std::string& text, int& width, int& height)
{
    if (text == "native") {
        width = 0;
        height = 0;
        return true;
    }
    const std::size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    const auto w = parse_decimal(std::string_view(text).substr(0, x), RecordSizeMin, RecordSizeMax);
    const auto h = parse_decimal(std::string_view(text).substr(x + 1), RecordSizeMin, RecordSizeMax);
    if (!w || !h)
        return false;
    width = static_cast<int>(*w);
    height = static_cast<int>(*h);
    return true;
}

// Reads A-B: 100-250 and 7-7 are accepted, 250-100 and a number without a dash are not. first and
// last are written only on success.
bool parse_record_frames(const std::string& text, uint64_t& first, uint64_t& last)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos)
        return false;
    const auto a = parse_decimal(std::string_view(text).substr(0, dash), 1, MaxFrameNumber);
    const auto b = parse_decimal(std::string_view(text).substr(dash + 1), 1, MaxFrameNumber);
    if (!a || !b || *b < *a)
        return false;
    first = *a;
    last = *b;
    return true;
}

// Returns options with status 0, or no options with a status and a text. --help and --version take
// the second form, also with status 0, so the presence of options, not the status, tells whether
// to go on. The stages build on each other: choices are checked before they are mapped to enums,
// and the record size is parsed before check_record_file() looks at it.
ParseResult parse_options(int argc, char** argv, const char* program_name)
{
    Options options;
    CLI::App app{std::string(program_name)
                 + " on an emulated VGA PC.\n"
                   "The program takes no arguments of its own; these options choose how the PC is shown."};
    app.footer(StatusHelp);
    app.set_version_flag("--version", std::string(program_name) + " " PROJECT_VERSION);

    // Values checked further down land in text variables first, so that the messages are worded
    // here. A starting text such as auto is the default and passes through the same checks as a
    // typed one.
    std::string display = "auto";
    app.add_option("--display", display,
                   "window, terminal or headless (default: window when a display is available, "
                   "else terminal when stdin and stdout are a terminal)");
    app.add_option("--font", options.font, "8x16 PSF font for the VGA character set (default: the console-data font)");
    app.add_flag("--realtime", options.realtime, "headless: pace frames to the display rate");
    app.add_option("--keys", options.keys, "headless or window: key script, e.g. \"Down Enter wait:10 Esc @300:Space\"");
    app.add_option("--capture", options.capture_dir,
                   "headless: write captures (NNNN.png, NNNN.json) into this folder, deleting those of an earlier "
                   "run there first (other files stay)");
    std::string capture_format;
    app.add_option("--capture-format", capture_format,
                   "headless captures and the window's Ctrl+F5: the files of each, comma separated, from "
                       + capture_formats_help() + " (default " + std::string(DefaultCaptureFormats)
                       + "; Ctrl+F5 a PNG alone)")
        ->type_name("LIST");
    std::string capture_at = "idle,exit";
    app.add_option("--capture-at", capture_at, "headless: idle, exit, frame:N, comma separated (default idle,exit)");
    app.add_option("--trace", options.trace_file, "headless: write DAC writes and mode sets as JSON lines");
    // The ranges in these help texts are typed out by hand. The limits applied are those in the
    // Number table below, so both have to change together.
    std::string max_frames, scale, screenshot_at;
    app.add_option("--max-frames", max_frames, "headless: stop after this many frames, 1 to 1000000000 (default 1000000)")
        ->type_name("N");
    std::string aspect = "4:3";
    app.add_option("--aspect", aspect, "window: 4:3 or square pixels");
    app.add_option("--scale", scale, "window: whole-number scale of the picture, 1 to 16")->type_name("N");
    app.add_flag("--fullscreen", options.fullscreen, "window: start fullscreen");
    std::string scaling = "sharp";
    app.add_option("--scaling", scaling,
                   "window: sharp (fill the window, every scan line equally tall) or integer (whole multiples, "
                   "black bars)");
    app.add_option("--screenshot-at", screenshot_at,
                   "window, for testing: save frame N to the --screenshot file, then stop with status 0")
        ->type_name("N");
    app.add_option("--screenshot", options.screenshot_file,
                   "window, for testing: the PNG --screenshot-at writes; FILE.shown.ppm gets what the window showed");
    std::string colours = "auto";
    app.add_option("--colors", colours, "terminal: truecolor or 256");
    app.add_option("--record", options.record_file,
                   "record the run to a video, any display: " + record_format_help()
                       + ", or .cast (asciicast of the terminal rendition, needs no recorder); a recording cut short by a "
                         "write error is removed");
    std::string record_size;  // empty: the format's own default
    app.add_option("--record-size", record_size, record_size_help());
    std::string record_frames;
    app.add_option("--record-frames", record_frames, "recording: only frames A-B, numbered as captures are");
    app.add_flag("--record-lossless", options.record_lossless, record_lossless_help());

    const auto usage = [&](const std::string& message) {
        return ParseResult{std::nullopt, exit_status::Usage, std::string(program_name) + ": " + message + "\n"};
    };
    std::vector<std::string> args;
    if (const auto error = prepare_arguments(app, argc, argv, args))
        return usage(*error);
    // CLI11 reports --help and --version by throwing. Both types derive from ParseError, so their
    // handlers have to come first or they would end as usage errors.
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        return ParseResult{std::nullopt, 0, app.help()};
    } catch (const CLI::CallForVersion&) {
        return ParseResult{std::nullopt, 0, std::string(program_name) + " " PROJECT_VERSION "\n"};
    } catch (const CLI::ParseError& e) {
        return ParseResult{std::nullopt, exit_status::Usage,
                           std::string(program_name) + ": " + printable(e.what()) + "\nTry --help.\n"};
    }
    // Every option with a value needs one: an empty font, folder or file name is a mistake. An
    // empty key script is one that plays no keys, as callers that build the script pass it.
    for (const CLI::Option* option : app.get_options()) {
        const auto& given = option->results();
        // Flags expect no items and are left out. --font= and --font followed by an empty argument
        // are refused alike.
        if (option->get_items_expected_max() > 0 && option->get_name() != "--keys"
            && std::find(given.begin(), given.end(), "") != given.end())
            return usage(option->get_name() + " needs a value, got an empty one");
    }
    struct Choice {
        const char* name;
        const std::string& text;
        std::initializer_list<const char*> allowed;
    };
    for (const Choice& c :
         {Choice{"--display", display, {"auto", "window", "terminal", "headless"}},
          Choice{"--aspect", aspect, {"4:3", "square"}}, Choice{"--scaling", scaling, {"sharp", "integer"}},
          Choice{"--colors", colours, {"auto", "truecolor", "256"}}}) {
        if (std::find(c.allowed.begin(), c.allowed.end(), c.text) != c.allowed.end())
            continue;
        std::string names;
        for (const char* name : c.allowed)
            names += std::string(names.empty() ? "" : ", ") + name;
        return usage(std::string(c.name) + " must be one of " + names + "; got " + quote_escaped(c.text));
    }
    // app.count() is 0 for an option left at its default, so only what was really given gets
    // noted. The display may still be auto here, which is why no misfit is refused yet.
    for (const DisplayOption& d : DisplayOptions)
        if (app.count(d.name) > 0)
            options.display_options.emplace_back(d.display, d.name);
    struct Number {
        const char* name;
        const std::string& text;
        uint64_t min, max;
        uint64_t& value;
    };
    // The table writes uint64_t values, so the scale is converted to int afterwards. It stays 0
    // when --scale is absent, a value that cannot be typed as the range starts at 1.
    uint64_t scale_value = 0;
    for (const Number& n : {Number{"--max-frames", max_frames, 1, MaxFrameNumber, options.max_frames},
                            Number{"--scale", scale, 1, 16, scale_value},
                            Number{"--screenshot-at", screenshot_at, 1, MaxFrameNumber, options.screenshot_at}}) {
        // An option not given keeps the value Options starts with, and its empty text is not
        // parsed.
        if (app.count(n.name) == 0)
            continue;
        const auto value = parse_decimal(n.text, n.min, n.max);
        if (!value)
            return usage(std::string(n.name) + " must be " + decimal_range(n.min, n.max) + ", got " + quote_escaped(n.text));
        n.value = *value;
    }
    options.scale = static_cast<int>(scale_value);

    // The loop over the choices has let through listed words alone, so the last branch of each
    // mapping can stand for the one word left: auto here, then 4:3, sharp and auto.
    options.display = display == "window"     ? Display::Window
                      : display == "terminal" ? Display::Terminal
                      : display == "headless" ? Display::Headless
                                              : Display::Auto;
    options.aspect = aspect == "square" ? Aspect::Square : Aspect::FourThree;
    options.scaling = scaling == "integer" ? Scaling::Integer : Scaling::Sharp;
    options.colours = colours == "truecolor" ? Colours::TrueColour : colours == "256" ? Colours::Palette256 : Colours::Auto;
    auto moments = parse_capture_moments(capture_at);
    if (auto* error = std::get_if<std::string>(&moments))
        return usage("--capture-at: " + *error);
    options.capture_at = std::get<std::vector<CaptureMoment>>(std::move(moments));
    // Empty means --record-size was not given, as an empty value typed by hand was refused above.
    // A file with no known format gets DefaultRecordSize, so the parse below has something to
    // read; check_record_file() then deals with the extension.
    if (record_size.empty()) {
        const RecordFormat* format = record_format_for(options.record_file);
        record_size = format ? format->default_size : DefaultRecordSize;
    }
    // Not filled in when absent, because the default is not one value: headless captures and the
    // window's Ctrl+F5 differ, as the option's help says.
    if (app.count("--capture-format") > 0) {
        auto formats = parse_capture_formats(capture_format);
        if (auto* error = std::get_if<std::string>(&formats))
            return usage("--capture-format: " + *error);
        options.capture_formats = std::get<std::vector<std::string>>(std::move(formats));
    }
    if (!parse_record_size(record_size, options.record_width, options.record_height))
        return usage("--record-size must be WxH with whole numbers from " + std::to_string(RecordSizeMin) + " to "
                     + std::to_string(RecordSizeMax) + ", or native; got " + quote_escaped(record_size));
    if (!record_frames.empty() && !parse_record_frames(record_frames, options.record_first_frame, options.record_last_frame))
        return usage("--record-frames must be A-B, each " + decimal_range(1, MaxFrameNumber) + ", A no more than B; got "
                     + quote_escaped(record_frames));
    // Needs the width and height stored by parse_record_size(), so it cannot move above that call.
    // Its error brings its own status, unlike usage().
    if (const auto error = check_record_file(options, record_size))
        return ParseResult{std::nullopt, error->status, std::string(program_name) + ": " + error->message + "\n"};
    return ParseResult{options, 0, {}};
}

}  // namespace host
