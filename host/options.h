// Command-line options shared by both programs. The programs themselves take no arguments:
// everything here configures the host around them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace host {

enum class Display : uint8_t { Auto, Window, Terminal, Headless };
enum class Aspect : uint8_t { FourThree, Square };
// Sharp fills the room (host/sharp_scale.h); Integer keeps whole multiples of each scan line.
enum class Scaling : uint8_t { Sharp, Integer };
enum class Colours : uint8_t { Auto, TrueColour, Palette256 };

struct CaptureMoment {
    enum class Kind : uint8_t { Idle, Exit, Frame };
    Kind kind = Kind::Idle;
    uint64_t frame = 0;
};

struct Options {
    Display display = Display::Auto;
    std::string font;  // empty: look in the usual places
    // headless
    bool realtime = false;
    std::string keys;
    std::string capture_dir;
    // The files of a capture (host/capture_formats.h); empty when --capture-format is not given:
    // captures are then png and json, the window's Ctrl+F5 a PNG alone.
    std::vector<std::string> capture_formats;
    std::vector<CaptureMoment> capture_at;
    std::string trace_file;
    uint64_t max_frames = 1'000'000;
    // window
    Aspect aspect = Aspect::FourThree;
    int scale = 0;  // 0: the largest that fits
    Scaling scaling = Scaling::Sharp;
    bool fullscreen = false;
    // window, for testing: save frame N as a PNG (and what the window showed of it) and stop
    uint64_t screenshot_at = 0;
    std::string screenshot_file;
    // terminal
    Colours colours = Colours::Auto;
    // recording, with every back end
    std::string record_file;
    int record_width = 1440;  // 0 with record_height 0: each frame's own size
    int record_height = 1080;
    bool record_lossless = false;
    uint64_t record_first_frame = 1;
    uint64_t record_last_frame = UINT64_MAX;
    // Options given that only one kind of display uses, as typed, for the check once the display
    // is chosen (unused_options).
    std::vector<std::pair<Display, std::string>> display_options;
};

// Exit statuses of the host itself; the program's own come through unchanged.
namespace exit_status {
inline constexpr int Usage = 64;             // bad option or key script
inline constexpr int BadFont = 65;           // font missing or not an 8x16 PSF
inline constexpr int CannotWrite = 73;       // a capture, the trace, a recording or stdout could not be written
inline constexpr int NoDisplay = 69;         // no back end can run here
inline constexpr int NoRecorder = 72;        // --record, and the recorder module is not installed
inline constexpr int MaxFrames = 124;        // --max-frames reached
inline constexpr int ScriptExhausted = 125;  // waiting for a key, and the script has none left
}  // namespace exit_status

struct ParseResult {
    std::optional<Options> options;  // nullopt: exit with `status` after printing `message`
    int status = 0;
    std::string message;
};

ParseResult parse_options(int argc, char** argv, const char* program_name);
// Why the options given do not fit a run on `display` (one that takes none of them would do
// nothing with them), or empty. Display::Auto, not chosen yet, fits all.
std::string unused_options(const Options& options, Display display);
// The moments of a --capture-at list, or what is wrong with it.
std::variant<std::vector<CaptureMoment>, std::string> parse_capture_moments(const std::string& text);
// Whether --record names a terminal recording (FILE.cast, case-insensitive), which the program
// writes itself (host/cast), instead of a video in one of the recorder module's formats.
bool is_cast_file(std::string_view path);
// --record-size and --record-frames; false when the text is not one.
bool parse_record_size(const std::string& text, int& width, int& height);
bool parse_record_frames(const std::string& text, uint64_t& first, uint64_t& last);

}  // namespace host
