#include "host/line_tracker.h"

#include <cstring>

namespace host {

namespace {

// Three CRC32C streams run side by side in the processor's CRC unit; without SSE 4.2, a
// multiply-xor hash. The result keeps all three streams whole: a in the high half, b in the
// low, c folded over both.
#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint64_t crc_fingerprint(const uint8_t* data, std::size_t size)
{
    uint64_t a = 0x243f6a88, b = 0x85a308d3, c = 0x13198a2e;
    std::size_t i = 0;
    for (; i + 24 <= size; i += 24) {
        uint64_t w[3];
        std::memcpy(w, data + i, 24);
        a = __builtin_ia32_crc32di(a, w[0]);
        b = __builtin_ia32_crc32di(b, w[1]);
        c = __builtin_ia32_crc32di(c, w[2]);
    }
    for (; i < size; ++i)
        a = __builtin_ia32_crc32qi(static_cast<uint32_t>(a), data[i]);
    return (a << 32 | b) ^ (c << 16) ^ size;
}
#endif

uint64_t plain_fingerprint(const uint8_t* data, std::size_t size)
{
    constexpr uint64_t Prime = 0x9e3779b97f4a7c15ull;
    uint64_t lanes[4] = {1, 2, 3, 4};
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32)
        for (std::size_t k = 0; k < 4; ++k) {
            uint64_t word = 0;
            std::memcpy(&word, data + i + 8 * k, 8);
            lanes[k] = (lanes[k] ^ word) * Prime;
        }
    for (; i < size; ++i)
        lanes[0] = (lanes[0] ^ data[i]) * Prime;
    uint64_t h = size;
    for (const uint64_t lane : lanes)
        h = (h ^ lane ^ lane >> 29) * Prime;
    return h;
}

}  // namespace

uint64_t fingerprint(const uint8_t* data, std::size_t size)
{
#if defined(__x86_64__)
    static const bool crc = __builtin_cpu_supports("sse4.2");
    if (crc)
        return crc_fingerprint(data, size);
#endif
    return plain_fingerprint(data, size);
}

int LineTracker::update(const pc::Frame& frame, std::vector<uint8_t>& changed)
{
    const std::size_t w = static_cast<std::size_t>(frame.width), h = static_cast<std::size_t>(frame.height);
    changed.assign(h, 0);
    const bool fresh = frame.width != width_ || frame.height != height_;
    if (fresh) {
        width_ = frame.width;
        height_ = frame.height;
        hashes_.assign(h, 0);
        stamps_.assign(h, 0);
        palettes_.assign(h, {});
        used_.assign(h, 0);
    }
    const bool stamped = frame.line_stamps.size() == h;
    int count = 0;
    for (std::size_t y = 0; y < h; ++y) {
        uint8_t mark = 0;
        // A machine stamps every line it hands over, and never with 0.
        const uint64_t stamp = stamped ? frame.line_stamps[y] : 0;
        const bool same_pixels = !fresh && stamp != 0 && stamp == stamps_[y];
        stamps_[y] = stamp;
        if (!same_pixels) {
            const uint8_t* row = &frame.pixels[y * w];
            const uint64_t hash = fingerprint(row, w);
            if (fresh || hash != hashes_[y]) {
                hashes_[y] = hash;
                uint16_t used = 0;
                for (std::size_t x = 0; x < w; ++x)
                    used = static_cast<uint16_t>(used | 1u << (row[x] & 0x0f));
                used_[y] = used;
                mark = Indices;
            }
        }
        // The same indices: it looks different only if a colour it uses changed.
        const pc::Palette16& palette = frame.line_palette[y];
        for (std::size_t i = 0; i < 16 && mark == 0; ++i)
            if ((used_[y] >> i & 1) != 0 && palette[i] != palettes_[y][i])
                mark = Colours;
        palettes_[y] = palette;
        if (mark != 0) {
            changed[y] = mark;
            ++count;
        }
    }
    return count;
}

}  // namespace host
