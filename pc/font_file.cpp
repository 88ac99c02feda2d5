// Font files on disk: plain or gzip-compressed PSF, read whole and handed to the parser. Only
// a regular file is read: a FIFO or a device named by mistake would block or never end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/font.h"

namespace pc {

namespace {

const char* file_kind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

}  // namespace

std::variant<Font, FontError> load_psf_font(const std::string& path)
{
    // Non-blocking, so that opening a FIFO with no writer returns at once instead of waiting.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return FontError{path + ": cannot open font file: " + std::strerror(errno)};
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return FontError{path + ": cannot read font file: " + std::strerror(error)};
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return FontError{path + ": cannot read font file: it is " + file_kind(info.st_mode)};
    }
    // gzdopen reads plain files as they are, so one path covers .psf and .psf.gz.
    std::unique_ptr<gzFile_s, decltype(&gzclose)> file(gzdopen(fd, "rb"), &gzclose);
    if (!file) {
        close(fd);
        return FontError{path + ": cannot read font file: out of memory"};
    }

    std::vector<uint8_t> data;
    std::array<uint8_t, 16384> chunk{};
    for (;;) {
        const int n = gzread(file.get(), chunk.data(), static_cast<unsigned>(chunk.size()));
        int zlib_error = Z_OK;
        const char* zlib_message = gzerror(file.get(), &zlib_error);
        if (n < 0 || (n == 0 && zlib_error != Z_OK)) {
            // Z_BUF_ERROR at the end: the gzip stream stops before its own end. zlib's own
            // message starts with the name it knows the file by, "<fd:3>: ", which the path
            // here replaces.
            std::string_view detail = zlib_message ? zlib_message : "corrupt compressed data";
            if (detail.starts_with("<fd:") && detail.find(">: ") != std::string_view::npos)
                detail.remove_prefix(detail.find(">: ") + 3);
            const std::string why = zlib_error == Z_ERRNO       ? std::strerror(errno)
                                    : zlib_error == Z_BUF_ERROR ? "the compressed data ends early"
                                                                : std::string(detail);
            return FontError{path + ": cannot read font file: " + why};
        }
        if (n == 0)
            break;
        data.insert(data.end(), chunk.begin(), chunk.begin() + n);
        if (data.size() > (1u << 22))
            return FontError{path + ": too large to be a console font"};
    }
    return parse_psf_font(data.data(), data.size(), path);
}

}  // namespace pc
