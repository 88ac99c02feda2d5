#!/bin/bash
# Runs the release as it was shown: the viewer, then the closing screen. The closing screen is
# skipped when the viewer was broken out of with Ctrl-C or Ctrl-Break or its window closed
# (status 130), was stopped by SIGHUP or SIGTERM (129, 143), or failed in a way the closing
# screen would fail the same (64 bad usage, 65 font, 69 no display, 72 no recorder), so the
# user reads one line. Every option goes to both programs; the exit status is that of the last
# program run, 127 when a program is missing.
#
# SIGTERM, SIGHUP and SIGINT sent to this launcher go on to the program it runs, which stops at
# its next frame; the launcher waits for it and ends as it ended, so nothing is left running.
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

# The viewer runs as a child the launcher waits for, so that a signal the launcher gets can be
# passed on. A shell may start a background command with SIGINT ignored (dash always, bash for
# a plain command) and with stdin on /dev/null: the subshell makes sure SIGINT is not ignored
# (bash allows that, dash does not), and the viewer keeps the terminal.
child=
received=
last_received=
pass_on() {
    received=$1
    last_received=$1
    [ -n "$child" ] && kill -s "$1" "$child" 2>/dev/null
}
trap 'pass_on TERM' TERM
trap 'pass_on HUP' HUP
trap 'pass_on INT' INT
(
    trap - INT QUIT
    exec "$reader" "$@"
) <&0 &
child=$!
# One that came before the child's number was known.
[ -n "$received" ] && kill -s "$received" "$child" 2>/dev/null
# A signal breaks off `wait` with a status above 128 while the viewer runs on: wait again until
# it has ended. A second `wait` for one already collected answers 127, and the first answer
# stands.
status=
while :; do
    received=
    wait "$child"
    answer=$?
    [ "$answer" -eq 127 ] && [ -n "$status" ] && break
    status=$answer
    [ -z "$received" ] && break
done
trap - TERM HUP INT

# Ended by a signal, the viewer ends the launcher by the same one, for whoever waits for it:
# SIGHUP and SIGTERM always, SIGINT when it came through here (130 is also the break key's).
case $status in
129) kill -s HUP $$ ;;
143) kill -s TERM $$ ;;
130) [ "$last_received" = INT ] && kill -s INT $$ ;;
esac
case $status in
129 | 130 | 143 | 64 | 65 | 69 | 72) exit "$status" ;;
esac
exec "$outro" "$@"
