// A screenshot (the window's Ctrl+F5): the first frame it is given, as PREFIX_NNNN.EXT in a
// folder for each of its capture formats, under the first number free for all of them (see
// write_numbered_capture), the same files a capture writes. Its line says where they went, or
// why they did not.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/sink.h"
#include "pc/font.h"

namespace host {

class ScreenshotSink final : public Sink {
public:
    // `font`, which the art formats carry, outlives the sink.
    ScreenshotSink(std::string folder, std::string prefix, const pc::Font& font, std::vector<std::string> formats)
        : folder_(std::move(folder)),
          prefix_(std::move(prefix)),
          font_(font),
          formats_(std::move(formats))
    {
    }

    void frame_done(const pc::Frame& frame) override;
    // Without a frame before, the screen at the end is the one saved.
    SinkEnd finish(const RunEnd& end) override;

private:
    std::string folder_;
    std::string prefix_;
    const pc::Font& font_;
    std::vector<std::string> formats_;
    std::optional<SinkEnd> saved_;
};

}  // namespace host
