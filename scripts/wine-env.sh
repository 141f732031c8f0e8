#!/usr/bin/env bash
# Source this file to get a working Wine for the launcher's tests and demo:
#   . scripts/wine-env.sh
# It sets WINEPREFIX (inside the build tree), WINEDEBUG and DISPLAY, starts a
# virtual X server when none of ours runs, creates the prefix once and starts a
# persistent wineserver that has been warmed up.
#
# Order matters under Wine: DISPLAY must point at a live X server before the
# first Wine process of the prefix starts, or no window can ever be created
# in that wineserver's lifetime. So whenever we have to start a new X server,
# the old wineserver of *our* prefix is killed first.

_tolbek_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
_tolbek_build=${TOLBEK_BUILD_DIR:-$_tolbek_root/build}

export WINEPREFIX=${TOLBEK_WINEPREFIX:-$_tolbek_build/wine-prefix}
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installers: they would try to download and then ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Screen size that the splash tests rely on.
export TOLBEK_SCREEN_WIDTH=${TOLBEK_SCREEN_WIDTH:-1280}
export TOLBEK_SCREEN_HEIGHT=${TOLBEK_SCREEN_HEIGHT:-800}

_tolbek_display_file=$_tolbek_build/xvfb.display

_tolbek_display_alive() {
  local n=$1
  [ -S "/tmp/.X11-unix/X$n" ] || return 1
  [ -f "/tmp/.X$n-lock" ] || return 1
  local pid
  pid=$(tr -d ' ' < "/tmp/.X$n-lock")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

_tolbek_start_xvfb() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 "${TOLBEK_SCREEN_WIDTH}x${TOLBEK_SCREEN_HEIGHT}x24" -nolisten tcp \
      >/dev/null 2>&1 </dev/null &
    disown 2>/dev/null || true
    local i
    for i in $(seq 1 50); do
      _tolbek_display_alive "$n" && { echo "$n"; return 0; }
      sleep 0.1
    done
  done
  return 1
}

mkdir -p "$_tolbek_build"
_tolbek_n=""
[ -f "$_tolbek_display_file" ] && _tolbek_n=$(cat "$_tolbek_display_file")
if [ -z "$_tolbek_n" ] || ! _tolbek_display_alive "$_tolbek_n"; then
  # Our wineserver (if any) was bound to a display that is gone.
  wineserver -k >/dev/null 2>&1 || true
  _tolbek_n=$(_tolbek_start_xvfb) || { echo "wine-env: cannot start Xvfb" >&2; return 1 2>/dev/null || exit 1; }
  echo "$_tolbek_n" > "$_tolbek_display_file"
fi
export DISPLAY=":$_tolbek_n"

if [ ! -f "$WINEPREFIX/.tolbek-ready" ]; then
  echo "wine-env: creating the Wine prefix (once, about 15 s)" >&2
  wineboot -i >/dev/null 2>&1 </dev/null || true
  wineserver -w >/dev/null 2>&1 || true
  touch "$WINEPREFIX/.tolbek-ready"
fi

# Tests crash programs on purpose: Wine must not stop a crashed process in
# its debugger with a dialog nobody clicks away (Windows' own error boxes are
# already off: the launcher sets SEM_NOGPFAULTERRORBOX).
if [ ! -f "$WINEPREFIX/.tolbek-no-crash-dialog" ]; then
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null || true
  wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1 </dev/null || true
  touch "$WINEPREFIX/.tolbek-no-crash-dialog"
fi

# A persistent, warmed wineserver: Wine's background services must not
# inherit a test's output pipes (CTest would wait on them forever), and each
# test should not pay Wine's start-up.
wineserver -p >/dev/null 2>&1 </dev/null || true
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
# The desktop process starts with the first window a program creates and
# keeps that program's output handles: start it here, with none, so that it
# never holds a test's pipes open. rundll32 creates a (hidden) window.
wine rundll32.exe user32.dll,MessageBeep >/dev/null 2>&1 </dev/null || true
