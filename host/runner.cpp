#include "host/runner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "host/arguments.h"
#include "host/backends.h"
#include "host/capture_sink.h"
#include "host/cast/cast_sink.h"
#include "host/headless.h"
#include "host/key_script.h"
#include "host/output_check.h"
#include "host/record/recorder.h"
#include "host/sink.h"
#include "host/stop_signal.h"
#include "host/trace_sink.h"
#include "pc/cp437.h"

namespace host {

namespace {

constexpr const char* FontPaths[] = {
    "/usr/share/consolefonts/default8x16.psf.gz",       // Debian's console-data
    "/usr/share/kbd/consolefonts/default8x16.psfu.gz",  // kbd elsewhere
    "/usr/share/kbd/consolefonts/default8x16.psf.gz",  "/usr/lib/kbd/consolefonts/default8x16.psfu.gz",
    "/usr/lib/kbd/consolefonts/default8x16.psf.gz",    nullptr,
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
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0 || std::ferror(stdout))
        return std::string("cannot write to standard output: ") + (errno ? std::strerror(errno) : "write error");
    return {};
}

}  // namespace

const char* const* default_font_paths()
{
    return FontPaths;
}

namespace {

// Both programs' answer when the options ask for no run (--help, --version, a usage error).
int answer_without_running(const ParseResult& parsed, const ProgramInfo& program)
{
    if (parsed.status != 0) {
        std::fputs(parsed.message.c_str(), stderr);
    } else if (const std::string error = write_stdout(parsed.message); !error.empty()) {
        std::fprintf(stderr, "%s: %s\n", program.name, error.c_str());
        return exit_status::CannotWrite;
    }
    return parsed.status;
}

// The font first: without it nothing can be shown.
std::variant<pc::Font, OpenError> load_font(const Options& options)
{
    std::string font_path = options.font;
    if (font_path.empty()) {
        for (const char* const* p = FontPaths; *p; ++p) {
            std::error_code ec;
            if (std::filesystem::exists(*p, ec)) {
                font_path = *p;
                break;
            }
        }
        if (font_path.empty())
            return OpenError{exit_status::BadFont,
                             "no VGA font found; install Debian's console-data package or pass --font FILE"};
    }
    auto loaded = pc::load_psf_font(font_path);
    if (auto* error = std::get_if<pc::FontError>(&loaded))
        return OpenError{exit_status::BadFont, printable(error->message)};
    return std::get<pc::Font>(std::move(loaded));
}

std::variant<KeyScript, OpenError> load_key_script(const Options& options)
{
    auto script = parse_key_script(options.keys);
    if (auto* error = std::get_if<ScriptError>(&script))
        return OpenError{exit_status::Usage, "--keys: " + error->message};
    return std::get<KeyScript>(std::move(script));
}

// Which displays take which outputs, the one place that says so: captures and traces are
// headless; a key script also plays in a window, but not in the terminal, where the user types.
std::variant<Display, OpenError> choose_display(const Options& options)
{
    Display display = options.display;
    const bool headless_only = !options.capture_dir.empty() || !options.trace_file.empty();
    if (display == Display::Auto && (headless_only || !options.keys.empty())) {
        display = Display::Headless;
    } else if (display != Display::Headless && headless_only) {
        const char* what = options.capture_dir.empty()  ? "--trace is"
                           : options.trace_file.empty() ? "--capture is"
                                                        : "--capture and --trace are";
        return OpenError{exit_status::Usage, std::string(what) + " written by headless runs only; use --display=headless"};
    } else if (display == Display::Terminal && !options.keys.empty()) {
        return OpenError{exit_status::Usage, "--keys does not play in the terminal, where you type the keys yourself; use "
                                             "--display=headless or --display=window"};
    }
    return display;
}

using Outputs = std::vector<std::unique_ptr<Sink>>;

// The back end that shows the run. `outputs` are attached later, before the run.
std::variant<std::unique_ptr<Backend>, OpenError> make_display(Display display, const Options& options, KeyScript script,
                                                               const Outputs& outputs)
{
    std::unique_ptr<Backend> backend;
    std::string why;
    if (display == Display::Headless) {
        backend = std::make_unique<HeadlessBackend>(options, std::move(script), [&outputs](uint64_t frame) {
            return std::any_of(outputs.begin(), outputs.end(), [frame](const auto& o) { return o->waits_for(frame); });
        });
    } else if (display == Display::Window || (display == Display::Auto && have_display())) {
        backend = make_window_backend(options, why);
        if (!backend && display == Display::Auto && isatty(0) && isatty(1))
            backend = make_terminal_backend(options, why);
    } else if (display == Display::Terminal || (isatty(0) && isatty(1))) {
        backend = make_terminal_backend(options, why);
    } else {
        why = "no display and no terminal here; use --display=headless";
    }
    if (!backend)
        return OpenError{exit_status::NoDisplay, why};
    return backend;
}

// --record: a terminal recording is written here; a video by the recorder module, loaded for it.
std::variant<std::unique_ptr<Sink>, OpenError> start_recording(const Options& options, const ProgramInfo& program,
                                                               bool real_time)
{
    if (is_cast_file(options.record_file))
        return cast::CastSink::open(options, program.name, real_time);
    auto recorder = record::Recorder::load();
    if (auto* why = std::get_if<std::string>(&recorder))
        return OpenError{exit_status::NoRecorder, "--record: " + *why};
    record::RecordSettings settings;
    settings.path = options.record_file;
    settings.width = options.record_width;
    settings.height = options.record_height;
    settings.lossless = options.record_lossless;
    settings.real_time = real_time;
    settings.first_frame = options.record_first_frame;
    settings.last_frame = options.record_last_frame;
    return std::get<record::Recorder>(recorder).start(settings);
}

// The run's outputs, each made ready (its file or folder) in this order, which is also the order
// they take each frame and finish in. A later one that cannot start undoes the earlier ones (a
// partial recording is removed), but captures are cleared only once the recording could start.
std::optional<OpenError> attach_outputs(const Options& options, const ProgramInfo& program, const pc::Font& font,
                                        Display display, Outputs& outputs)
{
    const auto attach = [&outputs](std::variant<std::unique_ptr<Sink>, OpenError> made) -> std::optional<OpenError> {
        if (auto* error = std::get_if<OpenError>(&made))
            return *error;
        outputs.push_back(std::get<std::unique_ptr<Sink>>(std::move(made)));
        return std::nullopt;
    };
    if (!options.record_file.empty()) {
        if (auto error = attach(start_recording(options, program, display != Display::Headless || options.realtime)))
            return error;
    }
    if (!options.capture_dir.empty()) {
        if (auto error = attach(CaptureSink::open(options.capture_dir, options.capture_at, font, options.capture_formats)))
            return error;
    }
    if (!options.trace_file.empty()) {
        if (auto error = attach(TraceSink::open(options.trace_file)))
            return error;
    }
    return std::nullopt;
}

// The one host the machine sees: the outputs, then the back end that shows the run.
class WithOutputs final : public pc::Host {
public:
    WithOutputs(Backend& display, const Outputs& outputs)
        : display_(display),
          outputs_(outputs)
    {
    }

