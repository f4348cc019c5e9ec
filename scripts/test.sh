#!/usr/bin/env bash
# Builds and runs every test: the normal build, the address/leak sanitizer build, the
# thread sanitizer build, and the fuzz targets over their seed corpora.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
scripts/install-deps.sh
jobs="$(nproc)"
status=0
for preset in default asan tsan fuzz; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit "$status"
