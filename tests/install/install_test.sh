#!/usr/bin/env bash
# The release as users install it: `cmake --install` into a throw-away prefix, the .deb built by
# cpack (the release and its recorder) and unpacked with `dpkg -x`, the manual page through both
# linters, the menu entry through desktop-file-validate and the metainfo through appstreamcli.
# Programs run headless with a short key script from the installed tree (the launcher once from
# the build folder too). Nothing here touches the system's own packages.
#
#   install_test.sh prefix|deb|manual|desktop BUILD_DIR VERSION
set -euo pipefail

what=$1
build=$(cd "$2" && pwd)
version=$3
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$build/packaging/test-$what
rm -rf "$work"
mkdir -p "$work"

# One key script both programs finish on: the viewer goes title, menu, malfunction page, end;
# the closing screen ignores Space and ends on Esc.
keys="Space Esc Space"
farewell="All the help !!"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# expect STATUS [+TEXT|-TEXT]... -- COMMAND...: runs COMMAND with a plain PATH in the work
# folder, then checks its exit status and that its output has (+) or lacks (-) each TEXT.
expect() {
    local want=$1
    shift
    local checks=()
    while [ "$1" != -- ]; do
        checks+=("$1")
        shift
    done
    shift
    local status=0
    (cd "$work" && env PATH=/usr/bin:/bin "$@") >"$work/out" 2>&1 || status=$?
    [ "$status" -eq "$want" ] || { cat "$work/out" >&2; fail "$* exited $status, expected $want"; }
    local check
    for check in "${checks[@]}"; do
        case $check in
        +*) grep -qF -- "${check#+}" "$work/out" || { cat "$work/out" >&2; fail "$*: no '${check#+}' in its output"; } ;;
        -*) ! grep -qF -- "${check#-}" "$work/out" || { cat "$work/out" >&2; fail "$*: '${check#-}' in its output"; } ;;
        esac
    done
}

# What each package installs under the prefix, links included: the release, then the recorder.
# In the .debs the programs are in games, not bin.
main_files() {
    local prefix=$1 bin=${2:-bin}
    local size
    printf '%s\n' \
        "$prefix/$bin/dusik-outro" \
        "$prefix/$bin/dusik-reader" \
        "$prefix/$bin/dusik-trial" \
        "$prefix/share/applications/dusik-trial.desktop" \
        "$prefix/share/doc/dusik-trial/README.md" \
        "$prefix/share/doc/dusik-trial/changelog.gz" \
        "$prefix/share/doc/dusik-trial/copyright" \
        "$prefix/share/man/man6/dusik-outro.6.gz" \
        "$prefix/share/man/man6/dusik-reader.6.gz" \
        "$prefix/share/man/man6/dusik-trial.6.gz" \
        "$prefix/share/metainfo/dusik-trial.metainfo.xml"
    for size in $icon_sizes; do
        printf '%s\n' "$prefix/share/icons/hicolor/${size}x$size/apps/dusik-trial.png"
    done
}
recorder_files() {
    local prefix=$1
    printf '%s\n' \
        "$prefix/lib/games/dusik-trial/dusik-record.so" \
        "$prefix/share/doc/dusik-trial-recorder/changelog.gz" \
        "$prefix/share/doc/dusik-trial-recorder/copyright"
}
icon_sizes="16 32 48 128 256"

# The installed programs and launcher, run where they were put.
run_installed() {
    local bin=$1
    expect 25 -- "$bin/dusik-reader" --display=headless --keys "$keys"
    expect 0 "+$farewell" -- "$bin/dusik-outro" --display=headless --keys "$keys"
    expect 0 "+$farewell" -- "$bin/dusik-trial" --display=headless --keys "$keys"
    # The recorder module is found from the program's own place.
    expect 0 "+recorded" -- "$bin/dusik-outro" --display=headless --keys "$keys" --record "$work/installed.mkv"
}

