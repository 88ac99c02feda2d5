#!/usr/bin/env bash
# Makes the closing screen's README pictures from headless captures:
#   docs/images/outro_bar.png     one frame, the bar across the logo
#   docs/images/outro_bounce.png  one whole bounce of the bar, 64 frames (animated PNG)
# Usage: tools/make_outro_animation.sh [build folder]   (default: build; built if needed)
# Needs only python3 besides the build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
ninja -C "$build" outro >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p docs/images

# Pass p of the loop is frame p + 2 (frame 1 is the prompt, frame 2 the logo before the first
# pass). Passes 2-65 take bounce entries 0-63: frames 4-67 are one period of the bounce.
"$build/bin/outro" --display=headless --keys @70:Esc --capture "$work/bounce" \
    --capture-at "$(seq -s, -f 'frame:%g' 4 67)" >/dev/null
python3 tools/make_outro_animation.py --delay 1/70 --output docs/images/outro_bounce.png "$work"/bounce/*.png

# Pass 50 (frame 52): the bar on its way up, across the letters, which are nearly at full
# brightness.
"$build/bin/outro" --display=headless --keys @60:Esc --capture "$work/bar" --capture-at frame:52 >/dev/null
cp "$work/bar/0001.png" docs/images/outro_bar.png
echo "wrote docs/images/outro_bar.png and docs/images/outro_bounce.png"
