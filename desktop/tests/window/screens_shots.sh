#!/usr/bin/env bash
# Photographs screens of the real program in its GTK window under a virtual display, in English
# and Spanish, for a person to look at: each shot starts the program with a fresh page, runs a
# script in it through the screen probe (a GTK module of the tests), waits for its answer and
# takes the window's picture. The home folder is kept between the shots, so the language chosen
# by one start is the next one's.
#   screens_shots.sh <velmora binary> <screen probe module> <out folder>
set -euo pipefail
program=$(realpath "$1")
probe=$(realpath "$2")
out=$(realpath -m "$3")
mkdir -p "$out/home"
export HOME=$out/home
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS

cat >"$out/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
program=$(realpath "$1")
probe=$(realpath "$2")
out=$(realpath -m "$3")
shot() {  # <name> <script>
  local name=$1
  printf '%s' "$2" >"$out/$name.js"
  VELMORA_SCREEN_PROBE_JS=$out/$name.js GTK_MODULES=$probe "$program" >"$out/$name.log" 2>"$out/$name.err" &
  local pid=$!
  local deadline=$((SECONDS + 240))
  until grep -q '^screen probe: ' "$out/$name.err"; do
    kill -0 $pid 2>/dev/null || { echo "shots: the program ended during $name"; cat "$out/$name.err"; return 1; }
    (( SECONDS < deadline )) || { echo "shots: no answer for $name"; kill $pid; return 1; }
    sleep 0.2
  done
  grep '^screen probe: ' "$out/$name.err" | head -1
  sleep 0.5
  local window
  window=$(xwininfo -root -tree | awk '/"Velmora"/ { print $1; exit }')
  import -window "${window:-root}" "$out/$name.png"
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
}
language() {  # <code>
  shot "language-$1" "await shell.invoke('choose_language', { language: '$1' }); return 'language $1';"
}
devices='location.hash = "#/devices"; await until(() => document.querySelector(".devices-screen"));
document.querySelector(".devices-screen .screen-head button").click();
await until(() => document.querySelector(".devices-screen .spin"), 5000);
await until(() => !document.querySelector(".devices-screen .spin"), 30000); await wait(400); return document.querySelector(".devices-screen").innerText;'
settings='location.hash = "#/settings"; await until(() => document.querySelector(".settings-screen .settings-versions"));
await wait(1500); return document.querySelector(".settings-screen").innerText.slice(0, 400);'
settings_low='location.hash = "#/settings"; await until(() => document.querySelector(".settings-screen .settings-versions"));
await wait(1500); document.querySelector(".settings-versions").scrollIntoView({ block: "end" }); await wait(300); return "scrolled";'
searching='location.hash = "#/devices"; await until(() => document.querySelector(".devices-screen"));
document.querySelector(".devices-screen .screen-head button").click();
await until(() => document.querySelector(".devices-screen .spin"), 5000); await wait(300); return "searching";'
for code in en es; do
  language $code
  shot "devices-searching-$code" "$searching"
  shot "devices-$code" "$devices"
  shot "settings-$code" "$settings"
  shot "settings-end-$code" "$settings_low"
done
INNER
chmod +x "$out/inner.sh"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$out/inner.sh" "$program" "$probe" "$out"