case $what in
prefix)
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" --strip >/dev/null
    diff <({ main_files "$prefix"; recorder_files "$prefix"; } | sort) <(find "$prefix" -type f -o -type l | sort) ||
        fail "the installed files differ from the lists above"
    for page in dusik-reader.6.gz dusik-outro.6.gz; do
        [ "$(readlink "$prefix/share/man/man6/$page")" = dusik-trial.6.gz ] || fail "$page does not link to dusik-trial.6.gz"
    done
    ! grep -rlF -e "$build" -e "$source" "$prefix" || fail "installed files name the build or source folder"
    file "$prefix/bin/dusik-reader" "$prefix/bin/dusik-outro" "$prefix/lib/games/dusik-trial/dusik-record.so" | grep -c ', stripped' | grep -qx 3 ||
        fail "--strip left the programs unstripped"

    # Moved after installing, as a copied tree would be: it runs from wherever it is.
    mv "$prefix" "$work/moved"
    run_installed "$work/moved/bin"
    # Options reach both programs; a break in the viewer skips the closing screen.
    expect 0 "+reader $version" "+outro $version" -- "$work/moved/bin/dusik-trial" --version
    expect 130 "-$farewell" -- "$work/moved/bin/dusik-trial" --display=headless --keys "Ctrl+C"
    expect 64 -- "$work/moved/bin/dusik-trial" --no-such-option
    # Started through a link from elsewhere, it still finds the programs beside its real self.
    mkdir "$work/links"
    ln -s "$work/moved/bin/dusik-trial" "$work/links/dusik-trial"
    expect 0 "+$farewell" -- "$work/links/dusik-trial" --display=headless --keys "$keys"
    # Alone, it says what is missing.
    mkdir "$work/alone"
    cp "$work/moved/bin/dusik-trial" "$work/alone/"
    expect 127 "+dusik-reader" -- "$work/alone/dusik-trial" --version
    cp "$work/moved/bin/dusik-reader" "$work/alone/"
    expect 127 "+dusik-outro" "-reader $version" -- "$work/alone/dusik-trial" --version
    # Beside stand-ins that end as told: which ends of the viewer go on to the closing screen
    # (not a break, a stop, or a failure the closing screen would repeat), and every argument
    # reaching both whole.
    mkdir "$work/stand-ins"
    cp "$work/moved/bin/dusik-trial" "$work/stand-ins/"
    cat >"$work/stand-ins/dusik-reader" <<'STAND_IN'
#!/bin/sh
printf "reader:%s\n" "$@"
case $END in
TERM) kill -TERM $$ ;;
gone) rm -- "$(dirname -- "$0")/dusik-outro"; exit 25 ;;
wait)
    # Until a signal comes, which it says, and then ends by.
    for sig in TERM HUP INT; do
        trap "echo reader:got $sig; kill \$nap; trap - $sig; kill -s $sig \$\$" $sig
    done
    sleep 60 &
    nap=$!
    echo $$ >"$READY.new" && mv "$READY.new" "$READY"
    wait $nap
    ;;
