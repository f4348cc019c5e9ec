#!/usr/bin/env bash
# Builds Kestrel and starts it.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kestrel
exec build/default/src/app/kestrel "$@"
