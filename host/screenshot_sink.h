// A screenshot (the window's Ctrl+F5): the first frame it is given, as PREFIX_NNNN.png in a
// folder under the first free number (see write_numbered_png), the same PNG a capture writes.
// Its line says where it went, or why it did not.
#pragma once

#include <optional>
#include <string>

#include "host/sink.h"

namespace host {

class ScreenshotSink final : public Sink {
public:
    ScreenshotSink(std::string folder, std::string prefix) : folder_(std::move(folder)), prefix_(std::move(prefix)) {}

    void frame_done(const pc::Frame& frame) override;
    // Without a frame before, the screen at the end is the one saved.
    SinkEnd finish(const RunEnd& end) override;

private:
    std::string folder_;
    std::string prefix_;
    std::optional<SinkEnd> saved_;
};

}  // namespace host
