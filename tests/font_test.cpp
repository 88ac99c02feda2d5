// The PSF font loader: headers that contradict themselves, files that are not fonts at all, and
// gzip-compressed fonts whole and cut short.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "pc/font.h"
#include "tests/support/support.h"

namespace {

using testing_support::temp_dir;

// The defaults describe a font the parser accepts, so a case overrides just the fields it wants
// wrong. Designated initialisers must follow the declaration order.
struct Psf2Header {
    uint32_t header_size = 32, glyph_count = 256, bytes_per_glyph = 16, height = 16, width = 8;
};

// Low byte first whatever the host's byte order: 32 goes out as 20 00 00 00 in hex.
void put_le32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A PSF2 font whose glyph c has every row set to c, after a header padded to its stated size.
std::vector<uint8_t> psf2(const Psf2Header& h, std::size_t glyph_bytes)
{
    std::vector<uint8_t> out{0x72, 0xb5, 0x4a, 0x86};
    put_le32(out, 0);  // version
    put_le32(out, h.header_size);
    put_le32(out, 0);  // flags
    put_le32(out, h.glyph_count);
    put_le32(out, h.bytes_per_glyph);
    put_le32(out, h.height);
    put_le32(out, h.width);
    // The fields above already fill 32 bytes, so a stated size of 0, 16 or 32 adds no padding. The
    // cap of 64 keeps a stated size of 0xffffffff from filling memory.
    while (out.size() < h.header_size && out.size() < 64)
        out.push_back(0xee);
    // Glyphs are taken as 16 bytes each: bytes 1040 to 1055 all hold 65, which is 0x41. The filler
    // 0xee in the header differs from the first glyph's zeros.
    for (std::size_t i = 0; i < glyph_bytes; ++i)
        out.push_back(static_cast<uint8_t>(i / 16));
    return out;
}

// An empty result means the font was accepted. The name passed here is the prefix of each expected
// message.
std::string parse_error(const std::vector<uint8_t>& data)
{
    const auto parsed = pc::parse_psf_font(data.data(), data.size(), "f.psf");
    const auto* error = std::get_if<pc::FontError>(&parsed);
    return error ? error->message : "";
}

TEST(FontParse, ReadsGlyphsAfterTheHeaderItStates)
{
    // With 40, eight filler bytes precede the glyphs. A parser that assumed 32 would read glyph
    // 0x41 eight bytes early, and its first row would be 0x40.
    for (const uint32_t header_size : {32u, 40u}) {
        SCOPED_TRACE(header_size);
        const std::vector<uint8_t> data = psf2({.header_size = header_size}, 256 * 16);
        const auto parsed = pc::parse_psf_font(data.data(), data.size(), "f.psf");
        ASSERT_TRUE(std::holds_alternative<pc::Font>(parsed)) << parse_error(data);
        const pc::Font& font = std::get<pc::Font>(parsed);
        EXPECT_EQ(font.glyphs[0x41][0], 0x41);
        EXPECT_EQ(font.glyphs[0xff][15], 0xff);
    }
}

TEST(FontParse, RefusesABadHeaderByItsField)
{
    struct Case {
        Psf2Header header;
        std::size_t glyph_bytes;
        const char* message;
    };
    // The expected messages also pin the order of the checks: 4096 bytes per glyph is refused for
    // that field although the data is far too short for it as well. The 16x16 case states a
    // matching 32 bytes per glyph, so it gets as far as the refusal of its size. A header size of
    // 0xffffffff plus 4096 glyph bytes would wrap to 4095 in 32-bit arithmetic and seem to fit the
    // file.
    const Case cases[] = {
        {{.header_size = 16}, 256 * 16, "f.psf: bad PSF2 header: header size is 16, at least 32 expected"},
        {{.header_size = 0}, 256 * 16, "f.psf: bad PSF2 header: header size is 0, at least 32 expected"},
        {{.bytes_per_glyph = 0}, 256 * 16, "f.psf: bad PSF2 header: bytes per glyph is 0, but 8x16 glyphs take 16"},
        {{.bytes_per_glyph = 32}, 256 * 32, "f.psf: bad PSF2 header: bytes per glyph is 32, but 8x16 glyphs take 16"},
        {{.bytes_per_glyph = 4096}, 256 * 16, "f.psf: bad PSF2 header: bytes per glyph is 4096, but 8x16 glyphs take 16"},
        {{.bytes_per_glyph = 32, .width = 16}, 256 * 32, "f.psf: font is 16x16, an 8x16 font is needed"},
        {{.glyph_count = 128}, 128 * 16, "f.psf: font has fewer than 256 glyphs"},
        {{}, 255 * 16, "f.psf: truncated PSF2 font"},
        {{.header_size = 0xffffffff}, 256 * 16, "f.psf: truncated PSF2 font"},
        {{.glyph_count = 0xffffffff}, 256 * 16, "f.psf: truncated PSF2 font"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_error(psf2(c.header, c.glyph_bytes)), c.message);
    EXPECT_EQ(parse_error({0x36, 0x04, 0x00, 0x10, 1, 2, 3}), "f.psf: truncated PSF1 font");
    EXPECT_EQ(parse_error({'h', 'e', 'l', 'l', 'o'}), "f.psf: not a PSF console font");
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be loaded straight after.
void write_bytes(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> gzipped(const std::vector<uint8_t>& data)
{
    // The extra 32 bytes leave room for the gzip header and trailer, which are larger than zlib's
    // own, so a single deflate call can finish the stream.
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(data.size())) + 32);
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);  // +16: gzip wrapper
    // zlib declares its input pointer non-const by default, but deflate only reads through it.
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Counterpart of parse_error for files: it loads the path afresh and returns an empty string on
// success.
std::string load_error(const std::string& path)
{
    const auto loaded = pc::load_psf_font(path);
    const auto* error = std::get_if<pc::FontError>(&loaded);
    return error ? error->message : "";
}

TEST(FontFile, ReadsPlainAndGzipAndSaysWhyItCannot)
{
    const std::string dir = temp_dir("fontfile");
    const std::vector<uint8_t> font = psf2({}, 256 * 16);
    write_bytes(dir + "/plain.psf", font);
    write_bytes(dir + "/packed.psf.gz", gzipped(font));
    std::vector<uint8_t> cut = gzipped(font);
    // The first half still starts with the gzip header, so the file is taken as compressed and
    // fails only when the data runs out.
    cut.resize(cut.size() / 2);
    write_bytes(dir + "/cut.psf.gz", cut);
    std::vector<uint8_t> corrupt = gzipped(font);
    // A gzip file ends with four bytes of CRC and four of length, so size - 8 is the first CRC
    // byte. The compressed data stays intact and only the final check can fail.
    corrupt[corrupt.size() - 8] ^= 0xff;  // the CRC of the data
    write_bytes(dir + "/corrupt.psf.gz", corrupt);
    // mkfifo fails if the name already exists, so the folder must not hold a fifo from an earlier
    // run.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);

    // Both names hold the same font, so the same glyph check serves the plain and the compressed
    // route.
    for (const char* name : {"plain.psf", "packed.psf.gz"}) {
        const auto loaded = pc::load_psf_font(dir + "/" + name);
        ASSERT_TRUE(std::holds_alternative<pc::Font>(loaded)) << load_error(dir + "/" + name);
        EXPECT_EQ(std::get<pc::Font>(loaded).glyphs[0x41][7], 0x41) << name;
    }
    // The paths are put together at run time from the temporary folder, so the case owns its
    // strings.
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {dir + "/missing.psf", ": cannot open font file: No such file or directory"},
        // Neither may block: a FIFO with no writer, a device that never ends.
        {dir + "/fifo", ": cannot read font file: it is a FIFO"},
        {"/dev/zero", ": cannot read font file: it is a character device"},
        {dir, ": cannot read font file: it is a folder"},
        {dir + "/cut.psf.gz", ": cannot read font file: the compressed data ends early"},
        {dir + "/corrupt.psf.gz", ": cannot read font file: incorrect data check"},
    };
    // Each complaint must begin with the path exactly as it was passed in.
    for (const Case& c : cases)
        EXPECT_EQ(load_error(c.path), c.path + c.message);
}

}  // namespace