    void frame_done(pc::Machine& machine, const pc::Frame& frame) override
    {
        throw_kept_failure();
        for (const auto& output : outputs_)
            output->frame_done(frame);
        display_.frame_done(machine, frame);
    }
    void idle(pc::Machine& machine, pc::IdleKind kind) override
    {
        throw_kept_failure();
        for (const auto& output : outputs_)
            output->idle(machine, kind);
        display_.idle(machine, kind);
    }
    void dac_committed(uint64_t frame, uint32_t line, uint8_t index, pc::Rgb6 colour) override
    {
        for (const auto& output : outputs_)
            output->dac_committed(frame, line, index, colour);
        display_.dac_committed(frame, line, index, colour);
    }
    void mode_set(uint64_t frame, uint8_t mode) override
    {
        for (const auto& output : outputs_)
            output->mode_set(frame, mode);
        display_.mode_set(frame, mode);
    }

private:
    void throw_kept_failure()
    {
        for (const auto& output : outputs_)
            if (auto failure = output->take_failure())
                throw *failure;
    }

    Backend& display_;
    const Outputs& outputs_;
};

struct Ended {
    pc::RunResult result;
    std::vector<SinkEnd> outputs;
    std::string stdout_error;  // the program's last DOS output could not be written
};

void say(const ProgramInfo& program, const std::string& line)
{
    if (!line.empty())
        std::fprintf(stderr, "%s: %s\n", program.name, line.c_str());
}

// Waits for the outputs that finish on threads of their own (a recording), the display closed
// by now. That one is finishing is said only when it takes long enough to be noticed.
void wait_for_outputs(const ProgramInfo& program, const Outputs& outputs, std::vector<SinkEnd>& ends)
{
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (!ends[i].finishing)
            continue;
        SinkEnd end = outputs[i]->wait(std::chrono::milliseconds(300));
        if (end.finishing) {
            say(program, end.line);
            end = outputs[i]->wait(std::chrono::milliseconds::max());
        }
        ends[i] = std::move(end);
    }
}

