#!/bin/sh
# Runs a command inside a private D-Bus session, with a fresh HOME, so that
# tests never see the desktop's own keyring.
#   with-secret-service.sh COMMAND...            an unlocked gnome-keyring answers
#   with-secret-service.sh --bus-only COMMAND... a bus with no Secret Service on it
# The command sees FOLIONEST_TEST_SECRET_SERVICE=keyring or =bus-only.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mode=keyring
if [ "${1:-}" = "--bus-only" ]; then
  mode=bus-only
  shift
fi

if [ -z "${FOLIONEST_TEST_SECRET_SERVICE:-}" ]; then
  export FOLIONEST_TEST_SECRET_SERVICE="$mode"
  if [ "$mode" = bus-only ]; then
    # No service folders: nothing can be activated on this bus.
    exec dbus-run-session --config-file="$here/session-without-services.conf" -- "$0" "$@"
  fi
  exec dbus-run-session -- "$0" "$@"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/.local/share" "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
unset DISPLAY WAYLAND_DISPLAY || true

if [ "$FOLIONEST_TEST_SECRET_SERVICE" = keyring ]; then
  # --unlock alone or --login alone need a prompter (a display); this pair does not.
  gnome-keyring-daemon --start --daemonize --components=secrets >/dev/null
  echo folionest-test | gnome-keyring-daemon --replace --daemonize --unlock >/dev/null
fi

status=0
"$@" || status=$?
exit "$status"
