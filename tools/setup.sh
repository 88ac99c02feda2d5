#!/usr/bin/env bash
# Installs what building, running and testing the release needs on Debian 12, and only what is
# missing. Uses sudo when not root; never asks questions.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    libsdl2-dev libpng-dev zlib1g-dev nlohmann-json3-dev libcli11-dev
    googletest libgtest-dev
    console-data
    xvfb xauth tmux
    xdotool
    clang libclang-rt-14-dev
    python3
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
