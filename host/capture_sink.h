// --capture: the screen at the moments --capture-at names, as NNNN.EXT in the capture folder for
// each --capture-format (see capture.h and capture_formats.h), numbered from 0001. The first
// capture that cannot be written ends the run; none is tried after that.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/backend.h"
#include "host/options.h"
#include "host/safe_file.h"
#include "host/sink.h"
#include "pc/font.h"

namespace host {

class CaptureSink final : public Sink {
public:
    // Prepares the folder (see prepare_capture_folder), or says why not. `formats` empty: the
    // default ones. `font`, which the art formats carry, outlives the sink.
    static std::variant<std::unique_ptr<Sink>, OpenError> open(const std::string& dir, std::vector<CaptureMoment> moments,
                                                               const pc::Font& font, std::vector<std::string> formats);

    void frame_done(const pc::Frame& frame) override;
    void idle(const pc::Machine& machine, pc::IdleKind kind) override;
    bool failed() const override { return failed_; }
    bool waits_for(uint64_t frame) const override;
    SinkEnd finish(const RunEnd& end) override;

private:
    CaptureSink(std::vector<CaptureMoment> moments, const pc::Font& font, std::vector<std::string> formats)
        : moments_(std::move(moments)),
          font_(font),
          formats_(std::move(formats))
    {
    }
    bool wants(CaptureMoment::Kind kind) const;
    void capture(const pc::Frame& frame);

    std::vector<CaptureMoment> moments_;
    const pc::Font& font_;
    std::vector<std::string> formats_;
    OutputFolder folder_;
    int count_ = 0;
    bool failed_ = false;
    std::optional<uint64_t> last_idle_keys_taken_;
};

}  // namespace host
