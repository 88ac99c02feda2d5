// Which scan lines of a frame look different from the frame seen before, for hosts that send
// only what changed (the window's surface, the web page's canvas). It keeps a hash of each
// line's colour indices and the colours the line uses, not a copy of the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/colour.h"
#include "pc/frame.h"

namespace host {

// A 64-bit hash of the bytes, for telling frames and lines apart without keeping copies.
uint64_t fingerprint(const uint8_t* data, std::size_t size);

// Which scan lines look different from the frame seen before: by their pixels and the colours
// of the indices they use, so a palette change that only touches colours a line lacks (the
// raster bar's colour 0 on lines of solid logo, a pulse on empty lines) leaves it alone. A line
// whose stamp (Frame::line_stamps) is the one seen before has the same pixels and is not read.
class LineTracker {
public:
    static constexpr uint8_t Colours = 1;  // a colour it shows changed
    static constexpr uint8_t Indices = 2;  // its indices changed
    // Marks the changed lines in `changed` (Colours or Indices) and returns how many; all of
    // them Indices after reset() or when the frame size changes.
    int update(const pc::Frame& frame, std::vector<uint8_t>& changed);
    void reset() { width_ = 0; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint64_t> hashes_;  // of each line's indices, read while they are in the cache
    std::vector<uint64_t> stamps_;  // the stamp of the pixels hashes_ holds; 0 for none
    std::vector<pc::Palette16> palettes_;
    std::vector<uint16_t> used_;  // bit i: the line has pixels of index i
};

}  // namespace host
