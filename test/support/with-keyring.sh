#!/bin/sh
# Runs the command with a Secret Service of its own: a private session bus (dbus-run-session)
# and a keyring daemon on it whose login keyring is created unlocked, with a throw-away
# password, in a temporary data folder. The user's own bus and keyring are never reached. The
# daemon and its folders are removed when the command ends; its exit status is the command's.
#   sh with-keyring.sh <command> [arguments]
set -eu
if [ -z "${TDC_TEST_KEYRING_BUS:-}" ]; then
    TDC_TEST_KEYRING_BUS=1 exec dbus-run-session -- sh "$0" "$@"
fi
TDC_TEST_KEYRING=$(mktemp -d)
export TDC_TEST_KEYRING XDG_DATA_HOME="$TDC_TEST_KEYRING/data" XDG_RUNTIME_DIR="$TDC_TEST_KEYRING/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'keyring-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# Wait for the daemon to own the service name; asking the service itself earlier would let the
# bus start a second daemon without the login keyring.
daemon=""
for attempt in $(seq 200); do
    daemon=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null \
        | sed -n 's/^ *uint32 //p')
    [ -n "$daemon" ] && break
    sleep 0.05
done
if [ -z "$daemon" ]; then
    echo "with-keyring.sh: the keyring daemon did not start" >&2
    rm -rf "$TDC_TEST_KEYRING"
    exit 2
fi
status=0
"$@" || status=$?
kill "$daemon" 2>/dev/null || true
rm -rf "$TDC_TEST_KEYRING"
exit $status
