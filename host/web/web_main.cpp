// The browser's entry point: the release as tools/release.sh runs it (reader, then outro unless
// the visitor broke out), or one program, again each time the page asks. The page hands over
// what it read from its URL as arguments: program (release, reader or outro), key script,
// "paced", "unpaced" or "catch-up" (unseen and unpaced up to the screen the key script reaches,
// then paced), and the frame to hold at (0 for none). The font comes built in. Where the build
// has the art files' writers (host/art), the page's Info panel asks for the screen as art files
// (release_art_file), whether the machine runs or stands; without them it offers PNG and text.
#include <emscripten.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/arguments.h"
#include "host/art/ansi_file.h"
#include "host/art/html_file.h"
#include "host/art/xbin_file.h"
#include "host/key_script.h"
#include "host/release_sequence.h"
#include "host/web/web_backend.h"
#include "outro/outro.h"
#include "pc/font.h"
#include "pc/machine.h"
#include "reader/reader.h"

namespace web_font {
extern const unsigned char vga_font[];
extern const std::size_t vga_font_size;
}  // namespace web_font

// The macros below hold JavaScript, which clang-format would break.
// clang-format off
EM_JS(void, page_program_started, (const char* name), { Module.page.programStarted(UTF8ToString(name)); });
// kind: 0 finished, 1 the visitor broke out, 2 failed (message says how).
EM_JS(void, page_program_ended, (const char* name, int kind, const char* message),
      { Module.page.programEnded(UTF8ToString(name), kind, UTF8ToString(message)); });
EM_JS(void, page_failed, (const char* message), { Module.page.failed(UTF8ToString(message)); });
EM_ASYNC_JS(void, page_wait_for_replay, (), { await Module.page.waitForReplay(); });
// An art file the page asked for, handed over as bytes (copied out before this returns).
EM_JS(void, page_art_file, (const char* bytes, int size), { Module.page.artFile(HEAPU8, bytes, size); });
// clang-format on

namespace {

// The screen the art files are made of: the running machine's, or what the last one left.
const pc::Machine* running_machine = nullptr;
std::optional<pc::Frame> left_screen;
const pc::Font* run_font = nullptr;

struct Program {
    const char* name;
    int (*entry)();
    int normal_status;  // reader: the rows of the text mode it restores; outro: 0
};

constexpr Program Reader{"reader", &reader::run, 25};
constexpr Program Outro{"outro", &outro::run, 0};

enum class Ending { Finished = 0, BrokeOut = 1, Failed = 2 };

// The status the program ended with.
int run_one(const Program& program, const pc::Font& font, host::web::WebRun& run)
{
    page_program_started(program.name);
    host::web::WebBackend backend(run);
    // The screen asked for is reached once: the next program and Play again start from the start.
    run.catch_up = false;
    pc::MachineConfig config;
    config.startup_prompt = std::string("C:\\>") + program.name;
    pc::Machine machine(font, backend, config);
    running_machine = &machine;
    run_font = &font;
    const pc::RunResult result = machine.run(program.entry);
    // The screen stays as the program left it: outro's farewell under the prompt.
    const pc::Frame last = machine.snapshot();
    running_machine = nullptr;
    left_screen = last;
    backend.present(last);
    backend.read_screen(last);

    Ending ending = Ending::Finished;
    std::string message;
    if (result.end == pc::RunResult::End::Break || result.status == pc::BreakStatus) {
        ending = Ending::BrokeOut;
    } else if (result.end == pc::RunResult::End::HostStopped) {
        ending = Ending::Failed;
        message = result.reason;
    } else if (result.status != program.normal_status) {
        ending = Ending::Failed;
        message = "ended with exit status " + std::to_string(result.status);
    }
    page_program_ended(program.name, static_cast<int>(ending), message.c_str());
    return result.status;
}

}  // namespace

// kind: 0 ANSI (.ans), 1 XBin (.xb), 2 a web page (.html); called by the page's worker between
// the machine's turns, so the machine stands where the page shows it.
extern "C" EMSCRIPTEN_KEEPALIVE void release_art_file(int kind)
{
    std::optional<pc::Frame> shown;
    if (running_machine != nullptr)
        shown = running_machine->snapshot();
    else
        shown = left_screen;
    if (!shown || run_font == nullptr)
        return;
    std::string file;
    if (kind == 0)
        file = host::art::ansi_file(*shown);
    else if (kind == 1)
        file = host::art::xbin_file(*shown, *run_font);
    else if (kind == 2)
        file = host::art::html_file(*shown);
    else
        return;
    page_art_file(file.data(), static_cast<int>(file.size()));
}

int main(int argc, char** argv)
{
    const std::string_view which = argc > 1 ? argv[1] : "release";
    host::web::WebRun run;
    if (argc > 2 && *argv[2]) {
        auto script = host::parse_key_script(argv[2]);
        if (auto* error = std::get_if<host::ScriptError>(&script)) {
            page_failed(("The key script cannot be played: " + error->message + ".").c_str());
            return 64;
        }
        run.script = std::get<host::KeyScript>(std::move(script));
    }
    const std::string_view pacing = argc > 3 ? argv[3] : "paced";
    run.unpaced = pacing == "unpaced";
    run.catch_up = pacing == "catch-up";
    run.hold_frame = argc > 4 ? host::parse_decimal(argv[4], 1, host::MaxFrameNumber).value_or(0) : 0;

    auto loaded = pc::parse_psf_font(web_font::vga_font, web_font::vga_font_size, "the built-in VGA font");
    if (auto* error = std::get_if<pc::FontError>(&loaded)) {
        page_failed(("The page's VGA font cannot be used: " + error->message + ".").c_str());
        return 65;
    }
    const pc::Font& font = std::get<pc::Font>(loaded);

    for (;;) {
        if (which == "reader") {
            run_one(Reader, font, run);
        } else if (which == "outro") {
            run_one(Outro, font, run);
        } else if (host::release_goes_on(run_one(Reader, font, run))) {
            run_one(Outro, font, run);
        }
        page_wait_for_replay();
    }
}
