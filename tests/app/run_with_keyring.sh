#!/bin/sh
# Runs a test program in a private world: HOME and the XDG folders in a fresh temporary
# folder, and either
#   keyring  a private D-Bus session with a gnome-keyring unlocked with a test password, or
#   none     no session bus at all (no keyring can answer).
# The program learns what it got from KESTREL_KEYRING_STATUS ("ready", "absent", or the
# reason the keyring could not be started) and finds the private home in KESTREL_KEYRING_HOME.
set -u
mode="$1"
shift
world=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-keyring.XXXXXX") || exit 1
trap 'rm -rf "$world"' EXIT INT TERM
export HOME="$world/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$world/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$HOME" "$XDG_RUNTIME_DIR"
export KESTREL_KEYRING_HOME="$HOME"
export KESTREL_KEYRING_TEST_PASSWORD="kestrel-test-$$"

if [ "$mode" = none ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$world/no-bus"
    export KESTREL_KEYRING_STATUS=absent
    "$@"
    exit $?
fi

missing=""
for tool in dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
    export KESTREL_KEYRING_STATUS="not installed:$missing (Debian packages dbus and gnome-keyring)"
    "$@"
    exit $?
fi

# Inside the session: unlock (and so create) the login keyring, then run the program. The
# daemon leaves with the session's bus.
inner='
if printf %s "$KESTREL_KEYRING_TEST_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>"$HOME/.keyring-start.log"; then
    KESTREL_KEYRING_STATUS=ready
else
    KESTREL_KEYRING_STATUS="gnome-keyring-daemon did not start: $(cat "$HOME/.keyring-start.log")"
fi
rm -f "$HOME/.keyring-start.log"
export KESTREL_KEYRING_STATUS
"$@"
'
dbus-run-session -- sh -c "$inner" sh "$@" 2> "$world/bus.log"
status=$?
# The bus complains that it cannot raise its descriptor limit when not run as root; only
# other lines are worth showing.
grep -v "fd limit" "$world/bus.log" >&2
exit $status
