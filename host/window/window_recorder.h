// The window's own recordings (Ctrl+Alt+F5): the key starts one into the current folder under
// the next free name (outro_0001.mkv, as Ctrl+F5 names screenshots; host/name_claim.h holds it
// against other runs meanwhile) and ends it the next time, or as the run ends. Lossless .mkv at
// the recorder's default picture, made as every recording
// is (a partial file renamed once finished). The recorder module is loaded the first time the key
// is pressed. A recording that cannot go on (a full disk) says so and stops; the run goes on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/name_claim.h"
#include "host/options.h"
#include "host/sink.h"

namespace host::window {

class WindowRecorder {
public:
    WindowRecorder(const Options& options, std::string program);
    ~WindowRecorder();
    WindowRecorder(const WindowRecorder&) = delete;
    WindowRecorder& operator=(const WindowRecorder&) = delete;

    // Starts or ends a recording; returns the line to show the user.
    std::string toggle(const pc::Machine& machine);
    bool recording() const { return recording_ != nullptr; }
    // The file being recorded, for the window's title.
    const std::string& file() const { return file_; }
    // Each frame the window shows. The line to show when the recording failed and stopped.
    std::string frame_done(const pc::Machine& machine, const pc::Frame& frame);
    // Ends a recording that is still going; the line to show, or empty. The file is finished
    // on a thread of its own meanwhile, and frame_done() says what was written once it is.
    std::string stop(const pc::Machine& machine);
    // Waits for the recordings still being finished (once the window is gone, as the run ends);
    // the lines to show.
    std::vector<std::string> wait();

private:
    // A recording stopped and still being finished, with its file.
    struct Finishing {
        std::unique_ptr<Sink> recording;
        std::string file;
        NameClaim claim;  // held until the file has its name
    };

    Options options_;
    std::string program_;
    std::unique_ptr<Sink> recording_;
    NameClaim claim_;  // the name the recording gets once finished
    std::string file_;
    std::vector<Finishing> finishing_;  // oldest first
};

}  // namespace host::window
