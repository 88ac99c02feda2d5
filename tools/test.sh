#!/usr/bin/env bash
# Sets up, builds and runs every test. With --sanitize, in a separate ASan+UBSan build; with
# --clang, built by clang in build-clang; with --fuzz, the libFuzzer targets for a short run
# each (clang). RELEASE_WERROR=ON in the environment (CI sets it) makes every warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh --test
dir=build
# The tests are switched on outright: a build folder that tools/release.sh configured first,
# before GoogleTest was installed, has them off.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELEASE_TESTS=ON)
case "${1:-}" in
"") ;;
--sanitize)
    dir=build-sanitize
    flags=(-DCMAKE_BUILD_TYPE=Debug -DRELEASE_SANITIZE=ON -DRELEASE_TESTS=ON)
    # Leak checks on, less the system libraries' own (tools/lsan.supp), whoever runs it.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} ;;
--clang)
    dir=build-clang
    flags+=(-DCMAKE_CXX_COMPILER=clang++) ;;
--fuzz)
    # libFuzzer needs clang; the fuzzers bring their own sanitizers.
    dir=build-fuzz
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DRELEASE_FUZZ=ON -DRELEASE_TESTS=OFF) ;;
*) echo "usage: tools/test.sh [--sanitize|--clang|--fuzz]" >&2; exit 64 ;;
esac
flags+=("-DRELEASE_WERROR=${RELEASE_WERROR:-OFF}")
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
ninja -C "$dir"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