esac
exit "$END"
STAND_IN
    printf '#!/bin/sh\nprintf "outro:%%s\\n" "$@"\nexit 7\n' >"$work/stand-ins/dusik-outro"
    chmod +x "$work/stand-ins/dusik-reader" "$work/stand-ins/dusik-outro"
    for row in "0 7 +" "25 7 +" "73 7 +" "64 64 -" "65 65 -" "69 69 -" "72 72 -" "130 130 -" "129 129 -" "143 143 -" "TERM 143 -"; do
        read -r end status outro <<<"$row"
        expect "$status" "+reader:a b" "${outro}outro:a b" -- env END="$end" "$work/stand-ins/dusik-trial" "a b"
    done
    # The closing screen deleted while the viewer ran: the launcher's own line, not the shell's.
    mkdir "$work/gone"
    cp "$work/stand-ins/dusik-trial" "$work/stand-ins/dusik-reader" "$work/stand-ins/dusik-outro" "$work/gone/"
    expect 127 "+dusik-trial: neither dusik-outro nor outro is in $work/gone" "-line " -- env END=gone "$work/gone/dusik-trial"
    # A signal to the launcher reaches the viewer it waits for; the launcher ends when the
    # viewer has, by the same signal, and runs nothing more. Started with SIGINT as a shell
    # starts a foreground command, not ignored as in a background job.
    for row in "TERM 143" "HUP 129" "INT 130"; do
        read -r sig status <<<"$row"
        rm -f "$work/ready"
        (trap - INT; cd "$work" && exec env PATH=/usr/bin:/bin END=wait READY="$work/ready" "$work/stand-ins/dusik-trial" "a b") \
            >"$work/out" 2>&1 &
        launcher=$!
        for _ in $(seq 3000); do
            [ -s "$work/ready" ] && break
            sleep 0.01
        done
        [ -s "$work/ready" ] || fail "the stand-in viewer did not start"
        kill -s "$sig" "$launcher"
        for _ in $(seq 3000); do
            kill -0 "$launcher" 2>/dev/null || break
            sleep 0.01
        done
        if kill -0 "$launcher" 2>/dev/null; then
            kill -KILL "$launcher" "$(cat "$work/ready")"
            fail "SIG$sig: the launcher did not end"
        fi
        ended=0
        wait "$launcher" || ended=$?
        [ "$ended" -eq "$status" ] || { cat "$work/out" >&2; fail "SIG$sig: the launcher exited $ended, expected $status"; }
        grep -qx "reader:got $sig" "$work/out" || { cat "$work/out" >&2; fail "SIG$sig did not reach the viewer"; }
        ! kill -0 "$(cat "$work/ready")" 2>/dev/null || fail "SIG$sig: the viewer still runs after the launcher ended"
        ! grep -q "outro:" "$work/out" || fail "SIG$sig: the closing screen ran"
    done
    # In the build folder it runs bin/reader and bin/outro.
    expect 0 "+reader $version" "+outro $version" -- "$build/bin/dusik-trial" --version
    ;;

