#!/usr/bin/env bash
# Tries the README on a fresh Debian 12 machine, as a newcomer would: a root made with
# debootstrap (only git and ca-certificates added) in a temporary folder, this checkout's
# HEAD cloned into it, and inside it, as root:
#   1. the first command, headless through every menu entry of the viewer and the closing
#      screen's Esc, on two cores (with the time until its first screen);
#   2. the Install section: cmake --install into a prefix, then the installed launcher;
#   3. the .debs (tools/setup.sh --package, cpack -G DEB) and lintian on them;
#   4. in a second fresh root: the line printed for a user without root or sudo, then as a
#      user with password-less sudo the release's .deb (what it pulls in, --record without the
#      recorder, then with it, then purged) and the first command's set-up;
#   5. the test command, on two cores;
#   6. the .debs again from a clone in another folder, compared byte for byte.
# It prints how long each step took and how many packages (and MB) it installed, and removes
# everything it made whatever happens. Needs root on Debian 12 and the network to Debian's
# mirror (and npm's registry, for the tests).
#
#   tools/fresh_root.sh [--cold] [--break STEP]
#
# Reused between runs unless --cold: a base root kept as a tarball in
# /var/cache/dusik-trial-ci (made again when a week old), and the host's apt archive cache,
# shared with the roots. --break STEP makes that step (first, install, package, lintian,
# reproducible, user-line, sudo-user, deb, deb-recorder, purge, sudo-setup, test) fail, to see
# the clean-up. --cold starts from an empty apt cache, as the README's times are measured.
# The host's extra certificate authorities (/usr/local/share/ca-certificates) are trusted
# inside, as on any machine of its network.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cold=0
break_step=
while [ $# -gt 0 ]; do
    case $1 in
    --cold) cold=1 ;;
    --break) break_step=${2:-}; shift ;;
    *) echo "usage: tools/fresh_root.sh [--cold] [--break STEP]" >&2; exit 64 ;;
    esac
    shift
done
[ "$(id -u)" -eq 0 ] || { echo "fresh_root: run as root (debootstrap, mounts and chroot need it)" >&2; exit 1; }

cache_dir=/var/cache/dusik-trial-ci
base_tar=$cache_dir/bookworm-base.tar
# The key script through the whole release: title; poem one (three blocks), poem two (three),
# rules, credits, then leaving by the fifth entry and its goodbye page. The closing screen gets
# the same script, ignores all of it but the last key, Esc, and ends.
tour="Space Enter x x x Down Enter x x x Down Down Enter x Down Down Down Enter x Up Enter x Esc"
short="Space Esc Space"

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
say() { printf 'fresh_root: %s\n' "$*" >&2; }

