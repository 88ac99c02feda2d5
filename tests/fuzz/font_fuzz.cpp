// Any bytes as a font: parsed in memory, and read through the file loader both as they are and
// gzip-compressed (from a memory file, so nothing touches the disk). Nothing may crash, and the
// file loader must come to the same verdict and glyphs as the parser it hands the bytes to.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "pc/font.h"

namespace {

using Loaded = std::variant<pc::Font, pc::FontError>;

Loaded load_through_file(const uint8_t* data, std::size_t size)
{
    const int fd = memfd_create("font", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
    Loaded loaded = pc::load_psf_font("/proc/self/fd/" + std::to_string(fd));
    close(fd);
    return loaded;
}

std::vector<uint8_t> gzipped(const uint8_t* data, std::size_t size)
{
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(size)) + 32);
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void expect_same(const Loaded& a, const Loaded& b)
{
    if (a.index() != b.index())
        std::abort();
    if (const auto* font = std::get_if<pc::Font>(&a); font && font->glyphs != std::get<pc::Font>(b).glyphs)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the path; the rest is the font.
    const uint8_t path = data[0];
    ++data;
    --size;
    const Loaded parsed = pc::parse_psf_font(data, size, "fuzz");
    if (path % 3 == 1) {
        // Plain bytes go through gzip's pass-through reading unless they look like gzip.
        const Loaded loaded = load_through_file(data, size);
        if (!(size >= 2 && data[0] == 0x1f && data[1] == 0x8b))
            expect_same(parsed, loaded);
    } else if (path % 3 == 2) {
        const std::vector<uint8_t> packed = gzipped(data, size);
        expect_same(parsed, load_through_file(packed.data(), packed.size()));
    }
    return 0;
}
