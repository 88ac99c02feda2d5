#!/bin/sh
# Runs the release as it was shown: the viewer, then the closing screen, unless the viewer was
# broken out of with Ctrl-C or Ctrl-Break or its window closed (status 130), or was stopped by
# SIGHUP or SIGTERM (129, 143). Every option goes to both programs; the exit status is that of
# the last program run, 127 when a program is missing.
#
# The programs are looked for beside this script, wherever it was installed or copied to:
# dusik-reader and dusik-outro when installed, reader and outro in a build folder.
set -u

here=$(dirname -- "$(readlink -f -- "$0")")

find_program() {
    for name in "dusik-$1" "$1"; do
        if [ -f "$here/$name" ] && [ -x "$here/$name" ]; then
            printf '%s\n' "$here/$name"
            return 0
        fi
    done
    printf 'dusik-trial: neither dusik-%s nor %s is in %s; reinstall dusik-trial or rebuild\n' \
        "$1" "$1" "$here" >&2
    return 1
}

reader=$(find_program reader) || exit 127
outro=$(find_program outro) || exit 127

# One window class for both programs' windows, so a desktop files them under the menu entry
# and its icon (SDL otherwise names each window's class after its own executable).
: "${SDL_VIDEO_X11_WMCLASS:=dusik-trial}" "${SDL_VIDEO_WAYLAND_WMCLASS:=dusik-trial}"
export SDL_VIDEO_X11_WMCLASS SDL_VIDEO_WAYLAND_WMCLASS

status=0
"$reader" "$@" || status=$?
case $status in
129 | 130 | 143) exit "$status" ;;
esac
exec "$outro" "$@"
