// The recorder module's entry point (see recorder.h).
#include "host/record/recorder.h"
#include "host/record/recording_backend.h"

extern "C" __attribute__((visibility("default"))) host::record::Recording* host_record_make(
    std::unique_ptr<host::Backend>* inner, const host::Options& options, bool real_time)
{
    return new host::record::RecordingBackend(std::move(*inner), options, real_time);
}
