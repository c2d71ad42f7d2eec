#!/bin/sh
# Runs the command with a keyring daemon of its own on the session bus that
# dbus-run-session made: the login keyring is created unlocked with a throw-away
# password, in a temporary data folder, and the command starts once it exists.
set -eu
export XDG_DATA_HOME=$(mktemp -d) XDG_RUNTIME_DIR=$(mktemp -d)
printf 'keyring-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# Wait for the daemon to own the service name; asking the service itself earlier would
# let the bus start a second daemon without the login keyring.
for attempt in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
        break
    fi
    sleep 0.05
done
exec "$@"
