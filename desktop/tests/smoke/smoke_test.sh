#!/usr/bin/env bash
# Starts the real program under a virtual display with a fresh home folder, waits for the page
# to show its frame, calls core_version through the shell's bridge (the page probe, a GTK
# module loaded into the first launch only), takes a screenshot of the window, and checks that
# a second launch only brings the first window forward and exits. Around that: without a
# display the program ends as a failed run; a media root it may not serve ends it at start; a
# first start writes no window state of its own; one key press is one line of the input log.
# Every wait is bounded generously and ends early when the program ends: a loaded machine may
# take a long time to show the page.
#   smoke_test.sh <velmora binary> <work folder> <page probe module> <frame|placeholder>
set -euo pipefail
program=$1
work=$2
probe=$3
page=$4
rm -rf "$work"
mkdir -p "$work/home"
export HOME=$work/home
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS

# Without a display the program ends as a failed run, in its own words.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 "$program" >"$work/nodisplay.log" 2>"$work/nodisplay.err" || status=$?
if [[ $status != 101 ]] ||
  ! grep -q '^error while running the desktop application: GTK cannot start: no display could be opened' "$work/nodisplay.err"; then
  echo "smoke: without a display the program ended with status $status:"; cat "$work/nodisplay.err"; exit 1
fi
echo "smoke: without a display: $(head -1 "$work/nodisplay.err")"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
program=$1
work=$2
probe=$3
page=$4
fail() {
  echo "smoke: $*" >&2
  echo "--- first launch log:" >&2; cat "$work/first.log" >&2 || true
  echo "--- first launch errors:" >&2; cat "$work/first.err" >&2 || true
  exit 1
}
# Waits up to $1 seconds for the pattern $2 in the file $3 while the first launch runs.
wait_for() {
  local deadline=$((SECONDS + $1))
  until grep -q -- "$2" "$3"; do
    kill -0 $first 2>/dev/null || fail "the program ended while waiting for: $2"
    (( SECONDS < deadline )) || return 1
    sleep 0.2
  done
}

# A media root that names no folder ends the start before anything is served.
status=0
timeout 120 "$program" --allow-media-root "" >"$work/badroot.log" 2>"$work/badroot.err" || status=$?
if [[ $status != 2 ]] ||
  ! grep -q '^velmora: --allow-media-root needs a folder, and the value given is empty' "$work/badroot.err"; then
  echo "smoke: an empty media root ended the program with status $status:" >&2; cat "$work/badroot.err" >&2; exit 1
fi

GTK_MODULES=$probe "$program" --log-input >"$work/first.log" 2>"$work/first.err" &
first=$!
trap 'kill $first 2>/dev/null || true' EXIT

wait_for 240 '^page probe: ' "$work/first.err" || true
answer=$(grep '^page probe: ' "$work/first.err" | head -1 | cut -c 13-)
[[ -n $answer ]] || fail "the page never showed its frame"
echo "smoke: the page answered $answer"
[[ $answer == *'"version":"0.1.0"'* ]] || fail "core_version through the bridge did not answer 0.1.0"
[[ $answer == *'"drag":null'* ]] || fail "the window action start_dragging did not answer null"
[[ $answer == *'"refused":"The page may not call the shell operation shell:window.set_size."'* ]] ||
  fail "a shell operation outside the page's permissions was not refused"
[[ $answer == *"\"page\":\"$page\""* && $answer == *'"title":"Velmora"'* ]] || fail "the window does not show the $page page"
if [[ $page == frame ]]; then
  [[ $answer == *'"theme":"dark"'* && $answer == *'"chrome":40'* ]] || fail "the frame has no dark 40-pixel title bar: $answer"
  [[ $answer =~ \"rail\":([0-9]+) ]] && (( BASH_REMATCH[1] >= 13 )) || fail "the rail has too few entries: $answer"
fi
if [[ $page == frame ]]; then
  # Titles show as the page's own tooltips; GTK opens no tooltip window over the page.
  wait_for 120 '^page probe tooltip: ' "$work/first.err" || fail "the probe never reported the tooltip"
  tip=$(grep '^page probe tooltip: ' "$work/first.err" | head -1 | cut -c 21-)
  echo "smoke: tooltip $tip"
  [[ $tip == native=none\ * ]] || fail "GTK showed a tooltip window of its own: $tip"
  [[ $tip =~ page=(.+)\ title=(.+)$ && ${BASH_REMATCH[1]} == "${BASH_REMATCH[2]}" ]] || fail "the page did not show the title as its tooltip: $tip"
fi
grep -q 'command answered command="core_version" ok=true' "$work/first.log" || fail "the program logged no answer to core_version"
grep -q 'Velmora started' "$work/first.log" || fail "no start-up line"
# The page has answered, but on a loaded machine its first paint may come seconds later: take
# the window until it shows more than its background, for up to a minute.
window=$(xwininfo -root -tree | awk '/"Velmora"/ { print $1; exit }')
deadline=$((SECONDS + 60))
while :; do
  sleep 1
  import -window "${window:-root}" "$work/screenshot.png"
  (( $(identify -format '%k' "$work/screenshot.png") > 64 || SECONDS >= deadline )) && break
done

# The probe pressed Ctrl+R once: one native event, one line of the input log.
wait_for 120 'input native KeyDown' "$work/first.log" || fail "the key press was not logged"
sleep 2  # a second line for the same press would have come by now
keys=$(grep -c 'input native KeyDown' "$work/first.log" || true)
[[ $keys == 1 ]] || { grep 'input native KeyDown' "$work/first.log" >&2; fail "one key press gave $keys log lines"; }

# A first start is maximized without a resize of its own: nothing is saved until the user acts.
state=$HOME/.config/app.velmora.desktop/window-state.json
[[ ! -e $state ]] || fail "a first start wrote the window state ($(cat "$state")) without a user action"

start=$(date +%s%N)
timeout 120 "$program" --pnoa-year 2024 --allow-media-root /nowhere >"$work/second.log" 2>"$work/second.err" ||
  fail "the second launch did not exit cleanly (status $?)"
echo "smoke: the second launch exited after $(( ($(date +%s%N) - start) / 1000000 )) ms"
wait_for 120 'a second launch brought the main window forward' "$work/first.log" ||
  fail "the first window was not brought forward"
grep -q 'map imagery: --pnoa-year reached the running app and is ignored' "$work/first.log" ||
  fail "the first process did not warn about the second launch's --pnoa-year"
if grep -q 'Velmora started' "$work/second.log"; then fail "the second launch started an application of its own"; fi
kill -0 $first 2>/dev/null || fail "the first process ended"
INNER
chmod +x "$work/inner.sh"

xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$work/inner.sh" "$program" "$work" "$probe" "$page" 2>"$work/session.err" ||
  { echo "smoke: failed"; tail -20 "$work/session.err"; exit 1; }

# The window must show the page itself: a dark background with text and marks on it.
colors=$(identify -format '%k' "$work/screenshot.png")
size=$(identify -format '%wx%h' "$work/screenshot.png")
corner=$(convert "$work/screenshot.png" -crop 1x1+4+60 -format '%[hex:p{0,0}]' info:)
echo "smoke: screenshot $work/screenshot.png ($size) has $colors colours; background #$corner"
[[ $colors -gt 64 ]] || { echo "smoke: the screenshot looks empty"; exit 1; }
echo "smoke: passed"
