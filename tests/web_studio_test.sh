#!/usr/bin/env bash
# The song studio's browser tests, as one ctest test: builds the page into
# BUILD/web and runs web/tests/studio_test.mjs in Debian's chromium against the
# native programs of BUILD. Skipped (exit 77) with the reason when emscripten,
# chromium or the npm packages are missing, unless TARV_REQUIRE_WEB=1 (CI), when
# that is a failure. Usage: web_studio_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src="$1"
build="$2"
chromium="${TARV_CHROMIUM:-/usr/bin/chromium}"

missing=""
command -v em++ >/dev/null || missing="$missing em++ (apt-get install emscripten)"
[ -x "$chromium" ] || missing="$missing $chromium (apt-get install chromium)"
command -v node >/dev/null || missing="$missing node"
[ -d "$src/web/node_modules/playwright-core" ] || missing="$missing web/node_modules (npm ci in web/)"
if [ -n "$missing" ]; then
  echo "SKIPPED: the browser tests need:$missing; scripts/install-deps --web installs them"
  [ "${TARV_REQUIRE_WEB:-0}" = 1 ] && exit 1
  exit 77
fi

set -e
"$src/scripts/build-web" "$build/web"
cd "$src/web"
TARV_STUDIO="$build/web" TARV_SOURCE="$src" TARV_CHROMIUM="$chromium" \
  TARVCOMP="$build/tarvcomp/TarvComp" TARVRUN="$build/player/TarvRun" \
  TARVDUMP="$build/dump/TarvDump" node --test tests/studio_test.mjs
