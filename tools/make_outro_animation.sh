#!/usr/bin/env bash
# Makes the closing screen's README pictures from headless runs:
#   docs/images/outro_bar.png     one frame, the bar across the logo (a capture)
#   docs/images/outro_bounce.png  one whole bounce of the bar, 64 frames (a recording to APNG)
# Usage: tools/make_outro_animation.sh [build folder]   (default: build; built if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
ninja -C "$build" outro >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p docs/images

# Pass p of the loop is frame p + 2 (frame 1 is the prompt, frame 2 the logo before the first
# pass). Passes 2-65 take bounce entries 0-63: frames 4-67 are one period of the bounce, each
# at its time on the 70 Hz clock, at the text mode's own 720x400 with its 4:3 pixel aspect.
"$build/bin/outro" --display=headless --keys @70:Esc --record "$work/bounce.apng" --record-size native \
    --record-frames 4-67 >/dev/null 2>&1
cp "$work/bounce.apng" docs/images/outro_bounce.png

# Pass 50 (frame 52): the bar on its way up, across the letters, which are nearly at full
# brightness.
"$build/bin/outro" --display=headless --keys @60:Esc --capture "$work/bar" --capture-at frame:52 >/dev/null
cp "$work/bar/0001.png" docs/images/outro_bar.png
echo "wrote docs/images/outro_bar.png and docs/images/outro_bounce.png"
