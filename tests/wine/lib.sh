# Helpers for running Windows binaries under Wine with a private PulseAudio server.
# Source this file; every function works on the variables set by wine_env.
# shellcheck shell=bash

# wine_env BUILD_DIR: the scratch prefix under BUILD_DIR; PulseAudio's folders in a private temporary one
# (short, since a unix socket path has at most 107 bytes).
wine_env() {
  local build=$1
  export WINEPREFIX="$build/wineprefix"
  export WINEDEBUG="${WINEDEBUG:--all}"
  # No Mono/Gecko install dialogs; no desktop window needed; a crash ends the program at once
  # instead of waiting for a debugger until the run's timeout.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
  export WINEARCH=win32
  VELT_PULSE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/velt-pulse.XXXXXX")
  VELT_PULSE_LOG="$build/wine-logs/pulseaudio.log"
  mkdir -p "$build/wine-logs"
  export XDG_RUNTIME_DIR="$VELT_PULSE_DIR/runtime"
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  export PULSE_STATE_PATH="$VELT_PULSE_DIR/state"
  export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
  export PULSE_SINK=velt_null
  unset DISPLAY WAYLAND_DISPLAY
  VELT_PULSE_PID=""
  VELT_KEEPER_PID=""
  VELT_CAPTURE_PID=""
}

# wine_prefix_init: creates the prefix on first use, with Wine's audio on PulseAudio and no display.
wine_prefix_init() {
  local marker="$WINEPREFIX/.velt-prefix-v1"
  [ -f "$marker" ] && return 0
  local start
  start=$(date +%s)
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot --init >/dev/null 2>&1 || { echo "wine: wineboot --init failed" >&2; return 1; }
  wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1 || return 1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || return 1
  wineserver -w
  touch "$marker"
  echo "wine: prefix created in $(( $(date +%s) - start )) s ($WINEPREFIX)"
}

# pulse_start: a private PulseAudio server whose default sink is a 44100 Hz stereo null sink.
pulse_start() {
  mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
  chmod 700 "$XDG_RUNTIME_DIR" "$PULSE_RUNTIME_PATH"
  local conf="$VELT_PULSE_DIR/server.pa"
  cat >"$conf" <<PA
load-module module-null-sink sink_name=$PULSE_SINK rate=44100 channels=2
set-default-sink $PULSE_SINK
load-module module-native-protocol-unix auth-anonymous=1 socket=$PULSE_RUNTIME_PATH/native
PA
  HOME="$VELT_PULSE_DIR" pulseaudio -n -F "$conf" --exit-idle-time=-1 --daemonize=yes --disallow-exit \
    --use-pid-file=yes --log-target=file:"$VELT_PULSE_LOG" --disable-shm=yes \
    >/dev/null 2>&1 || { echo "wine: pulseaudio did not start (log: $VELT_PULSE_LOG)" >&2; return 1; }
  local i
  for i in $(seq 50); do
    if pactl info >/dev/null 2>&1; then
      VELT_PULSE_PID=$(cat "$PULSE_RUNTIME_PATH/pid" 2>/dev/null || true)
      break
    fi
    sleep 0.1
  done
  if [ -z "$VELT_PULSE_PID" ]; then
    echo "wine: pulseaudio is not answering on $PULSE_SERVER" >&2
    return 1
  fi
  # An idle null sink renders ahead in blocks of up to 2 s, and its monitor then stays silent that long
  # and loses what a new stream plays meanwhile; a silent low-latency stream keeps it rendering in real time.
  pacat --playback -d "$PULSE_SINK" --format=s16le --rate=44100 --channels=2 --latency-msec=20 \
    --stream-name=velt-clock </dev/zero >/dev/null 2>&1 &
  VELT_KEEPER_PID=$!
}

pulse_stop() {
  if [ -n "${VELT_KEEPER_PID:-}" ]; then
    kill "$VELT_KEEPER_PID" 2>/dev/null || true
    wait "$VELT_KEEPER_PID" 2>/dev/null || true
  fi
  VELT_KEEPER_PID=""
  if [ -z "$VELT_PULSE_PID" ] && [ -f "$PULSE_RUNTIME_PATH/pid" ]; then
    VELT_PULSE_PID=$(cat "$PULSE_RUNTIME_PATH/pid" 2>/dev/null || true)
  fi
  if [ -n "$VELT_PULSE_PID" ] && kill -0 "$VELT_PULSE_PID" 2>/dev/null; then
    kill "$VELT_PULSE_PID" 2>/dev/null || true
    local i
    for i in $(seq 30); do kill -0 "$VELT_PULSE_PID" 2>/dev/null || break; sleep 0.1; done
  fi
  VELT_PULSE_PID=""
}

# capture_start FILE: records the null sink's monitor as raw s16le 44100 Hz stereo, in real time from
# when it returns (it waits for the first data, up to the sink's 2 s start-up block).
capture_start() {
  local file=$1
  : >"$file"
  parec -d "$PULSE_SINK.monitor" --format=s16le --rate=44100 --channels=2 >"$file" 2>/dev/null &
  VELT_CAPTURE_PID=$!
  local i
  for i in $(seq 100); do
    [ -s "$file" ] && return 0
    kill -0 "$VELT_CAPTURE_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "wine: no data from $PULSE_SINK.monitor" >&2
  return 1
}

capture_stop() {
  if [ -n "$VELT_CAPTURE_PID" ]; then
    kill -INT "$VELT_CAPTURE_PID" 2>/dev/null || true
    wait "$VELT_CAPTURE_PID" 2>/dev/null || true
  fi
  VELT_CAPTURE_PID=""
}

# wine_cleanup: the trap handler; ends what this run started and nothing else.
wine_cleanup() {
  capture_stop
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  pulse_stop
  if [ -n "${VELT_PULSE_DIR:-}" ] && [ -d "$VELT_PULSE_DIR" ]; then rm -rf "$VELT_PULSE_DIR"; fi
}
