#!/usr/bin/env bash
# The release as users install it: `cmake --install` into a throw-away prefix, the .deb built by
# cpack and unpacked with `dpkg -x`, the manual page through both linters, the menu entry
# through desktop-file-validate. Programs run headless with a short key script from the
# installed tree (the launcher once from the build folder too). Nothing here touches the
# system's own packages.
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

# What the release installs under its prefix, links included.
expected_files() {
    local prefix=$1
    printf '%s\n' \
        "$prefix/bin/dusik-outro" \
        "$prefix/bin/dusik-reader" \
        "$prefix/bin/dusik-trial" \
        "$prefix/lib/dusik-trial/dusik-record.so" \
        "$prefix/share/applications/dusik-trial.desktop" \
        "$prefix/share/icons/hicolor/256x256/apps/dusik-trial.png" \
        "$prefix/share/icons/hicolor/48x48/apps/dusik-trial.png" \
        "$prefix/share/man/man6/dusik-outro.6.gz" \
        "$prefix/share/man/man6/dusik-reader.6.gz" \
        "$prefix/share/man/man6/dusik-trial.6.gz"
}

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
    diff <(expected_files "$prefix") <(find "$prefix" -type f -o -type l | sort) ||
        fail "the installed files differ from the list above"
    for page in dusik-reader.6.gz dusik-outro.6.gz; do
        [ "$(readlink "$prefix/share/man/man6/$page")" = dusik-trial.6.gz ] || fail "$page does not link to dusik-trial.6.gz"
    done
    ! grep -rlF -e "$build" -e "$source" "$prefix" || fail "installed files name the build or source folder"
    file "$prefix/bin/dusik-reader" "$prefix/bin/dusik-outro" "$prefix/lib/dusik-trial/dusik-record.so" | grep -c ', stripped' | grep -qx 3 ||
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
    # Beside stand-ins that end as told: which ends of the viewer go on to the closing screen,
    # and every argument reaching both whole.
    mkdir "$work/stand-ins"
    cp "$work/moved/bin/dusik-trial" "$work/stand-ins/"
    printf '#!/bin/sh\nprintf "reader:%%s\\n" "$@"\n[ "$END" = TERM ] && kill -TERM $$\nexit "$END"\n' \
        >"$work/stand-ins/dusik-reader"
    printf '#!/bin/sh\nprintf "outro:%%s\\n" "$@"\nexit 7\n' >"$work/stand-ins/dusik-outro"
    chmod +x "$work/stand-ins/dusik-reader" "$work/stand-ins/dusik-outro"
    for row in "0 7 +" "25 7 +" "64 7 +" "130 130 -" "129 129 -" "143 143 -" "TERM 143 -"; do
        read -r end status outro <<<"$row"
        expect "$status" "+reader:a b" "${outro}outro:a b" -- env END="$end" "$work/stand-ins/dusik-trial" "a b"
    done
    # In the build folder it runs bin/reader and bin/outro.
    expect 0 "+reader $version" "+outro $version" -- "$build/bin/dusik-trial" --version
    ;;

deb)
    (cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
    deb=$work/dusik-trial_${version}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || fail "no $(basename "$deb") in $work"

    for field in "Package=dusik-trial" "Version=$version" "Section=games" "Priority=optional" \
        "Architecture=$(dpkg --print-architecture)"; do
        [ "$(dpkg-deb -f "$deb" "${field%%=*}")" = "${field#*=}" ] || fail "control field ${field%%=*} is not '${field#*=}'"
    done
    depends=$(dpkg-deb -f "$deb" Depends)
    for package in console-data libc6 libsdl2-2.0-0 libpng16-16 zlib1g libavcodec59; do
        grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
    done
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
    [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "no long Description"

    diff <(expected_files ./usr) <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort) ||
        fail "the package's files differ from the list above"

    root=$work/root
    dpkg -x "$deb" "$root"
    file "$root/usr/bin/dusik-reader" "$root/usr/bin/dusik-outro" "$root/usr/lib/dusik-trial/dusik-record.so" | grep -c ', stripped' | grep -qx 3 ||
        fail "the packaged programs are not stripped"
    run_installed "$root/usr/bin"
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
    for size in 48 256; do
        file "$build/packaging/icon_$size.png" | grep -qF "PNG image data, $size x $size," || fail "icon_$size.png is not a $size px PNG"
    done
    ;;

*)
    fail "unknown check '$what'"
    ;;
esac
