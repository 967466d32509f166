#!/usr/bin/env bash
# Starts the window-test build of the program under a virtual display with a test page that
# listens for the shell's drop events as the library and the video import screens do, drags
# three files from another program's window onto it (the drag source, through the X server's
# test extension) and checks what the page heard: the drag coming over the window, leaving it
# for the drop, and the drop with the paths of the two whose names are UTF-8, in the order
# dragged; the third, whose name is not UTF-8 and cannot travel to the page, is left out (and
# the log says so) while the program runs on. The page stays the app's own: no dropped file is
# opened in its place.
#   window_drop_test.sh <velmora_window_test binary> <pages folder> <work folder> <drag source binary>
set -euo pipefail
program=$1
pages=$2
work=$3
source=$4
rm -rf "$work"
mkdir -p "$work/home" "$work/pages" "$work/card files"
export HOME=$work/home
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
cp "$pages"/* "$work/pages/"
# A space and a non-ASCII letter in the names, so that the paths come through the URIs intact.
first="$work/card files/Ana morning.xrk"
second="$work/card files/vuelta é 2.mp4"
# A name holding the byte 0xFF, which is no UTF-8, between them.
unreadable="$work/card files/$(printf 'lap \xff 3.xrk')"
printf 'x' >"$first"
printf 'y' >"$second"
printf 'z' >"$unreadable"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
program=$1
work=$2
source=$3
shift 3
fail() { echo "window drop: $*" >&2; echo "--- log:" >&2; cat "$work/app.log" "$work/app.err" >&2 || true; exit 1; }
# Waits up to $1 seconds for the pattern $2 in the program's log.
wait_for() {
  local deadline=$((SECONDS + $1))
  until grep -q -- "$2" "$work/app.log"; do
    kill -0 $app 2>/dev/null || fail "the program ended while waiting for: $2"
    (( SECONDS < deadline )) || return 1
    sleep 0.2
  done
}

VELMORA_WINDOW_TEST_PAGES="$work/pages" "$program" >"$work/app.log" 2>"$work/app.err" &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT
# A loaded machine may take minutes to show the page.
wait_for 240 'window test report report={"ready":true}' || fail "the page never said it was ready"

window=$(xwininfo -root -tree | awk '/"Velmora"/ { print $1; exit }')
[[ -n $window ]] || fail "no window named Velmora"
info=$(xwininfo -id "$window")
x=$(awk '/Absolute upper-left X/ { print $4 }' <<<"$info")
y=$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$info")
w=$(awk '/Width:/ { print $2 }' <<<"$info")
h=$(awk '/Height:/ { print $2 }' <<<"$info")
"$source" $((x + w / 2)) $((y + h / 2)) "$@" 2>"$work/source.err" || fail "the drag: $(cat "$work/source.err")"
wait_for 60 'window test report report={"events"' || fail "the page never heard the drop"
sleep 0.3
kill -0 $app 2>/dev/null || fail "the program ended after the drop"
import -window "$window" "$work/screenshot.png"
INNER
chmod +x "$work/inner.sh"

xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$work/inner.sh" "$program" "$work" "$source" "$first" "$unreadable" "$second" \
  2>"$work/session.err" || { echo "window drop: failed"; tail -30 "$work/session.err"; exit 1; }

report=$(grep -o 'window test report report={"events".*' "$work/app.log" | head -1)
report=${report#window test report report=}
echo "window drop: the page heard $report"
# The page writes its report as compact JSON; the paths hold no character it would escape.
expected='{"events":[{"event":"file-drop-enter"},{"event":"file-drop-leave"},{"event":"file-drop","paths":["'$first'","'$second'"]}]}'
[[ $report == "$expected" ]] || { echo "window drop: expected $expected"; exit 1; }
grep -q 'dropped items without a local path the page can take were left out count=1' "$work/app.log" ||
  { echo "window drop: the log does not say that the one item whose name is not UTF-8 was left out"; exit 1; }
if grep -q 'refused a navigation away' "$work/app.log"; then
  echo "window drop: the web view tried to open a dropped file"
  exit 1
fi
echo "window drop: screenshot $work/screenshot.png"
echo "window drop: passed"
