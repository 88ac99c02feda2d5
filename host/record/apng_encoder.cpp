#include "host/record/apng_encoder.h"

#include <algorithm>
#include <cstring>

namespace host::record {

namespace {

constexpr uint8_t UpFilter = 2;
// zlib's levels 1 to 3 (its fast matcher) take the same time over these pictures, and 3 makes
// files a sixth smaller (outro: 5.4 MB for 10 s, against 6.4); from 4 on (lazy matching) twice
// the time, for files half the size at 6.
constexpr int DeflateLevel = 3;

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    out.insert(out.end(), {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

void put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.insert(out.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

void set32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A chunk begun at `start` (its length's place kept, then its type and data): its length and CRC.
void close_chunk(std::vector<uint8_t>& out, std::size_t start)
{
    const std::size_t data = out.size() - start - 8;
    set32(out.data() + start, static_cast<uint32_t>(data));
    put32(out, static_cast<uint32_t>(crc32(0, out.data() + start + 4, static_cast<uInt>(data + 4))));
}

std::size_t open_chunk(std::vector<uint8_t>& out, const char (&type)[5])
{
    const std::size_t start = out.size();
    put32(out, 0);
    out.insert(out.end(), type, type + 4);
    return start;
}

}  // namespace

ApngEncoder::~ApngEncoder()
{
    if (deflating_)
        deflateEnd(&zlib_);
}

bool ApngEncoder::start(int width, int height, int pixel_width, int pixel_height)
{
    width_ = width;
    height_ = height;
    pixel_width_ = pixel_width;
    pixel_height_ = pixel_height;
    previous_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0);
    deflating_ = deflateInit(&zlib_, DeflateLevel) == Z_OK;
    return deflating_;
}

std::array<uint8_t, 12> ApngEncoder::frame_count(uint32_t frames)
{
    uint8_t chunk[4 + 8] = {'a', 'c', 'T', 'L'};
    set32(chunk + 4, frames);
    set32(chunk + 8, 0);  // plays for ever, as GIFs do
    std::array<uint8_t, 12> written{};
    std::memcpy(written.data(), chunk + 4, 8);
    set32(written.data() + 8, static_cast<uint32_t>(crc32(0, chunk, sizeof chunk)));
    return written;
}

void ApngEncoder::header(std::vector<uint8_t>& out)
{
    out.insert(out.end(), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
    std::size_t chunk = open_chunk(out, "IHDR");
    put32(out, static_cast<uint32_t>(width_));
    put32(out, static_cast<uint32_t>(height_));
    out.insert(out.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, adaptive filters, not interlaced
    close_chunk(out, chunk);
    // Pixels per unit: a narrow pixel has the larger count across.
    chunk = open_chunk(out, "pHYs");
    put32(out, static_cast<uint32_t>(pixel_height_));
    put32(out, static_cast<uint32_t>(pixel_width_));
    out.push_back(0);  // no unit: the aspect only
    close_chunk(out, chunk);
    chunk = open_chunk(out, "acTL");
    frame_count_at_ = out.size();
    const auto count = frame_count(1);
    out.insert(out.end(), count.begin(), count.end());
    set32(out.data() + chunk, 8);
}

void ApngEncoder::frame_control(int x, int y, int width, int height, uint16_t delay_num, uint16_t delay_den,
                                std::vector<uint8_t>& out)
{
    const std::size_t chunk = open_chunk(out, "fcTL");
    put32(out, sequence_++);
    put32(out, static_cast<uint32_t>(width));
    put32(out, static_cast<uint32_t>(height));
    put32(out, static_cast<uint32_t>(x));
    put32(out, static_cast<uint32_t>(y));
    put16(out, delay_num);
    put16(out, delay_den);
    // Disposed of by leaving it as it is; the next frame's rectangle replaces what it covers.
    out.insert(out.end(), {0, 0});
    close_chunk(out, chunk);
}

bool ApngEncoder::image_data(const uint8_t* rgb, std::ptrdiff_t stride, int x, int y, int width, int height,
                             std::vector<uint8_t>& out)
{
    // Up: each row less the one above it in the rectangle (the first less nothing). The text
    // screen repeats itself down each character cell, which this makes runs of zeros.
    const auto row_bytes = static_cast<std::size_t>(width) * 3;
    filtered_.resize((row_bytes + 1) * static_cast<std::size_t>(height));
    uint8_t* to = filtered_.data();
    const uint8_t* above = nullptr;
    for (int row = 0; row < height; ++row) {
        const uint8_t* in = rgb + static_cast<std::ptrdiff_t>(y + row) * stride + x * 3;
        *to++ = UpFilter;
        if (above) {
            for (std::size_t i = 0; i < row_bytes; ++i)
                to[i] = static_cast<uint8_t>(in[i] - above[i]);
        } else {
            std::memcpy(to, in, row_bytes);
        }
        to += row_bytes;
        above = in;
    }
    const std::size_t chunk = open_chunk(out, frames_ == 0 ? "IDAT" : "fdAT");
    if (frames_ > 0)
        put32(out, sequence_++);
    const std::size_t data = out.size();
    const uLong bound = deflateBound(&zlib_, static_cast<uLong>(filtered_.size()));
    out.resize(data + bound);
    deflateReset(&zlib_);
    zlib_.next_in = filtered_.data();
    zlib_.avail_in = static_cast<uInt>(filtered_.size());
    zlib_.next_out = out.data() + data;
    zlib_.avail_out = static_cast<uInt>(bound);
    if (deflate(&zlib_, Z_FINISH) != Z_STREAM_END)
        return false;
    out.resize(data + zlib_.total_out);
    close_chunk(out, chunk);
    return true;
}

bool ApngEncoder::frame(const uint8_t* rgb, std::ptrdiff_t stride, uint16_t delay_num, uint16_t delay_den,
                        std::vector<uint8_t>& out)
{
    const auto row_bytes = static_cast<std::size_t>(width_) * 3;
    int left = 0, top = 0, right = width_, bottom = height_;  // the rectangle written, right and bottom past it
    if (frames_ == 0) {
        header(out);
    } else {
        // What changed: the rows that differ, and across them the first and last byte that does.
        top = height_;
        bottom = 0;
        std::size_t first = row_bytes, last = 0;
        for (int y = 0; y < height_; ++y) {
            const uint8_t* in = rgb + static_cast<std::ptrdiff_t>(y) * stride;
            const uint8_t* was = previous_.data() + static_cast<std::size_t>(y) * row_bytes;
            if (std::memcmp(in, was, row_bytes) == 0)
                continue;
            top = std::min(top, y);
            bottom = y + 1;
            std::size_t i = 0;
            while (i < first && in[i] == was[i])
                ++i;
            first = std::min(first, i);
            std::size_t j = row_bytes;
            while (j > last + 1 && in[j - 1] == was[j - 1])
                --j;
            last = std::max(last, j - 1);
        }
        if (bottom == 0) {
            // Nothing changed: one pixel, as it is, so that the frame still takes its time.
            top = 0;
            bottom = 1;
            first = 0;
            last = 0;
        }
        left = static_cast<int>(first / 3);
        right = static_cast<int>(last / 3) + 1;
    }
    frame_control(left, top, right - left, bottom - top, delay_num, delay_den, out);
    if (!image_data(rgb, stride, left, top, right - left, bottom - top, out))
        return false;
    const auto copied = static_cast<std::size_t>(right - left) * 3;
    for (int y = top; y < bottom; ++y)
        std::memcpy(previous_.data() + static_cast<std::size_t>(y) * row_bytes + static_cast<std::size_t>(left) * 3,
                    rgb + static_cast<std::ptrdiff_t>(y) * stride + left * 3, copied);
    ++frames_;
    return true;
}

void ApngEncoder::end(std::vector<uint8_t>& out)
{
    const std::size_t chunk = open_chunk(out, "IEND");
    close_chunk(out, chunk);
}

}  // namespace host::record