deb)
    (cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
    arch=$(dpkg --print-architecture)
    main=$work/dusik-trial_${version}_$arch.deb
    recorder=$work/dusik-trial-recorder_${version}_$arch.deb
    for deb in "$main" "$recorder"; do
        [ -f "$deb" ] || fail "no $(basename "$deb") in $work"
        package=$(basename "$deb" "_${version}_$arch.deb")
        for field in "Package=$package" "Version=$version" "Section=games" "Priority=optional" "Architecture=$arch"; do
            [ "$(dpkg-deb -f "$deb" "${field%%=*}")" = "${field#*=}" ] || fail "$package: control field ${field%%=*} is not '${field#*=}'"
        done
        [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "$package: no Maintainer"
        [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "$package: no long Description"
        # A private module is no shared library: no ldconfig, and no maintainer scripts at all.
        ! dpkg-deb -I "$deb" | grep -qE '^ +[0-9]+ bytes, +[0-9]+ lines +\*? *(postinst|postrm|preinst|prerm|triggers)' ||
            fail "$package has maintainer scripts or triggers"
    done
    # The release: FFmpeg only through the recorder it recommends.
    depends=$(dpkg-deb -f "$main" Depends)
    for package in console-data libc6 libsdl2-2.0-0 libpng16-16 zlib1g; do
        grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
    done
    ! grep -qE "libav|libsw" <<<"$depends" || fail "the release depends on FFmpeg: $depends"
    [ "$(dpkg-deb -f "$main" Recommends)" = dusik-trial-recorder ] || fail "the release does not recommend dusik-trial-recorder"
    depends=$(dpkg-deb -f "$recorder" Depends)
    for package in "dusik-trial (= $version)" libavcodec59 libavformat59 libswscale6 libavutil57; do
        grep -qF "$package" <<<"$depends" || fail "the recorder's Depends lacks $package: $depends"
    done

    diff <(main_files ./usr games | sort) <(dpkg-deb -c "$main" | awk '$1 !~ /^d/ { print $6 }' | sort) ||
        fail "the release package's files differ from the list above"
    diff <(recorder_files ./usr | sort) <(dpkg-deb -c "$recorder" | awk '$1 !~ /^d/ { print $6 }' | sort) ||
        fail "the recorder package's files differ from the list above"

    # The release alone: --record says in one line which package it takes, and the launcher
    # does not go on to the closing screen to say it again.
    root=$work/root
    dpkg -x "$main" "$root"
    file "$root/usr/games/dusik-reader" "$root/usr/games/dusik-outro" | grep -c ', stripped' | grep -qx 2 ||
        fail "the packaged programs are not stripped"
    expect 72 "+dusik-trial-recorder" -- "$root/usr/games/dusik-trial" --display=headless --keys "$keys" --record "$work/none.mkv"
    [ "$(wc -l <"$work/out")" -eq 1 ] || { cat "$work/out" >&2; fail "--record without the recorder printed more than one line"; }
    [ ! -e "$work/none.mkv" ] || fail "--record without the recorder left a file"
    # With the recorder beside it, everything runs.
    dpkg -x "$recorder" "$root"
    file "$root/usr/lib/games/dusik-trial/dusik-record.so" | grep -qF ', stripped' || fail "the packaged recorder is not stripped"
    run_installed "$root/usr/games"
    ;;

manual)
    page=$build/packaging/dusik-trial.6
    lint=$(mandoc -T lint -W warning "$page" 2>&1) || { echo "$lint" >&2; fail "mandoc -T lint"; }
    [ -z "$lint" ] || { echo "$lint" >&2; fail "mandoc -T lint warns"; }
    warnings=$(man --warnings -l "$page.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$warnings" >&2; fail "man --warnings"; }

    # Whatever the programs offer, the page explains: every option of --help and every exit
    # status its footer lists.
    text=$(mandoc -T ascii "$page" | sed 's/.\x08//g')
    for program in reader outro; do
        help=$("$build/bin/$program" --help)
        for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
            grep -qF -- "$option" <<<"$text" || fail "the page lacks $program's $option"
        done
        for status in $(sed -n '/^Exit status/,$p' <<<"$help" | grep -oE '\b[0-9]{2,3}\b' | sort -u); do
            grep -qE "^ +$status( |$)" <<<"$text" || fail "the page lacks exit status $status"
        done
    done
    grep -qF "dusik-trial $version" <<<"$text" || fail "the page does not carry version $version"
    ;;

desktop)
    entry=$source/packaging/dusik-trial.desktop
    out=$(desktop-file-validate "$entry" 2>&1) || { echo "$out" >&2; fail "desktop-file-validate"; }
    [ -z "$out" ] || { echo "$out" >&2; fail "desktop-file-validate warns"; }
    grep -qx 'Exec=dusik-trial --display=window' "$entry" || fail "Exec does not start the launcher in a window"
    grep -qx 'Icon=dusik-trial' "$entry" || fail "Icon is not the installed dusik-trial icon"
    for size in $icon_sizes; do
        file "$build/packaging/icon_$size.png" | grep -qF "PNG image data, $size x $size," || fail "icon_$size.png is not a $size px PNG"
    done
    # What software centres read: valid, naming this menu entry, this version and the licence.
    metainfo=$build/packaging/dusik-trial.metainfo.xml
    out=$(appstreamcli validate --no-net --explain "$metainfo" 2>&1) || { echo "$out" >&2; fail "appstreamcli validate"; }
    grep -qF '<launchable type="desktop-id">dusik-trial.desktop</launchable>' "$metainfo" || fail "the metainfo does not launch dusik-trial.desktop"
    grep -qF "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
    grep -qF '<project_license>GPL-2.0-or-later</project_license>' "$metainfo" || fail "the metainfo's licence is not GPL-2.0-or-later"
    ;;

*)
    fail "unknown check '$what'"
    ;;
esac
