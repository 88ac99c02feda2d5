#!/usr/bin/env bash
# Sets up, builds and runs the release: the viewer, then the closing screen, in the best display
# there is (a window, else this terminal). Host options given here go to both programs.
# It builds what running and installing need (the programs, the recorder module, the manual
# page, the icons, the package's documents), so `cmake --install build` works after it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# Quiet unless something fails, and then with everything the step said.
quiet() {
    local out
    out=$("$@" 2>&1) || { printf '%s\n' "$out" >&2; echo "release: '$*' failed" >&2; exit 1; }
}
quiet cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
quiet ninja -C build installable
# The launcher the package installs, here beside the freshly built programs.
exec build/bin/dusik-trial "$@"
