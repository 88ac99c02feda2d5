#!/usr/bin/env bash
# The browser tests as ctest runs them: builds the page (tools/web.sh --build-only, into
# build-web/) and drives it in Debian's Chromium (and, for the sharp picture's edges, Firefox
# ESR) against the native headless programs.
#   tests/web/run.sh SOURCE_DIR NATIVE_BIN_DIR
# Exit 77 (skipped) only when Emscripten or a browser is not installed at all.
set -euo pipefail
root=$1
bin=$2
command -v emcc >/dev/null 2>&1 || { echo "skipped: emcc not found (Debian's emscripten package; tools/setup.sh --test installs it)"; exit 77; }
[ -x /usr/bin/chromium ] || { echo "skipped: /usr/bin/chromium not found (Debian's chromium package; tools/setup.sh --test installs it)"; exit 77; }
[ -x /usr/bin/firefox-esr ] || { echo "skipped: /usr/bin/firefox-esr not found (Debian's firefox-esr package; tools/setup.sh --test installs it)"; exit 77; }
command -v node >/dev/null 2>&1 || { echo "web tests: node not found; run tools/setup.sh --test" >&2; exit 1; }
[ -d "$root/tests/web/node_modules/puppeteer-core" ] || { echo "web tests: tests/web/node_modules is missing; run tools/setup.sh --test" >&2; exit 1; }
bash "$root/tools/web.sh" --build-only
node "$root/tests/web/web_test.mjs" "$root/build-web/site" "$bin"
