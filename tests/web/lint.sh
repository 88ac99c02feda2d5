#!/usr/bin/env bash
# ESLint over the page's script modules, the browser tests and the web bench, as ctest runs it.
#   tests/web/lint.sh SOURCE_DIR
set -euo pipefail
root=$1
command -v node >/dev/null 2>&1 || { echo "web lint: node not found; run tools/setup.sh --test" >&2; exit 1; }
eslint=$root/tests/web/node_modules/eslint/bin/eslint.js
[ -f "$eslint" ] || { echo "web lint: tests/web/node_modules has no eslint; run tools/setup.sh --test" >&2; exit 1; }
cd "$root"
node "$eslint" --max-warnings 0 -c tests/web/eslint.config.mjs web tests/web bench/web_bench.mjs
echo "web lint: web/*.js, tests/web, bench/web_bench.mjs clean"
