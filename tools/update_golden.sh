#!/usr/bin/env bash
# Rewrites the golden screens in tests/golden/ from what the programs show now, after a
# deliberate change to a page, the art or a table: builds, runs the golden tests with
# UPDATE_GOLDEN=1 (each differing file is replaced, the others are left alone), then lists what
# changed for review with git diff before committing. The build folder is build/ unless given.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELEASE_TESTS=ON >/dev/null
fi
ninja -C "$dir"
# --no-tests=error: a build folder configured without the tests must not pass for an update.
UPDATE_GOLDEN=1 ctest --test-dir "$dir" --output-on-failure --no-tests=error -R '^Golden\.'
changed=$(git status --short -- tests/golden)
if [ -n "$changed" ]; then
    printf '%s\nread them with: git diff tests/golden\n' "$changed"
else
    echo "tests/golden: no screen changed"
fi
