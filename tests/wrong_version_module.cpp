// A recorder module as one built from other sources would be: its table says another version.
// The programs must refuse it before calling anything in it, so its calls are left empty.
#include "host/record/recorder_module.h"

namespace {

constexpr DusikRecorderModule Table{
    DUSIK_RECORDER_VERSION + 1, sizeof(DusikRecorderModule), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) const DusikRecorderModule* dusik_recorder_module()
{
    return &Table;
}