// Runs the program beside its outputs, then closes the back end and finishes the outputs.
Ended run(const ProgramInfo& program, const pc::Font& font, Backend& backend, const pc::MachineConfig& config,
          const Outputs& outputs)
{
    WithOutputs host(backend, outputs);
    pc::Machine machine(font, host, config);
    Ended ended{machine.run(program.entry), {}, {}};
    const bool output_lost = std::any_of(outputs.begin(), outputs.end(), [](const auto& o) { return o->failed(); });
    const pc::Frame screen = outputs.empty() ? pc::Frame{} : machine.snapshot();
    backend.close(machine, ended.result);
    for (const auto& output : outputs)
        ended.outputs.push_back(output->finish(RunEnd{screen, ended.result, output_lost}));
    if (!backend.shows_dos_output())
        ended.stdout_error = write_stdout(dos_text_for_stdout(machine.display_output()));
    wait_for_outputs(program, outputs, ended.outputs);
    return ended;
}

// The status the process ends with, and the lines that go with it: what the outputs wrote, why
// the run stopped, then what was lost. Lost output (an output that failed as it finished, or
// standard output) outranks however the run itself ended; a polite stop's signal ends the
// process only when nothing was lost.
int end_status(const ProgramInfo& program, const Ended& ended)
{
    const auto lost = std::find_if(ended.outputs.begin(), ended.outputs.end(),
                                   [](const SinkEnd& e) { return e.status != 0; });
    for (const SinkEnd& end : ended.outputs)
        if (end.status == 0)
            say(program, end.line);
    const pc::RunResult& result = ended.result;
    if (const int sig = stop_signal_pending();
        sig && result.status == 128 + sig && lost == ended.outputs.end() && ended.stdout_error.empty())
        end_by_signal(sig);
    if (result.end == pc::RunResult::End::HostStopped)
        say(program, result.reason);
    for (const SinkEnd& end : ended.outputs)
        if (end.status != 0)
            say(program, end.line);
    if (lost != ended.outputs.end())
        return lost->status;
    if (!ended.stdout_error.empty()) {
        say(program, ended.stdout_error);
        return exit_status::CannotWrite;
    }
    return result.status;
}

}  // namespace

int run_program(int argc, char** argv, const ProgramInfo& program)
{
    // A pipe whose reader left is output lost like a full disk's: a line and 73, where SIGPIPE
    // would end the run silently.
    take_broken_pipes_as_errors();
    const ParseResult parsed = parse_options(argc, argv, program.name);
    if (!parsed.options)
        return answer_without_running(parsed, program);
    const Options& options = *parsed.options;
    const auto refuse = [&program](const OpenError& error) {
        say(program, error.message);
        return error.status;
    };

    auto font = load_font(options);
    if (auto* error = std::get_if<OpenError>(&font))
        return refuse(*error);
    auto script = load_key_script(options);
    if (auto* error = std::get_if<OpenError>(&script))
        return refuse(*error);
    const auto display = choose_display(options);
    if (auto* error = std::get_if<OpenError>(&display))
        return refuse(*error);
    if (const std::string unused = unused_options(options, std::get<Display>(display)); !unused.empty())
        return refuse(OpenError{exit_status::Usage, unused});
    if (const auto shared = shared_output(options))
        return refuse(OpenError{exit_status::Usage, *shared});
    Outputs outputs;
    auto backend = make_display(std::get<Display>(display), options, std::get<KeyScript>(std::move(script)), outputs);
    if (auto* error = std::get_if<OpenError>(&backend))
        return refuse(*error);

    // Before anything opens: a back end that handles these signals itself installs its own after.
    install_stop_signals();
    if (auto error = attach_outputs(options, program, std::get<pc::Font>(font), std::get<Display>(display), outputs))
        return refuse(*error);
    Backend& shown = *std::get<std::unique_ptr<Backend>>(backend);
    pc::MachineConfig config;
    config.startup_prompt = std::string("C:\\>") + program.name;
    if (auto error = shown.open(program, config))
        return refuse(*error);
    return end_status(program, run(program, std::get<pc::Font>(font), shown, config, outputs));
}

}  // namespace host
