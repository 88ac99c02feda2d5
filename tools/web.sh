#!/usr/bin/env bash
# Builds the release for a web browser with Debian's Emscripten into build-web/site/ (index.html,
# release.js, release.wasm: a folder any static web server can serve as it is), then serves it on
# 127.0.0.1 and prints the address.
#   tools/web.sh [--build-only] [--font FILE] [--port N]
#     --build-only  build, don't serve
#     --font FILE   the 8x16 PSF font (plain or gzip) to build in, instead of console-data's
#     --port N      where to serve (default 8094)
set -euo pipefail
cd "$(dirname "$0")/.."

serve=1
font=""
port=8094
while [ $# -gt 0 ]; do
    case "$1" in
    --build-only) serve=0 ;;
    --font) [ $# -ge 2 ] || { echo "web.sh: --font needs a file" >&2; exit 64; }; font="$2"; shift ;;
    --font=*) font="${1#--font=}" ;;
    --port) [ $# -ge 2 ] || { echo "web.sh: --port needs a number" >&2; exit 64; }; port="$2"; shift ;;
    --port=*) port="${1#--port=}" ;;
    *) echo "usage: tools/web.sh [--build-only] [--font FILE] [--port N]" >&2; exit 64 ;;
    esac
    shift
done

if ! command -v emcmake >/dev/null 2>&1 || ! command -v esbuild >/dev/null 2>&1; then
    bash tools/setup.sh --test
fi
command -v emcmake >/dev/null 2>&1 || { echo "web.sh: emcmake not found; install Debian's emscripten package" >&2; exit 69; }

# Emscripten's tools run on Node.js and need Debian's own modules (acorn) on its path.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
flags=(-DCMAKE_BUILD_TYPE=Release)
if [ -n "$font" ]; then
    [ -r "$font" ] || { echo "web.sh: cannot read font $font" >&2; exit 65; }
    flags+=("-DRELEASE_WEB_FONT=$(realpath "$font")")
else
    flags+=(-URELEASE_WEB_FONT)  # back to console-data's, whatever an earlier --font left
fi
if ! log=$(emcmake cmake -S . -B build-web -G Ninja "${flags[@]}" 2>&1 && ninja -C build-web release web_page 2>&1); then
    echo "$log" >&2
    echo "web.sh: the web build failed (above)" >&2
    exit 1
fi
echo "web.sh: built build-web/site/ ($(cd build-web/site && ls | tr '\n' ' '))" >&2

[ "$serve" -eq 1 ] || exit 0
echo "web.sh: serving on http://127.0.0.1:$port/ (Ctrl-C stops)" >&2
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build-web/site