work=
mounts=()
report=()
cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    if [ -n "$work" ]; then
        # Whatever a failed step left running inside the roots goes first, or its folders
        # stay busy.
        local pid
        for pid in /proc/[0-9]*; do
            case $(readlink "$pid/root" 2>/dev/null) in
            "$work"/*) kill -KILL "${pid#/proc/}" 2>/dev/null || true ;;
            esac
        done
        local i
        for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
            umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
        done
        if grep -qF " $work/" /proc/self/mounts; then
            say "still mounted under $work, left in place:"
            grep -F " $work/" /proc/self/mounts >&2
            status=1
        else
            rm -rf --one-file-system "$work"
        fi
    fi
    if [ ${#report[@]} -gt 0 ]; then
        printf '\n%-52s %8s %9s %8s\n' "step" "seconds" "packages" "MB" >&2
        printf '%s\n' "${report[@]}" >&2
    fi
    [ "$status" -eq 0 ] && say "passed" || say "FAILED (status $status)"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

add_mount() {
    mount "$@"
    mounts+=("${*: -1}")
}

# What is installed in a root: the number of packages and their size in KiB.
packages_in() {
    chroot "$1" dpkg-query -W -f '${db:Status-Abbrev} ${Installed-Size}\n' |
        awk '$1 == "ii" { n++; kib += $2 } END { printf "%d %d\n", n, kib }'
}

# step KEY NAME ROOT COMMAND: runs COMMAND in ROOT through bash, as root in a clean environment,
# timed, with the packages it installed counted. KEY is what --break names.
step() {
    local key=$1 name=$2 root=$3 command=$4
    local before after start status=0
    read -r -a before <<<"$(packages_in "$root")"
    say "$name: $command"
    start=$(now)
    [ "$break_step" = "$key" ] && command="$command
        echo 'broken on purpose (--break $key)' >&2; false"
    # In the background and waited for, so that a signal to this script is acted on at once
    # (the clean-up then ends what runs inside).
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/usr/games \
        TERM=dumb LANG=C.UTF-8 bash -euo pipefail -c "cd /root/dusik-trial 2>/dev/null || cd /root; $command" &
    wait $! || status=$?
    read -r -a after <<<"$(packages_in "$root")"
    report+=("$(printf '%-52s %8s %+9d %+8d' "$name" "$(seconds_since "$start")" "$((after[0] - before[0]))" \
        "$(((after[1] - before[1]) / 1024))")")
    [ "$status" -eq 0 ] || { say "$name failed with status $status"; exit 1; }
}

note() { report+=("$(printf '%-52s %8s' "$1" "$2")"); }

# ---- the base root ----

command -v debootstrap >/dev/null 2>&1 || {
    say "installing debootstrap on the host"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
}
mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

work=$(mktemp -d /var/tmp/dusik-fresh-root.XXXXXX)
# Both roots come from one base tarball: the cached one, or one made for this run alone.
base=$base_tar
[ "$cold" -eq 0 ] || base=$work/bookworm-base.tar
start=$(now)
if [ "$cold" -eq 1 ] || [ ! -f "$base" ] || [ -n "$(find "$base" -mtime +7)" ]; then
    say "debootstrap bookworm from $mirror"
    debootstrap_cache=()
    [ "$cold" -eq 1 ] || debootstrap_cache=(--cache-dir=/var/cache/apt/archives)
    debootstrap --include=git,ca-certificates "${debootstrap_cache[@]}" bookworm "$work/base" "$mirror" \
        >"$work/debootstrap.log" 2>&1 || { tail -20 "$work/debootstrap.log" >&2; exit 1; }
    mkdir -p "$(dirname "$base")"
    tar --numeric-owner --xattrs --xattrs-include="*" -C "$work/base" -cf "$base.new" .
    mv "$base.new" "$base"
    rm -rf "$work/base"
    note "base root (debootstrap)" "$(seconds_since "$start")"
    start=$(now)
fi
root=$work/root
mkdir "$root"
tar --numeric-owner --xattrs --xattrs-include="*" -C "$root" -xf "$base"

# A root ready to use: the host's apt sources (the versions in the shared cache), its
# certificate authorities, the kernel's file systems, and the shared apt cache.
prepare_root() {
    local root=$1
    rm -f "$root/etc/apt/sources.list"
    cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null || cp /etc/apt/sources.list "$root/etc/apt/"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # The machine's own name resolves there as here (sudo looks it up).
    cp /etc/hosts "$root/etc/hosts"
    if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
        cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
    fi
    # The root's own folder a mount point, so that tests can make private mounts inside.
    add_mount --bind "$root" "$root"
    add_mount -t proc proc "$root/proc"
    add_mount -t sysfs sysfs "$root/sys"
    add_mount --bind /dev "$root/dev"
    add_mount --bind /dev/pts "$root/dev/pts"
    if [ "$cold" -eq 0 ]; then
        add_mount --bind /var/cache/apt/archives "$root/var/cache/apt/archives"
    fi
    chroot "$root" update-ca-certificates >/dev/null 2>&1
}

prepare_root "$root"
[ -z "$(git -C "$repo" status --porcelain)" ] || say "the checkout has changes that are not committed: they are left out"
git clone --quiet --no-hardlinks "$repo" "$root/root/dusik-trial"
note "root unpacked, checkout cloned" "$(seconds_since "$start")"

# ---- 1. the first command, on two cores ----

first_start=$(now)
step first "first command (two cores)" "$root" \
    "taskset -c 0,1 bash tools/release.sh --display=headless --keys '$tour' --capture /root/shots --capture-at frame:1 | tail -1 | grep -qF 'All the help !!'"
# When its set-up ended and its first screen came, from when folders were made: the build
# folder (cmake's first act, once apt-get is done) and the capture folder (the viewer's first
# act, just before its first frame).
since_first() { awk -v a="$first_start" -v b="$(stat -c %.1W "$1")" 'BEGIN { printf "%.1f", b - a }'; }
note "  set-up (apt-get) done after" "$(since_first "$root/root/dusik-trial/build")"
note "  first screen after" "$(since_first "$root/root/shots")"
# What apt fetched for it: with --cold the root's own archive cache, which started empty.
[ "$cold" -eq 0 ] || note "  downloaded by apt (MB)" "$(du -sm "$root/var/cache/apt/archives" | cut -f1)"

# ---- 2. the Install section ----

step install "install into a prefix, run it" "$root" \
    "cmake --install build --prefix ~/.local --strip >/dev/null
     ~/.local/bin/dusik-trial --display=headless --keys '$short' | grep -qF 'All the help !!'
     ~/.local/bin/dusik-outro --display=headless --keys @70:Esc --record /tmp/prefix.mkv 2>&1 | grep -qF 'recorded 71 frames'"

# ---- 3. the .debs and lintian ----

step package "package (setup.sh --package, cpack -G DEB)" "$root" \
    "bash tools/setup.sh --package && cd build && cpack -G DEB >/dev/null && ls dusik-trial_*.deb dusik-trial-recorder_*.deb
     dpkg-query -W -f='\${Package} \${Version}\\n' | sort >/root/versions-at-package"
step lintian "lintian (installed, then run)" "$root" \
    "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends lintian >/dev/null
     lintian --display-info --fail-on error,warning build/dusik-trial_*.deb build/dusik-trial-recorder_*.deb 2>&1 |
         { grep -v 'running with root privileges' || true; }"

# ---- 4. the release's .deb in a second fresh root ----

start=$(now)
deb_root=$work/deb-root
mkdir "$deb_root"
tar --numeric-owner --xattrs --xattrs-include="*" -C "$deb_root" -xf "$base"
prepare_root "$deb_root"
cp "$root"/root/dusik-trial/build/dusik-trial_*.deb "$root"/root/dusik-trial/build/dusik-trial-recorder_*.deb "$deb_root/tmp/"
chroot "$deb_root" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
note "second root unpacked" "$(seconds_since "$start")"
# A user with neither root nor sudo is told one line to run as root: the very command setup.sh
# would run, which (simulated here) installs as many new packages as setup.sh does (an upgrade
# of one already there, which the base root's older point release needs, is not counted).
cp "$root/root/dusik-trial/tools/setup.sh" "$deb_root/tmp/setup.sh"
for what in "" --test; do
    step user-line "line printed without root: setup.sh $what" "$deb_root" \
        "status=0; setpriv --reuid=nobody --regid=nogroup --clear-groups bash /tmp/setup.sh $what 2>/tmp/line || status=\$?
         [ \$status -eq 1 ]
         [ \$(wc -l </tmp/line) -eq 1 ]
         line=\$(sed -n 's/.*; as root, run: //p' /tmp/line)
         case \$line in 'apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends '*) ;; *) cat /tmp/line >&2; false ;; esac
         echo \"\$(eval \"\${line#*&& } -s\" | grep '^Inst ' | grep -vc '^Inst [^ ]* \\[') new packages: \$line\" | cut -c1-150"
done
# The rest as the README's user: one with password-less sudo, the packages in their home.
step sudo-user "a user with password-less sudo" "$deb_root" \
    "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends sudo >/dev/null
     useradd --create-home --shell /bin/bash newcomer
     echo 'newcomer ALL=(ALL) NOPASSWD: ALL' >/etc/sudoers.d/newcomer
     chmod 0440 /etc/sudoers.d/newcomer
     install -o newcomer -g newcomer -m 0644 /tmp/*.deb /home/newcomer/"
as_user="cd /home/newcomer && runuser -u newcomer -- env HOME=/home/newcomer"
step deb "deb: sudo apt install ./dusik-trial_*.deb" "$deb_root" \
    "$as_user sudo apt install -y ./dusik-trial_[0-9]*.deb >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; false; }
     $as_user dusik-trial --display=headless --keys '$short' | grep -qF 'All the help !!'
     status=0; $as_user dusik-trial --display=headless --keys '$short' --record /tmp/x.mkv 2>/tmp/err || status=\$?
     cat /tmp/err >&2
     [ \$status -eq 72 ] && [ \$(wc -l </tmp/err) -eq 1 ] && grep -qF 'install the package dusik-trial-recorder' /tmp/err"
step deb-recorder "deb: sudo apt install ./dusik-trial-recorder_*.deb" "$deb_root" \
    "$as_user sudo apt install -y ./dusik-trial-recorder_*.deb >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; false; }
     $as_user dusik-outro --display=headless --keys @70:Esc --record /tmp/y.mkv 2>&1 | grep -qF 'recorded 71 frames'"
step purge "deb: sudo apt purge both" "$deb_root" \
    "$as_user sudo apt-get purge -y -qq dusik-trial-recorder dusik-trial >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; false; }
     ! ls /usr/games/dusik-* /usr/lib/games/dusik-trial /usr/share/doc/dusik-trial* 2>/dev/null"
# The set-up of the first command as that user: through sudo -n, nothing asked.
step sudo-setup "setup.sh as the user with sudo" "$deb_root" \
    "$as_user bash /tmp/setup.sh </dev/null"

# ---- 5. the test command ----

step test "test command (two cores)" "$root" "taskset -c 0,1 bash tools/test.sh >/root/test.log 2>&1 || { tail -40 /root/test.log; false; }
     grep -E 'tests passed|tests failed' /root/test.log"
[ "$cold" -eq 0 ] || note "  downloaded by apt in all (MB)" "$(du -sm "$root/var/cache/apt/archives" | cut -f1)"

# ---- 6. the .debs again, elsewhere ----

# The same sources cloned into another folder and built in another, for the same bytes, so that
# anyone can check that a .deb is what its sources make: after the test tools, in a build folder
# named otherwise. Last, so that the times above are measured whatever it finds. A package that
# differs fails the step, with the files whose bytes differ and what the test tools upgraded
# among the packages there when the first .debs were made (a newer compiler or library makes
# other bytes, and says why they differ).
step reproducible "packages again elsewhere" "$root" \
    "git clone --quiet /root/dusik-trial /root/elsewhere
     cd /root/elsewhere && cmake -S . -B out -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELEASE_TESTS=OFF >/dev/null
     ninja -C out installable >/dev/null
     cd out && cpack -G DEB >/dev/null
     same=yes
     for deb in dusik-trial_*.deb dusik-trial-recorder_*.deb; do
         cmp \"\$deb\" \"/root/dusik-trial/build/\$deb\" && continue
         same=no
         echo \"\$deb: the files that differ from the first build's (its md5sums, then this one's)\" >&2
         diff <(dpkg-deb --ctrl-tarfile \"/root/dusik-trial/build/\$deb\" | tar -xO ./md5sums) \\
              <(dpkg-deb --ctrl-tarfile \"\$deb\" | tar -xO ./md5sums) >&2 || true
     done
     dpkg-query -W -f='\${Package} \${Version}\\n' | sort | join /root/versions-at-package - |
         awk '\$2 != \$3 { printf \"%s %s -> %s; \", \$1, \$2, \$3; n++ } END { if (!n) print \"none\" }' >/root/upgraded
     cd /root && rm -rf /root/elsewhere
     [ \$same = yes ] || { echo \"upgraded since the first .debs: \$(cat /root/upgraded)\" >&2; false; }"
note "  upgraded since the first .debs" "$(cat "$root/root/upgraded")"
