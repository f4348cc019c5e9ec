#!/bin/sh
# Installs the build into a fresh folder and runs the installed program's self-check: the
# resource files, the help pages among them, are found beside the installed program and not
# in the source tree.
#   check_install.sh CMAKE BUILD_DIR
set -eu
cmake="$1"
build="$2"
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT INT TERM
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for program in bin/kestrel-cli libexec/kestrel/kestrel-askpass; do
    test -x "$prefix/$program" || { echo "$program was not installed" >&2; exit 1; }
done
report=$(QT_QPA_PLATFORM=offscreen "$prefix/bin/kestrel" --self-check)
printf '%s\n' "$report"
expected="help pages: ok ($prefix/share/kestrel/HTMLDocs/SecureShell.html)"
if ! printf '%s\n' "$report" | grep -qxF "$expected"; then
    echo "expected the line: $expected" >&2
    exit 1
fi
