// Animated PNG written by the recorder itself, with zlib: FFmpeg's APNG encoder works on one
// thread and deflates each frame two or three times (once for each way of disposing of the
// frame before, keeping the smallest), which holds a 720x400 recording under twice real time.
// Here each frame after the first is only the rectangle that changed since the one before
// (disposed of by leaving it, blended by replacing), Up-filtered, deflated once with zlib's fast
// matcher (level 3): the screen's own pixels, exactly.
//
// Each frame carries its own delay, as a fraction of a second with 16-bit terms, so a frame's
// chunks go out as soon as its length is known and the last one lasts its own. The frame count
// (acTL) is kept by the caller to the frames in the file (see frame_count()), so that a file cut
// off by a kill plays in players that trust it.
#pragma once

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host::record {

class ApngEncoder {
public:
    ApngEncoder() = default;
    ApngEncoder(const ApngEncoder&) = delete;
    ApngEncoder& operator=(const ApngEncoder&) = delete;
    ~ApngEncoder();

    // For pictures `width` by `height` whose pixels are `pixel_width`:`pixel_height` as wide as
    // tall, played in a loop. False when zlib has no memory.
    bool start(int width, int height, int pixel_width, int pixel_height);
    // Appends to `out` the chunks of a packed RGB24 picture (rows `stride` bytes apart) shown for
    // `delay_num`/`delay_den` s: the file's header with the first one. False when zlib fails.
    bool frame(const uint8_t* rgb, std::ptrdiff_t stride, uint16_t delay_num, uint16_t delay_den, std::vector<uint8_t>& out);
    // The file's end.
    static void end(std::vector<uint8_t>& out);
    // Where in the file the frame count is, and what goes there for `frames`: the count, the
    // number of plays and the chunk's CRC, in one write so that a kill never leaves a count
    // without its CRC.
    std::size_t frame_count_at() const { return frame_count_at_; }
    static std::array<uint8_t, 12> frame_count(uint32_t frames);
    uint32_t frames() const { return frames_; }

private:
    void header(std::vector<uint8_t>& out);
    void frame_control(int x, int y, int width, int height, uint16_t delay_num, uint16_t delay_den, std::vector<uint8_t>& out);
    bool image_data(const uint8_t* rgb, std::ptrdiff_t stride, int x, int y, int width, int height, std::vector<uint8_t>& out);

    int width_ = 0;
    int height_ = 0;
    int pixel_width_ = 1;
    int pixel_height_ = 1;
    bool deflating_ = false;
    z_stream zlib_{};
    uint32_t frames_ = 0;
    uint32_t sequence_ = 0;  // of the fcTL and fdAT chunks
    std::size_t frame_count_at_ = 0;
    std::vector<uint8_t> previous_;  // the picture shown, packed
    std::vector<uint8_t> filtered_;  // the rectangle's rows, each after its filter byte
};

}  // namespace host::record
