// Any bytes from a terminal: the key decoder must not crash or hang, must never make more keys
// than bytes, and must hold nothing back once its timeout has run out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    host::terminal::KeyDecoder decoder;
    std::vector<host::terminal::InputEvent> events;
    int64_t now = 0;
    std::size_t fed = 0;
    // Each chunk: one byte of length (0-15) and time passed (0-63 ms), then that many bytes, so
    // the fuzzer also finds the ways reads and timeouts cut sequences apart.
    std::size_t i = 0;
    while (i < size) {
        const uint8_t head = data[i++];
        const std::size_t length = std::min<std::size_t>(head & 0x0f, size - i);
        now += (head >> 4) * 4;
        decoder.poll(now, events);
        decoder.push(reinterpret_cast<const char*>(data + i), length, now, events);
        i += length;
        fed += length;
    }
    decoder.poll(now + host::terminal::KeyDecoder::EscTimeoutMs, events);
    if (decoder.waiting())
        std::abort();
    if (events.size() > fed)
        std::abort();
    for (const auto& e : events)
        if (e.kind == host::terminal::InputEvent::Kind::Key && e.key.bios_word == 0 && !e.key.ctrl_break)
            std::abort();
    return 0;
}
