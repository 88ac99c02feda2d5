// The recorder module's one export (see recorder_module.h): the table of its calls, each a thin
// shell around a Recording that turns its answers into the interface's plain ones.
#include <chrono>
#include <new>
#include <string>

#include "host/record/recorder_module.h"
#include "host/record/recording.h"

struct DusikRecording {
    // Stays null when recorder_open refuses the settings, so the calls that use it need an open
    // that got past that check.
    std::unique_ptr<host::record::Recording> recording;
    // Owns the text that recorder_line points into; the next call that sets it, or recorder_close,
    // ends that pointer's life.
    std::string line;
};

namespace {

int answer(DusikRecording* r, std::string line, bool failed)
{
    r->line = std::move(line);
    return failed ? 1 : 0;
}

// A failed open still hands back a handle, so that the caller can read the reason with
// recorder_line and then release it with recorder_close. Only when the allocation fails is the
// handle null, with no line to read.
int recorder_open(const DusikRecorderSettings* settings, DusikRecording** recording)
{
    *recording = new (std::nothrow) DusikRecording;
    if (!*recording)
        return 1;
    // Settings of another shape are not read beyond their first two fields.
    if (settings->version != DUSIK_RECORDER_VERSION || settings->size != sizeof(DusikRecorderSettings))
        return answer(*recording,
                      "the recorder is version " + std::to_string(DUSIK_RECORDER_VERSION) + ", not "
                          + std::to_string(settings->version)
                          + " as this program; reinstall the package dusik-trial-recorder",
                      true);
    (*recording)->recording = std::make_unique<host::record::Recording>(*settings);
    std::string error = (*recording)->recording->open();
    // Taken before the move below, which may leave the string empty and make a failure look like
    // success.
    const bool failed = !error.empty();
    return answer(*recording, std::move(error), failed);
}

int recorder_frame(DusikRecording* r, const DusikRecorderFrame* frame)
{
    std::string failure = r->recording->frame_done(*frame);
    const bool failed = !failure.empty();
    return answer(r, std::move(failure), failed);
}

int recorder_wait(DusikRecording* r, int64_t at_most_ms)
{
    // A negative limit becomes the longest duration there is; 0 and above are taken as
    // milliseconds.
    const auto finished = r->recording->wait(at_most_ms < 0 ? std::chrono::milliseconds::max()
                                                            : std::chrono::milliseconds(at_most_ms));
    if (!finished) {
        r->line = r->recording->finishing_line();
        return DUSIK_RECORDER_FINISHING;
    }
    return answer(r, finished->first, finished->second);
}

// Returns 0 with an empty line when finish() answers false. Otherwise it returns
// DUSIK_RECORDER_FINISHING with a progress line, the same status recorder_wait gives until it has
// a result.
int recorder_finish(DusikRecording* r, const DusikRecorderFrame* screen)
{
    if (!r->recording->finish(*screen))
        return answer(r, {}, false);
    r->line = r->recording->finishing_line();
    return DUSIK_RECORDER_FINISHING;
}

const char* recorder_line(const DusikRecording* r)
{
    return r->line.c_str();
}

void recorder_close(DusikRecording* r)
{
    delete r;
}

// Filled by position, so the order must follow the struct's fields: finish stands before wait
// here, though it is defined after it.
constexpr DusikRecorderModule Table{DUSIK_RECORDER_VERSION, sizeof(DusikRecorderModule),
                                    recorder_open,          recorder_frame,
                                    recorder_finish,        recorder_wait,
                                    recorder_line,          recorder_close};

}  // namespace

extern "C" __attribute__((visibility("default"))) const DusikRecorderModule* dusik_recorder_module()
{
    return &Table;
}
