// --trace: one JSON line per DAC register write that took effect and per mode set, into a
// TraceFile. A write fails deep inside a port access, where the run cannot stop; the failure ends
// the run at the next hand-over or key wait (take_failure).
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "host/backend.h"
#include "host/sink.h"
#include "host/trace_file.h"

namespace host {

class TraceSink final : public Sink {
public:
    // Creates the file (see TraceFile::open), or says why not.
    static std::variant<std::unique_ptr<Sink>, OpenError> open(const std::string& path);

    void dac_committed(uint64_t frame, uint32_t line, uint8_t index, pc::Rgb6 colour) override;
    void mode_set(uint64_t frame, uint8_t mode) override;
    std::optional<pc::HostStop> take_failure() override;
    bool failed() const override { return !file_.error().empty(); }
    SinkEnd finish(const RunEnd& end) override;

private:
    explicit TraceSink(std::string path)
        : path_(std::move(path))
    {
    }
    std::string failure(const std::string& why) const;

    std::string path_;
    TraceFile file_;
    bool reported_ = false;
};

}  // namespace host
