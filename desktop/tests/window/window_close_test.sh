#!/usr/bin/env bash
# Starts the window-test build of the program under a virtual display and ends it by a signal,
# once for each signal that ends a desktop program from outside (a logout's SIGTERM, Ctrl+C's
# SIGINT, a closed terminal's SIGHUP): the program closes its window as the window's × does
# and ends as it ends then, with status 0 and its closing line in its log after the signal's.
# Started as nohup starts it, with SIGHUP ignored, it keeps running through a hang-up.
# The window's class is the bundle identifier, as the installed desktop entry names it, and the
# window carries its icon for the window manager and the dock.
#   window_close_test.sh <velmora_window_test binary> <work folder> <bundle id>
set -euo pipefail
program=$1
work=$2
bundle=$3
rm -rf "$work"
mkdir -p "$work"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
# Job control, so that the program started in the background does not begin with SIGINT ignored.
set -m
program=$1
work=$2
bundle=$3
fail() { echo "window close: $*" >&2; echo "--- log:" >&2; cat "$log" >&2 || true; cat "$err" >&2 || true; exit 1; }

# Starts the program in a fresh home (the shell's traps passed as $2, '' for none) and waits for its window.
start() {
  export HOME=$work/$1/home
  mkdir -p "$HOME"
  log=$work/$1/app.log
  err=$work/$1/app.err
  bash -c "$2"' exec "$0"' "$program" >"$log" 2>"$err" &
  app=$!
  # A loaded machine may take minutes to show the window.
  local deadline=$((SECONDS + 240))
  until grep -q 'Velmora started' "$log" && window=$(xwininfo -root -tree | awk '/"Velmora"/ { print $1; exit }') &&
    [[ -n $window ]]; do
    kill -0 $app 2>/dev/null || fail "the program ended before its window was shown"
    (( SECONDS < deadline )) || { kill -KILL $app; fail "the window was never shown"; }
    sleep 0.2
  done
}

# Sends the signal $1 and checks that the program closed as the window's × closes it.
close_by() {
  kill -s "$1" $app
  local status=0 deadline=$((SECONDS + 60))
  while kill -0 $app 2>/dev/null; do
    (( SECONDS < deadline )) || { kill -KILL $app; fail "SIG$1 did not end the program within a minute"; }
    sleep 0.2
  done
  wait $app || status=$?
  [[ $status == 0 ]] || fail "SIG$1 ended the program with status $status (128 + the signal's number: it died by it)"
  local asked closed
  asked=$(grep -n -m 1 "a signal asked the program to close signal=SIG$1" "$log" | cut -d: -f1 || true)
  [[ -n $asked ]] || fail "the log does not name SIG$1"
  closed=$(grep -n -m 1 'Velmora closed status=0 library_closed=true' "$log" | cut -d: -f1 || true)
  [[ -n $closed ]] || fail "the log has no closing line with the library closed"
  (( closed > asked )) || fail "the closing line comes before the signal's"
  echo "window close: SIG$1 closed the window and ended the program with status 0"
}

for signal in TERM INT HUP; do
  start "$signal" ''
  # WM_CLASS(STRING) = "<instance>", "<class>"
  class=$(xprop -id "$window" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
  [[ $class == "$bundle" ]] || fail "the window's class is \"$class\", not $bundle: $(xprop -id "$window" WM_CLASS)"
  if [[ $signal == TERM ]]; then
    # The window's own icon for the window manager and the dock, in a fresh home where nothing
    # is installed: the drawings the program carries, in the sizes the window's property holds.
    icons=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u | tr '\n' ' ')
    for size in 32 128; do
      [[ $icons == *"Icon ($size x $size)"* ]] || fail "the window has no $size x $size icon; it has: ${icons:-none}"
    done
    echo "window close: the window carries its icon ($icons)"
  fi
  close_by "$signal"
done

# Started with hang-ups ignored (as nohup starts it), the program keeps running when its
# terminal goes, and a logout still closes it.
start nohup "trap '' HUP;"
kill -s HUP $app
sleep 3
kill -0 $app 2>/dev/null || fail "a program started with SIGHUP ignored ended on it"
! grep -q 'a signal asked the program to close' "$log" || fail "a program started with SIGHUP ignored closed on it"
close_by TERM
INNER
chmod +x "$work/inner.sh"

xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$work/inner.sh" "$program" "$work" "$bundle" \
  2>"$work/session.err" || { echo "window close: failed"; tail -30 "$work/session.err"; exit 1; }
echo "window close: passed"
