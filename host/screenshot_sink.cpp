/*
 * Writes one frame's capture files and keeps the outcome until finish() returns it.
 */
#include "host/screenshot_sink.h"

#include "host/capture.h"
#include "host/options.h"

namespace host {

void ScreenshotSink::frame_done(const pc::Frame& frame)
{
    // Set after a failure too, so a failed save is not retried.
    if (saved_)
        return;
    const NumberedFile file = write_numbered_capture(folder_, prefix_, frame, font_, formats_);
    saved_ = file.error.empty() ? SinkEnd{"screenshot saved as " + file.name, 0}
                                : SinkEnd{"screenshot not saved: " + file.error, exit_status::CannotWrite};
}

SinkEnd ScreenshotSink::finish(const RunEnd& end)
{
    // Leaves saved_ filled either way, which the dereference below needs.
    frame_done(end.screen);
    return *saved_;
}

}  // namespace host
