#include "host/runner.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <variant>

#include "host/arguments.h"
#include "host/backends.h"
#include "host/cast/cast_recording.h"
#include "host/headless.h"
#include "host/key_script.h"
#include "host/output_check.h"
#include "host/record/recorder.h"
#include "host/stop_signal.h"
#include "pc/cp437.h"

namespace host {

namespace {

constexpr const char* FontPaths[] = {
    "/usr/share/consolefonts/default8x16.psf.gz",      // Debian's console-data
    "/usr/share/kbd/consolefonts/default8x16.psfu.gz",  // kbd elsewhere
    "/usr/share/kbd/consolefonts/default8x16.psf.gz",
    "/usr/lib/kbd/consolefonts/default8x16.psfu.gz",
    "/usr/lib/kbd/consolefonts/default8x16.psf.gz",
    nullptr,
};

bool have_display()
{
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// DOS text as the user's terminal wants it: UTF-8, line ends without the CR.
std::string dos_text_for_stdout(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes) {
        if (c == '\r')
            continue;
        if (c == '\n')
            out.push_back('\n');
        else
            pc::append_utf8(out, pc::cp437_to_unicode(static_cast<uint8_t>(c)));
    }
    return out;
}

// Writes to stdout and flushes: a full disk or a closed pipe there is lost output, reported as
// such instead of passing for success. Empty on success, else why.
std::string write_stdout(const std::string& text)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0
        || std::ferror(stdout))
        return std::string("cannot write to standard output: ") + (errno ? std::strerror(errno) : "write error");
    return {};
}

}  // namespace

const char* const* default_font_paths()
{
    return FontPaths;
}

int run_program(int argc, char** argv, const ProgramInfo& program)
{
    const ParseResult parsed = parse_options(argc, argv, program.name);
    if (!parsed.options) {
        if (parsed.status != 0) {
            std::fputs(parsed.message.c_str(), stderr);
        } else if (const std::string error = write_stdout(parsed.message); !error.empty()) {
            std::fprintf(stderr, "%s: %s\n", program.name, error.c_str());
            return exit_status::CannotWrite;
        }
        return parsed.status;
    }
    const Options& options = *parsed.options;

    // The font first: without it nothing can be shown.
    std::string font_path = options.font;
    if (font_path.empty()) {
        for (const char* const* p = FontPaths; *p; ++p) {
            std::error_code ec;
            if (std::filesystem::exists(*p, ec)) {
                font_path = *p;
                break;
            }
        }
        if (font_path.empty()) {
            std::fprintf(stderr, "%s: no VGA font found; install Debian's console-data package or pass --font FILE\n", program.name);
            return exit_status::BadFont;
        }
    }
    auto loaded = pc::load_psf_font(font_path);
    if (auto* error = std::get_if<pc::FontError>(&loaded)) {
        std::fprintf(stderr, "%s: %s\n", program.name, printable(error->message).c_str());
        return exit_status::BadFont;
    }
    const pc::Font& font = std::get<pc::Font>(loaded);

    auto script = parse_key_script(options.keys);
    if (auto* error = std::get_if<ScriptError>(&script)) {
        std::fprintf(stderr, "%s: --keys: %s\n", program.name, error->message.c_str());
        return exit_status::Usage;
    }

    // Captures and traces are headless; a key script also plays in a window.
    Display display = options.display;
    const bool headless_only = !options.capture_dir.empty() || !options.trace_file.empty();
    if (display == Display::Auto && (headless_only || !options.keys.empty())) {
        display = Display::Headless;
    } else if (display != Display::Headless && headless_only) {
        const char* what = options.capture_dir.empty()  ? "--trace is"
                           : options.trace_file.empty() ? "--capture is"
                                                        : "--capture and --trace are";
        std::fprintf(stderr, "%s: %s written by headless runs only; use --display=headless\n", program.name, what);
        return exit_status::Usage;
    } else if (display == Display::Terminal && !options.keys.empty()) {
        std::fprintf(stderr, "%s: --keys does not play in the terminal, where you type the keys yourself; use "
                             "--display=headless or --display=window\n", program.name);
        return exit_status::Usage;
    }

    if (const auto shared = shared_output(options)) {
        std::fprintf(stderr, "%s: %s\n", program.name, shared->c_str());
        return exit_status::Usage;
    }

    std::unique_ptr<Backend> backend;
    std::string why;
    if (display == Display::Headless) {
        backend = std::make_unique<HeadlessBackend>(options, std::get<KeyScript>(std::move(script)));
    } else if (display == Display::Window || (display == Display::Auto && have_display())) {
        backend = make_window_backend(options, why);
        if (!backend && display == Display::Auto && isatty(0) && isatty(1))
            backend = make_terminal_backend(options, why);
    } else if (display == Display::Terminal || (isatty(0) && isatty(1))) {
        backend = make_terminal_backend(options, why);
    } else {
        why = "no display and no terminal here; use --display=headless";
    }
    if (!backend) {
        std::fprintf(stderr, "%s: %s\n", program.name, why.c_str());
        return exit_status::NoDisplay;
    }

    record::Recording* recording = nullptr;
    if (!options.record_file.empty()) {
        const bool real_time = display != Display::Headless || options.realtime;
        auto made = cast::is_cast_file(options.record_file) ? cast::make_cast_recording(backend, options, real_time)
                                                            : record::make_recording(backend, options, real_time);
        if (auto* error = std::get_if<OpenError>(&made)) {
            std::fprintf(stderr, "%s: %s\n", program.name, error->message.c_str());
            return error->status;
        }
        recording = std::get<std::unique_ptr<record::Recording>>(made).get();
        backend = std::move(std::get<std::unique_ptr<record::Recording>>(made));
    }

    // Before the back end opens: one that handles these signals itself installs its own after.
    install_stop_signals();
    pc::MachineConfig config;
    config.startup_prompt = std::string("C:\\>") + program.name;
    if (auto error = backend->open(program, config)) {
        std::fprintf(stderr, "%s: %s\n", program.name, error->message.c_str());
        return error->status;
    }
    pc::Machine machine(font, *backend, config);
    const pc::RunResult result = machine.run(program.entry);
    // Finishing what the run wrote can fail too (the last of a trace, the exit capture); that
    // is lost output, and outranks however the run itself ended.
    std::optional<pc::HostStop> lost_output;
    try {
        backend->close(machine, result);
    } catch (const pc::HostStop& stop) {
        lost_output = stop;
    }

    if (!backend->shows_dos_output()) {
        if (std::string error = write_stdout(dos_text_for_stdout(machine.display_output())); !error.empty() && !lost_output)
            lost_output = pc::HostStop{exit_status::CannotWrite, std::move(error)};
    }
    // The recording is finished by now, on every way of ending.
    const bool recording_failed = recording && !recording->unreported_failure().empty();
    if (recording) {
        for (const std::string* line : {&recording->summary(), &recording->unreported_failure()})
            if (!line->empty())
                std::fprintf(stderr, "%s: %s\n", program.name, line->c_str());
    }
    if (const int sig = stop_signal_pending(); sig && result.status == 128 + sig && !lost_output && !recording_failed)
        end_by_signal(sig);
    if (result.end == pc::RunResult::End::HostStopped && !result.reason.empty())
        std::fprintf(stderr, "%s: %s\n", program.name, result.reason.c_str());
    if (lost_output) {
        std::fprintf(stderr, "%s: %s\n", program.name, lost_output->reason.c_str());
        return lost_output->status;
    }
    if (recording_failed)
        return exit_status::CannotWrite;
    return result.status;
}

}  // namespace host
