/*
 * These helpers give the tests a font, a host that records what the machine does, ways to run
 * commands and collect their output, and readers for the files that come out. RecordingHost stores
 * each event before it calls a test's hook, so the hook finds its own event already recorded.
 * Commands go through the shell, so arguments need quoting first. Failures are told in different
 * ways: the font and the temporary folder throw, decode_png returns nothing, and SmallTmpfs leaves
 * a reason to skip.
 */
#include "tests/support/support.h"

#include <png.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "host/runner.h"

namespace testing_support {

const pc::Font& vga_font()
{
    static const pc::Font font = [] {
        // The list ends with a null pointer, and the first file that loads as a font wins. If none
        // does, the throw leaves the static unset, so a later call tries again.
        for (const char* const* p = host::default_font_paths(); *p; ++p) {
            auto loaded = pc::load_psf_font(*p);
            if (auto* font = std::get_if<pc::Font>(&loaded))
                return *font;
        }
        throw std::runtime_error("no VGA font installed (console-data)");
    }();
    return font;
}

void RecordingHost::frame_done(pc::Machine& machine, const pc::Frame& frame)
{
    ++frame_count;
    last_frame = frame;
    // The last frame is always kept, but the whole series only on request, since each entry is a
    // full copy of the screen.
    if (keep_frames)
        frames.push_back(frame);
    if (on_frame)
        on_frame(machine, frame);
}

void RecordingHost::idle(pc::Machine& machine, pc::IdleKind kind)
{
    idles.push_back(kind);
    if (on_idle)
        on_idle(machine, kind);
}

void RecordingHost::dac_committed(uint64_t frame, uint32_t line, uint8_t index, pc::Rgb6 colour)
{
    dac_writes.push_back({frame, line, index, colour});
}

void RecordingHost::mode_set(uint64_t frame, uint8_t mode)
{
    mode_sets.emplace_back(frame, mode);
}

CommandResult run_binary(const std::string& program, const std::vector<std::string>& args)
{
    const std::string dir = temp_dir("run");
    std::string command = std::string(TEST_BIN_DIR) + "/" + program;
    for (const std::string& a : args) {
        std::string quoted = "'";
        // Nothing is special to the shell inside single quotes except the quote itself, so that
        // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        for (char c : a)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += " " + quoted + "'";
    }
    command += " </dev/null >" + dir + "/out 2>" + dir + "/err";
    const int raw = std::system(command.c_str());
    CommandResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = read_file(dir + "/out");
    result.err = read_file(dir + "/err");
    return result;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Most significant byte first: 00 01 00 02 gives 65538. The caller makes sure that four bytes are
// there.
uint32_t be32(const std::string& bytes, std::size_t at)
{
    return uint32_t{be16(bytes, at)} << 16 | be16(bytes, at + 2);
}

unsigned be16(const std::string& bytes, std::size_t at)
{
    // The cast to uint8_t comes first because char may be signed, and a byte such as 0xff would
    // then widen to a negative number.
    return unsigned{static_cast<uint8_t>(bytes[at])} << 8 | unsigned{static_cast<uint8_t>(bytes[at + 1])};
}

std::vector<long double> apng_delays_s(const std::string& png)
{
    std::vector<long double> delays;
    // Chunks start after the 8-byte PNG signature. Each has a 4-byte length, a 4-byte type, the
    // data and a 4-byte checksum, hence 12 plus the length to the next one.
    for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + be32(png, at)) {
        if (png.compare(at + 4, 4, "fcTL") != 0)
            continue;
        // The data begins at at + 8, and in an fcTL chunk the delay's numerator and denominator
        // lie 20 and 22 bytes into it. A denominator of 0 means hundredths: 5 over 0 is 0.05 s.
        const unsigned num = be16(png, at + 28), den = be16(png, at + 30);
        delays.push_back(static_cast<long double>(num) / (den == 0 ? 100 : den));
    }
    return delays;
}

std::string temp_dir(const std::string& name)
{
    // mkdtemp: a folder no other run made, whoever ran it (pids repeat, and another user's
    // leftovers cannot be removed).
    std::string pattern = (std::filesystem::temp_directory_path() / ("release-tests-" + name + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so from here on pattern is the name of the folder made.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
    return pattern;
}

std::string shell_quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Only standard output is collected; standard error goes where the test's own goes. The status is
// -1 when the command could not be started or did not exit normally.
std::pair<int, std::string> shell(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return {-1, out};
    char buffer[4096];
    std::size_t n;
    // Read to the end before pclose, so that a command with much to say is not stuck on a full
    // pipe or cut off.
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

SmallTmpfs::SmallTmpfs(std::size_t bytes)
{
    // Once per process: our own copy of the mount table, private so nothing leaks back out.
    static const std::string namespace_error = [] {
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("cannot make a mount namespace: ") + std::strerror(errno);
        // A new namespace can inherit shared mounts, whose changes would still reach the original
        // one; this has to come before the tmpfs is mounted.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make mounts private: ") + std::strerror(errno);
        return std::string();
    }();
    // The static keeps the first outcome, so after a failure every later object in this process
    // gets the same reason.
    if (!namespace_error.empty()) {
        skip_reason_ = namespace_error;
        return;
    }
    const std::string dir = temp_dir("tmpfs");
    const std::string size = "size=" + std::to_string(bytes);
    if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0) {
        skip_reason_ = "cannot mount a tmpfs: " + std::string(std::strerror(errno));
        return;
    }
    // Set only once the mount has succeeded: the destructor takes a non-empty path_ to mean there
    // is something to unmount.
    path_ = dir;
}

SmallTmpfs::~SmallTmpfs()
{
    // MNT_DETACH takes the mount out of the tree at once, even if a file in it is still open.
    if (!path_.empty())
        umount2(path_.c_str(), MNT_DETACH);
}

std::optional<DecodedPng> decode_png(const std::string& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return std::nullopt;
    // The format has to be set between the two read calls: PNG_IMAGE_SIZE below depends on it. At
    // three bytes a pixel, 640x400 needs 768000 bytes.
    image.format = PNG_FORMAT_RGB;
    DecodedPng out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps, so pixel (x, y) starts at (y * width + x)
    // * 3.
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr))
        return std::nullopt;
    return out;
}

}  // namespace testing_support
