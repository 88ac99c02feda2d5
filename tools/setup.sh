#!/usr/bin/env bash
# Installs what the release needs on Debian 12, and only what is missing:
#   tools/setup.sh            what building and running it needs
#   tools/setup.sh --package  that, and what `cpack -G DEB` needs to build the .debs
#   tools/setup.sh --test     that, and what the tests, sanitizers, fuzzers and browser tests need
# As root it runs apt-get itself; otherwise through `sudo -n`, which never asks for a password.
# When it cannot install, it prints the one command to run as root, the very one it would have
# run, and exits with status 1.
set -euo pipefail

run_packages=(
    cmake ninja-build g++ pkg-config
    libsdl2-dev libx11-dev libpng-dev zlib1g-dev nlohmann-json3-dev libcli11-dev
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
    console-data
)
# dpkg-shlibdeps, which finds the libraries the .debs depend on, and `file`, which CPack runs on
# every packaged file; dpkg-dev does not pull it in.
package_packages=(dpkg-dev file)
test_packages=(
    googletest libgtest-dev
    xvfb xauth tmux xdotool
    evilwm  # a small window manager: the window's fullscreen under one, beside a bare X server
    x11-xkb-utils  # setxkbmap, which frees Ctrl+Alt+F5 from the X server for the window's recording test
    libgl1-mesa-dri libegl-mesa0  # Mesa's software OpenGL and EGL: the window's GPU path tested on Xvfb
    clang libclang-rt-14-dev
    python3
    ansilove asciinema  # the art files' and terminal recordings' own readers
    emscripten chromium firefox-esr esbuild  # esbuild bundles the page's script modules into index.html
    "${package_packages[@]}" fakeroot mandoc man-db desktop-file-utils appstream
)

packages=("${run_packages[@]}")
case "${1:-}" in
--package) packages+=("${package_packages[@]}") ;;
--test) packages+=("${test_packages[@]}") ;;
"") ;;
*) echo "usage: tools/setup.sh [--package|--test]" >&2; exit 64 ;;
esac

missing=()
# Node.js and npm count as there when their commands are, wherever they came from: a Node.js
# from another source conflicts with Debian's npm package.
if [ "${1:-}" = --test ]; then
    command -v node >/dev/null 2>&1 || missing+=(nodejs)
    command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
# The browser tests' driver (puppeteer-core, which downloads no browser) and ESLint, from the committed
# lockfile, whenever node_modules is missing or older than it.
web_test_modules() {
    [ "${1:-}" = --test ] || return 0
    local dir
    dir="$(cd "$(dirname "$0")/.." && pwd)/tests/web"
    [ -f "$dir/node_modules/.package-lock.json" ] && [ ! "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ] && return 0
    echo "Installing the browser tests' npm packages in $dir" >&2
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
}

[ ${#missing[@]} -eq 0 ] && { web_test_modules "${1:-}"; exit 0; }

# What is run, and what is printed when it cannot be: recommended packages stay out, as they
# would more than double what the test tools pull in.
install=(apt-get install -y --no-install-recommends "${missing[@]}")
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1 || ! sudo -n true 2>/dev/null; then
        # The same environment as below: as root in a terminal, console-data would otherwise
        # stop at its keymap dialog.
        echo "setup: missing Debian packages ${missing[*]}; as root, run: apt-get update &&" \
            "DEBIAN_FRONTEND=noninteractive ${install[*]}" >&2
        exit 1
    fi
    sudo=(sudo -n)
fi
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}" -qq >/dev/null
web_test_modules "${1:-}"
