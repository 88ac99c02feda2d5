// Shared test fixtures: the system VGA font, a host that records what the machine hands it,
// running a program binary headless, and a tiny filesystem to fill up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/font.h"
#include "pc/host.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace testing_support {

const pc::Font& vga_font();

struct DacWrite {
    uint64_t frame;
    uint32_t line;
    uint8_t index;
    pc::Rgb6 colour;
};

// Keeps every frame's line backgrounds and the last frame whole; calls an optional hook at each
// hand-over (to press keys at a given frame).
class RecordingHost : public pc::Host {
public:
    void frame_done(pc::Machine& machine, const pc::Frame& frame) override;
    void idle(pc::Machine& machine, pc::IdleKind kind) override;
    void dac_committed(uint64_t frame, uint32_t line, uint8_t index, pc::Rgb6 colour) override;
    void mode_set(uint64_t frame, uint8_t mode) override;

    std::function<void(pc::Machine&, const pc::Frame&)> on_frame;
    std::function<void(pc::Machine&, pc::IdleKind)> on_idle;
    std::vector<pc::Frame> frames;  // only when keep_frames
    bool keep_frames = false;
    pc::Frame last_frame;
    uint64_t frame_count = 0;
    std::vector<DacWrite> dac_writes;
    std::vector<std::pair<uint64_t, uint8_t>> mode_sets;
    std::vector<pc::IdleKind> idles;
};

// A fresh machine on a recording host; run() executes a piece of program code on it.
struct TestPc {
    RecordingHost host;
    pc::Machine machine{vga_font(), host};
    template <typename F>
    pc::RunResult run(F&& f)
    {
        return machine.run([&] {
            f();
            return 0;
        });
    }
};

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a built program (reader, outro) with arguments; stdout and stderr are collected.
CommandResult run_binary(const std::string& program, const std::vector<std::string>& args);
std::string read_file(const std::string& path);
// Big-endian fields, as PNG chunks keep their lengths, sizes and delays.
uint32_t be32(const std::string& bytes, std::size_t at);
unsigned be16(const std::string& bytes, std::size_t at);
// An animated PNG's frame delays in seconds, in the order of its frame-control chunks (a
// denominator of 0 meaning hundredths, as the format says), from the file's bytes.
std::vector<long double> apng_delays_s(const std::string& png);

struct DecodedPng {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};
// An 8-bit RGB picture from a PNG file (a capture), or nothing if it cannot be read.
std::optional<DecodedPng> decode_png(const std::string& path);
std::string temp_dir(const std::string& name);
// `s` quoted for a POSIX shell, whatever it holds.
std::string shell_quoted(const std::string& s);
// A shell command's exit status (-1 when it did not exit) and its standard output.
std::pair<int, std::string> shell(const std::string& command);

// A tmpfs of a few kilobytes on a fresh folder, mounted in a mount namespace of this process's
// own (children inherit it, nothing else sees it), for runs that must meet a full disk. Needs
// the right to mount; otherwise path() is empty and skip_reason() says why.
class SmallTmpfs {
public:
    explicit SmallTmpfs(std::size_t bytes);
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    ~SmallTmpfs();
    const std::string& path() const { return path_; }
    const std::string& skip_reason() const { return skip_reason_; }

private:
    std::string path_, skip_reason_;
};

}  // namespace testing_support
