#!/usr/bin/env bash
# Start-up: process start → first finished paint, a bare Qt window beside the console's
# sign-in screen, N runs each (interleaved), medians and ratio.
# Usage: bench/startup/run.sh BUILD_DIR [N]     (BUILD_DIR: a Release build folder)
# Modes: xcb on Xvfb :97 inside a D-Bus session with an unlocked keyring (a desktop),
#        xcb with no session bus, and the offscreen platform.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${1:-}" = "--inner" ]; then
  # One mode's runs; called by the outer script, possibly inside dbus-run-session.
  bin="$2"; n="$3"; label="$4"
  if [ "${KORVEL_BENCH_KEYRING:-0}" = 1 ]; then
    eval "$(printf 'korvel-bench' | gnome-keyring-daemon --unlock --components=secrets)"
    export GNOME_KEYRING_CONTROL
    trap '[ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null || true' EXIT
  fi
  bare=(); studio=(); spinner=()
  field() { sed -n "s/.*$1_ms=\([0-9.]*\).*/\1/p"; }
  # One run of a program: its line of instants, or the end of the run with what it said.
  run() {
    local line
    line="$(KORVEL_BENCH_T0=$EPOCHREALTIME "$bin/$1" 2>>"$KORVEL_BENCH_STDERR")"
    if [ -z "$(field target_paint <<<"$line")" ]; then
      printf '%s gave no figure: %s\n' "$1" "$line" >&2
      tail -n 20 "$KORVEL_BENCH_STDERR" >&2
      exit 1
    fi
    printf '%s' "$line"
  }
  for _ in $(seq "$n"); do
    out="$(run bench_startup_bare)"
    bare+=("$(field target_paint <<<"$out")")
    out="$(run bench_startup_studio)"
    studio+=("$(field target_paint <<<"$out")")
    spinner+=("$(field window_paint <<<"$out")")
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
  range() { printf '%s\n' "$@" | sort -g | awk 'NR==1{a=$1} {b=$1} END {printf "%.1f–%.1f", a, b}'; }
  mb="$(median "${bare[@]}")"; ms="$(median "${studio[@]}")"; mw="$(median "${spinner[@]}")"
  printf '%s (n=%s)\n' "$label" "$n"
  printf '  bare window, first paint            median %7.1f ms  (range %s)\n' "$mb" "$(range "${bare[@]}")"
  printf '  studio, window first paint (spinner) median %7.1f ms  (range %s)\n' "$mw" "$(range "${spinner[@]}")"
  printf '  studio, sign-in screen painted       median %7.1f ms  (range %s)\n' "$ms" "$(range "${studio[@]}")"
  awk -v s="$ms" -v b="$mb" 'BEGIN {printf "  ratio studio sign-in / bare          %.2f\n", s / b}'
  exit 0
fi

bin="$(cd "${1:?usage: run.sh BUILD_DIR [N]}" && pwd)/bench/startup"
n="${2:-15}"
scratch="$(mktemp -d -t korvel-bench-startup.XXXXXX)"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
# What the programs say on standard error (Qt's warnings) stays out of the table.
export KORVEL_BENCH_STDERR="$scratch/stderr.log"
chmod 700 "$XDG_RUNTIME_DIR"

xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
if command -v Xvfb >/dev/null; then
  Xvfb :97 -screen 0 1920x1080x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X97 ] && break; sleep 0.1; done
  DISPLAY=:97 QT_QPA_PLATFORM=xcb KORVEL_BENCH_KEYRING=1 \
    dbus-run-session -- "$0" --inner "$bin" "$n" "xcb (Xvfb), session bus + unlocked keyring"
  # No bus at all; the address points nowhere so nothing is auto-launched.
  DISPLAY=:97 QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/no-bus \
    "$0" --inner "$bin" "$n" "xcb (Xvfb), no session bus"
else
  echo "Xvfb not installed: xcb figures skipped"
fi
env -u DISPLAY QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/no-bus \
  "$0" --inner "$bin" "$n" "offscreen, no session bus"
