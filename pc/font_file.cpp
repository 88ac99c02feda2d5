// Font files on disk: plain or gzip-compressed PSF, read whole and handed to the parser.
#include <zlib.h>

#include <array>
#include <memory>
#include <vector>

#include "pc/font.h"

namespace pc {

std::variant<Font, FontError> load_psf_font(const std::string& path)
{
    // gzopen reads plain files as they are, so one path covers .psf and .psf.gz.
    std::unique_ptr<gzFile_s, decltype(&gzclose)> file(gzopen(path.c_str(), "rb"), &gzclose);
    if (!file)
        return FontError{path + ": cannot open font file"};

    std::vector<uint8_t> data;
    std::array<uint8_t, 16384> chunk{};
    for (;;) {
        const int n = gzread(file.get(), chunk.data(), static_cast<unsigned>(chunk.size()));
        if (n < 0)
            return FontError{path + ": cannot read font file"};
        if (n == 0)
            break;
        data.insert(data.end(), chunk.begin(), chunk.begin() + n);
        if (data.size() > (1u << 22))
            return FontError{path + ": too large to be a console font"};
    }
    return parse_psf_font(data.data(), data.size(), path);
}

}  // namespace pc
