#!/usr/bin/env bash
# Sets up, builds and runs the release: the viewer, then the closing screen, in the best display
# there is (a window, else this terminal). Host options given here go to both programs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build reader outro >/dev/null
# The launcher the package installs, here beside the freshly built programs.
exec build/bin/dusik-trial "$@"
