// Any bytes written to DOS standard output: the console driver must not crash or write outside
// the screen, in either mode, whatever escape sequences, digits or controls arrive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "host/runner.h"
#include "pc/dos.h"

namespace {

class NullHost : public pc::Host {
public:
    void frame_done(pc::Machine&, const pc::Frame&) override {}
};

const pc::Font& font()
{
    static const pc::Font f = [] {
        auto loaded = pc::load_psf_font(host::default_font_paths()[0]);
        if (!std::holds_alternative<pc::Font>(loaded))
            std::abort();
        return std::get<pc::Font>(loaded);
    }();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static NullHost host;
    static pc::Machine machine(font(), host);
    machine.run([&] {
        // The first byte picks the mode, the rest is the text. A mode set redraws a whole frame,
        // so it happens only on a change.
        const uint8_t mode = (data[0] & 1) ? 0x12 : 0x03;
        if (pc::bios::get_video_mode() != mode)
            pc::bios::set_video_mode(mode);
        pc::dos::write_stdout(data + 1, size - 1);
        return 0;
    });
    const pc::Video& video = machine.video();
    if (video.cursor_row() < 0 || video.cursor_row() >= video.rows() || video.cursor_col() < 0
        || video.cursor_col() >= pc::Video::Cols)
        std::abort();
    return 0;
}
