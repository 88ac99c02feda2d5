// Any text as a --keys script and as a --capture-at list: nothing may crash, what is accepted
// stays inside the frame range, and a complaint echoes no control byte to the terminal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "host/arguments.h"
#include "host/key_script.h"
#include "host/options.h"

namespace {

void expect_printable(const std::string& message)
{
    for (const char c : message)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto script = host::parse_key_script(text);
    if (const auto* error = std::get_if<host::ScriptError>(&script)) {
        expect_printable(error->message);
    } else {
        for (const host::ScriptStep& step : std::get<host::KeyScript>(script).steps)
            if (step.wait_frames > host::MaxFrameNumber)
                std::abort();
        for (const host::PinnedKey& pinned : std::get<host::KeyScript>(script).pinned)
            if (pinned.frame == 0 || pinned.frame > host::MaxFrameNumber)
                std::abort();
    }

    const auto moments = host::parse_capture_moments(text);
    if (const auto* error = std::get_if<std::string>(&moments)) {
        expect_printable(*error);
    } else {
        if (std::get<std::vector<host::CaptureMoment>>(moments).empty())
            std::abort();
        for (const host::CaptureMoment& m : std::get<std::vector<host::CaptureMoment>>(moments))
            if (m.kind == host::CaptureMoment::Kind::Frame && (m.frame == 0 || m.frame > host::MaxFrameNumber))
                std::abort();
    }

    // A number is accepted only as it would be written back.
    if (const auto value = host::parse_decimal(text, 0, UINT64_MAX); value && std::to_string(*value) != text)
        std::abort();
    return 0;
}
