#!/usr/bin/env bash
# Runs a command on a private session bus that has its own, unlocked Secret Service
# (gnome-keyring with a throwaway login keyring), or with --no-service none at all.
# HOME and XDG_RUNTIME_DIR are private, so the user's own keyring is never touched, and
# DISPLAY is unset so that no unlock prompt can wait for a click.
#   with-keyring.sh [--no-service] [--] command [args...]
set -euo pipefail

mode=keyring
if [ "${1:-}" = "--no-service" ]; then
    mode=none
    shift
fi
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: $0 [--no-service] [--] command [args...]" >&2; exit 2; }

if [ "${WITH_KEYRING_INNER:-}" != "1" ]; then
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/lindora-keyring.XXXXXX")
    trap 'rm -rf "$tmp"' EXIT
    mkdir -p "$tmp/home" "$tmp/runtime" "$tmp/services"
    chmod 700 "$tmp/runtime"
    # Only our own service folder: nothing on this bus is started by activation, so a
    # missing Secret Service stays missing and no prompter can appear.
    cat >"$tmp/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp/runtime</listen>
  <servicedir>$tmp/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
    export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime"
    export XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config"
    export XDG_CACHE_HOME="$tmp/home/.cache"
    status=0
    args=()
    [ "$mode" = none ] && args+=(--no-service)
    WITH_KEYRING_INNER=1 dbus-run-session --config-file="$tmp/session.conf" -- \
        "$0" "${args[@]}" -- "$@" || status=$?
    exit "$status"
fi

# Inside the private bus.
daemon=
if [ "$mode" = keyring ]; then
    # The password on stdin creates the login keyring and unlocks it.
    printf 'lindora-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >/dev/null 2>&1 &
    daemon=$!
    trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT
    owned=no
    for _ in $(seq 1 200); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q 'boolean true'; then
            owned=yes
            break
        fi
        sleep 0.05
    done
    if [ "$owned" != yes ]; then
        echo "with-keyring.sh: gnome-keyring-daemon did not take org.freedesktop.secrets" >&2
        exit 1
    fi
fi
status=0
"$@" || status=$?
exit "$status"
