// The release as it was shown: the viewer, then the closing screen, unless the viewer ended in
// one of the ways listed here, after which the closing screen is skipped and the user reads
// one line. This list is the one rule: the web page's entry reads it, and the build writes it
// into the launcher script (packaging/dusik-trial.sh.in), so one edit here changes both.
#pragma once

#include <algorithm>
#include <array>

#include "host/options.h"
#include "pc/machine.h"

namespace host {

// The build reads the numbers between the braces; keep them on this one line.
inline constexpr std::array<int, 7> ReleaseStopsAfter{130, 129, 143, 64, 65, 69, 72};

// Broken out of with Ctrl-C or Ctrl-Break, or its window closed; then stopped by SIGHUP or
// SIGTERM; then failed in a way the closing screen would fail the same: bad usage, the font,
// no display, no recorder.
static_assert(ReleaseStopsAfter[0] == pc::BreakStatus && ReleaseStopsAfter[1] == 128 + 1 && ReleaseStopsAfter[2] == 128 + 15
              && ReleaseStopsAfter[3] == exit_status::Usage && ReleaseStopsAfter[4] == exit_status::BadFont
              && ReleaseStopsAfter[5] == exit_status::NoDisplay && ReleaseStopsAfter[6] == exit_status::NoRecorder);

// Whether the closing screen follows a viewer that ended with `viewer_status`.
constexpr bool release_goes_on(int viewer_status)
{
    return std::find(ReleaseStopsAfter.begin(), ReleaseStopsAfter.end(), viewer_status) == ReleaseStopsAfter.end();
}

}  // namespace host
