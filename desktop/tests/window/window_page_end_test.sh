#!/usr/bin/env bash
# Starts the window-test build of the program under a virtual display with its own front end,
# opens the Settings screen and kills the page's web process (SIGKILL, as a crash ends it) three
# times, each once the page is back: the first time the page comes back at the same route and
# says in one sentence that it stopped and was opened again; the second, soon after, opens the
# start page with the sentence that it stopped again; the third opens nothing and says so in a
# message of the window, whose button closes the program as the window's × does (the page that
# held the × is gone). The log says each time why the process ended, at which route, and what
# the window does next. Started in Spanish, the page says it in Spanish. The page is watched by
# a GTK module of the test's own (the probe).
#   window_page_end_test.sh <velmora_window_test binary> <probe module> <work folder>
set -euo pipefail
program=$(realpath "$1")
probe=$(realpath "$2")
work=$(realpath -m "$3")
rm -rf "$work"
mkdir -p "$work"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
program=$1
probe=$2
work=$3
fail() { echo "window page end: $*" >&2; echo "--- log:" >&2; cat "$log" "$err" >&2 || true; exit 1; }
# Waits up to $1 seconds for the pattern $2 in the file $3.
wait_for() {
  local deadline=$((SECONDS + $1))
  until grep -q -- "$2" "$3"; do
    kill -0 $app 2>/dev/null || fail "the program ended while waiting for: $2"
    (( SECONDS < deadline )) || fail "waited $1 s in vain for: $2"
    sleep 0.2
  done
}
# The probe's report of the page's load $1.
report() { wait_for 300 "page end probe: load $1 " "$err"; grep -m 1 "page end probe: load $1 " "$err" | sed 's/^page end probe: load [0-9]* //'; }
descendants() {
  local child
  for child in $(pgrep -P "$1" || true); do
    echo "$child"
    descendants "$child"
  done
}
# Kills the page's web process, a child of the program (or of its sandbox), as a crash would.
kill_page() {
  local p killed=0
  for p in $(descendants $app); do
    if [[ $(cat "/proc/$p/comm" 2>/dev/null) == WebKitWebProces* ]]; then
      kill -KILL "$p" && killed=1
    fi
  done
  (( killed )) || fail "no web process under the program (pid $app): $(ps -o pid,ppid,comm --ppid $app)"
}
# The log line of the $1-th end, with the route and the next step.
ended() {
  local deadline=$((SECONDS + 60))
  until (( $(grep -c "the page's web process ended" "$log" || true) >= $1 )); do
    (( SECONDS < deadline )) || fail "the log has no line for end $1"
    sleep 0.2
  done
  grep "the page's web process ended" "$log" | sed -n "$1p"
}

# Ends the page's web process for the $1-th time and checks the log's line of it for $2.
end_page() {
  local line
  kill_page
  line=$(ended "$1")
  [[ $line == *"$2"* ]] || fail "the log's line for end $1: $line"
  echo "window page end: the log says: ${line#*] }"
}

reopened='The page stopped, and Velmora opened it again where you were.'
stopped_again='The page stopped again soon after it was opened again, so Velmora opened the start page instead.'

# Starts the program in a fresh home of its own, $1, in the language $2.
start() {
  export HOME=$work/$1/home
  mkdir -p "$HOME"
  log=$work/$1/app.log
  err=$work/$1/app.err
  LANGUAGE=$2 GTK_MODULES=$probe VELMORA_PAGE_END_ROUTE='#/settings' "$program" >"$log" 2>"$err" &
  app=$!
}
trap 'kill -KILL $app 2>/dev/null || true' EXIT

start en en

first=$(report 1)
[[ $first == '{"hash":"#/settings","lang":"en","notice":null}' ]] || fail "the first load showed $first"
echo "window page end: the page shows Settings without a notice: $first"

end_page 1 'reason="crashed" route="/settings" next="opens the page again at its route"'
second=$(report 2)
[[ $second == "{\"hash\":\"#/settings\",\"lang\":\"en\",\"notice\":\"$reopened\"}" ]] ||
  fail "after the first end the page showed $second"
echo "window page end: the page came back at its route with its sentence: $second"
import -window root "$work/en/reopened.png" 2>/dev/null || true

end_page 2 'reason="crashed" route="/settings" next="opens the start page"'
third=$(report 3)
[[ $third == "{\"hash\":\"\",\"lang\":\"en\",\"notice\":\"$stopped_again\"}" ]] ||
  fail "after the second end the page showed $third"
echo "window page end: a second end soon after opened the start page with its sentence: $third"

end_page 3 'next="opens nothing: it stopped three times"'
wait_for 60 'page end probe: dialog: ' "$err"
echo "window page end: the window says: $(grep -m 1 'page end probe: dialog: ' "$err" | sed 's/^page end probe: dialog: //')"
import -window root "$work/en/gave-up.png" 2>/dev/null || true
# The probe answers the message two seconds after it showed: the program closes.
status=0 deadline=$((SECONDS + 60))
while kill -0 $app 2>/dev/null; do
  (( SECONDS < deadline )) || fail "closing the message did not end the program within a minute"
  sleep 0.2
done
wait $app || status=$?
[[ $status == 0 ]] || fail "the program ended with status $status after the message"
! grep -q 'page end probe: load 4 ' "$err" || fail "the page was opened again after the third end"
grep -q 'Velmora closed status=0 library_closed=true' "$log" || fail "the log has no closing line after the message"
echo "window page end: closing the message closed the program as the window's × does"

start es es
first=$(report 1)
[[ $first == '{"hash":"#/settings","lang":"es","notice":null}' ]] || fail "the first load in Spanish showed $first"
kill_page
ended 1 >/dev/null
second=$(report 2)
reabierta='La página se detuvo y Velmora la abrió de nuevo donde estabas.'
[[ $second == "{\"hash\":\"#/settings\",\"lang\":\"es\",\"notice\":\"$reabierta\"}" ]] ||
  fail "after an end in Spanish the page showed $second"
echo "window page end: in Spanish the page came back with its sentence: $second"
kill_page
ended 2 >/dev/null
report 3 >/dev/null
kill_page
ended 3 >/dev/null
wait_for 60 'page end probe: dialog: ' "$err"
said=$(grep -m 1 'page end probe: dialog: ' "$err" | sed 's/^page end probe: dialog: //')
[[ $said == 'La página de Velmora se ha detenido tres veces'* ]] || fail "the window's message in Spanish: $said"
echo "window page end: in Spanish the window says: $said"
kill -TERM $app 2>/dev/null || true
INNER
chmod +x "$work/inner.sh"

xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$work/inner.sh" "$program" "$probe" "$work" \
  2>"$work/session.err" || { echo "window page end: failed"; tail -40 "$work/session.err"; exit 1; }
echo "window page end: passed"
