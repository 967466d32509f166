#!/usr/bin/env bash
# Photographs screens of the real program in its GTK window under a virtual display, in English
# and Spanish, for a person to look at: each shot starts the program with a fresh page, runs a
# script in it through the screen probe (a GTK module of the tests), waits for its answer and
# takes the window's picture. The home folder is kept between the shots, so the language chosen
# by one start is the next one's.
#   screens_shots.sh <velmora binary> <screen probe module> <out folder> [<test server binary>]
# With the test server, the library screens are photographed as well: the server writes the
# synthetic recordings and a camera card into a folder of its own, imports them through the
# program's own commands and aligns the video with the morning session; the program then
# opens that same folder as its home. SHOTS names the groups to take, separated by spaces or
# commas (devices, library, cloud, assistant, frames, fit, details); without it, all but frames,
# which measures the two-lap workspace's replay for 30 seconds over generated clips, and fit,
# which opens the lap page, the two-lap workspace and the align screen over such clips at the
# window's first size (1280 x 800) and at its smallest (1024 x 700) and says where Play, the trim
# marks and "Correct start/finish line" lie and how large the two-lap pictures are (with the lap
# page's picture and overlay, its maps and drawings, the pair map and "Reset to track", the
# titles; the lap page with its video and map floating, the two-lap workspace with its map docked
# and floating, the sessions list), then the session page, the library and the new driver dialog
# at both sizes, the session page with its Laps and Assistant columns open and the import screen
# with the card read again; VELMORA_SHOTS_TEXT_SIZE sets the text size of the fit group.
# details (also left out then) takes, at both sizes, the words and marks a driver meets on the
# video and alignment screens: the video import given a camera card and a recording cut short (generated,
# then truncated before its index), the video folder's move progress for a small move, the
# session's anomaly alert (its cloud answer stood in for in the page), the correction guide's map
# and sentence, and the two-lap workspace's bar. The cloud and assistant
# shots run a second test server with the fake cloud over the same folder, kept running while
# the program signs in to it, syncs and chats; the program's keychain is a gnome-keyring of the
# shots' own session bus.
set -euo pipefail
program=$(realpath "$1")
probe=$(realpath "$2")
out=$(realpath -m "$3")
server=${4:+$(realpath "$4")}
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
mkdir -p "$out/home"
export HOME=$out/home
ids=$out/ids.sh
: >"$ids"
if [[ -n $server ]]; then
  lib=$out/lib
  rm -rf "$lib"
  mkdir -p "$lib"
  rm -f "$out/server.in"
  mkfifo "$out/server.in"
  "$server" --logger-files --track --video-files --data-dir "$lib" <"$out/server.in" >"$out/server.log" 2>&1 &
  server_pid=$!
  exec 3>"$out/server.in"
  deadline=$((SECONDS + 120))
  until grep -q '^velmora test server: http' "$out/server.log"; do
    kill -0 $server_pid 2>/dev/null || { echo "shots: the test server ended"; cat "$out/server.log"; exit 1; }
    (( SECONDS < deadline )) || { echo "shots: the test server did not start"; exit 1; }
    sleep 0.2
  done
  url=$(sed -n 's/^velmora test server: //p' "$out/server.log" | head -1)
  origin=${url%%/?token=*}
  token=${url##*token=}
  call() {  # <command> <json arguments>
    curl -sf -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d "$2" "$origin/ipc/$1"
  }
  api() { curl -sf -H "X-Velmora-Token: $token" "$origin/api/v1$1"; }
  files=$(sed -n 's/^velmora test server file: //p' "$out/server.log" | jq -R . | jq -sc .)
  videos=$(sed -n 's/^velmora test server video: //p' "$out/server.log" | jq -R . | jq -sc .)
  sessions=$(call import_paths "{\"files\": $files, \"driverName\": null}")
  ana=$(jq -r '.[0].session_id' <<<"$sessions")
  bruno=$(jq -r '.[1].session_id' <<<"$sessions")
  key=$(call plan_video_import "{\"pathsIn\": $videos}" | jq -r '.recordings[0].key')
  recording=$(call import_video "{\"pathsIn\": $videos, \"driverName\": null, \"links\": {\"$key\": [\"$ana\"]}}" |
    jq -r '[.[] | .recording_id | select(. != null)][0]')
  call set_alignment "{\"recordingId\": \"$recording\", \"sessionId\": \"$ana\", \"anchors\": [{\"elapsed_s\": 30, \"video_s\": 0}], \"method\": \"manual\", \"reliability\": null}" >/dev/null
  call confirm_alignment "{\"recordingId\": \"$recording\", \"sessionId\": \"$ana\"}" >/dev/null
  racing() { api "/sessions/$1" | jq -r '[.laps[] | select(.lap_type == "racing") | .id]'"$2"; }
  {
    echo "ana=$ana bruno=$bruno recording=$recording track=5b0c6f3e-7d21-4a8e-9c4b-2f1d0e6a9b31"
    echo "ana_laps=$(racing "$ana" '[0:2] | join(",")') mixed_laps=$(racing "$ana" '[0]'),$(racing "$bruno" '[0]')"
    echo "videos='$videos'"
  } >>"$ids"
  shots=" ${SHOTS:-} "
  if [[ " ${shots//,/ } " == *" frames "* || " ${shots//,/ } " == *" fit "* ]]; then
    # The camera card's chapters carry no picture: for the replay's frame figures each one is
    # replaced by a generated 60 fps clip of its length that the window's player can decode,
    # with a key frame every half second as action cameras write them.
    api "/sessions/$ana/video" | jq -r '.local_chapters[] | "\(.duration_s) \(.url)"' | while read -r seconds url; do
      file=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(sys.argv[1].removeprefix("media://localhost")))' "$url")
      ffmpeg -nostdin -y -loglevel error -f lavfi -i "testsrc=duration=$seconds:size=640x360:rate=60" \
        -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -f mp4 "$file"
    done
  fi
  if [[ " ${shots//,/ } " == *" details "* ]]; then
    # A camera's recording whose card was pulled: the muxer writes the index after the picture
    # data, so the cut file keeps an open-ended data box and no index.
    mkdir -p "$out/pulled"
    cut=$out/pulled/GX010077.MP4
    ffmpeg -nostdin -y -loglevel error -f lavfi -i "testsrc=duration=3:size=320x180:rate=30" \
      -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mp4 "$cut"
    truncate -s $(( $(stat -c %s "$cut") * 6 / 10 )) "$cut"
    echo "cut=$cut videos='$videos'" >>"$ids"
  fi
  exec 3>&-
  wait $server_pid || true
  if [[ -z ${SHOTS:-} || " ${SHOTS//,/ } " == *" cloud "* || " ${SHOTS//,/ } " == *" assistant "* ]]; then
    # A first cloud server seeds the program's folder and ends (the program takes the folder's
    # lock); a second one over a folder of its own serves the same cloud at the same address.
    cloud_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    start_cloud() {  # <log> [<server options>...]
      local log=$1
      shift
      rm -f "$out/cloud.in"
      mkfifo "$out/cloud.in"
      "$server" --cloud --cloud-port "$cloud_port" "$@" <"$out/cloud.in" >"$log" 2>&1 &
      cloud_pid=$!
      exec 4>"$out/cloud.in"
      local deadline=$((SECONDS + 120))
      until grep -q '^velmora test server: http' "$log"; do
        kill -0 $cloud_pid 2>/dev/null || { echo "shots: the cloud server ended"; cat "$log"; exit 1; }
        (( SECONDS < deadline )) || { echo "shots: the cloud server did not start"; exit 1; }
        sleep 0.2
      done
    }
    start_cloud "$out/cloud-seed.log" --data-dir "$lib"
    exec 4>&-
    wait $cloud_pid || true
    start_cloud "$out/cloud.log"
    read -r cloud_base cloud_email cloud_password < <(sed -n 's/^velmora test server cloud: //p' "$out/cloud.log" | head -1)
    echo "cloud_base=$cloud_base cloud_email=$cloud_email cloud_password=$cloud_password" >>"$ids"
    trap 'exec 4>&-; wait $cloud_pid 2>/dev/null || true' EXIT
  fi
  export HOME=$lib/home XDG_DATA_HOME=$lib/data XDG_CONFIG_HOME=$lib/config XDG_CACHE_HOME=$lib/cache
fi

cat >"$out/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
program=$(realpath "$1")
probe=$(realpath "$2")
out=$(realpath -m "$3")
source "$out/ids.sh"
wants() { [[ -z ${SHOTS:-} || " ${SHOTS//,/ } " == *" $1 "* ]]; }
# The program's keychain: a gnome-keyring on this session bus, unlocked with a password of its own.
if command -v gnome-keyring-daemon >/dev/null; then
  export XDG_RUNTIME_DIR=$out/run
  mkdir -p "$XDG_RUNTIME_DIR" "${XDG_DATA_HOME:-$HOME/.local/share}/keyrings"
  chmod 700 "$XDG_RUNTIME_DIR"
  eval "$(printf 'velmora-shots' | gnome-keyring-daemon --unlock --components=secrets)"
fi
shot() {  # <name> <script> [<window size WxH>]
  local name=$1
  printf '%s' "$2" >"$out/$name.js"
  VELMORA_SCREEN_PROBE_SIZE=${3:-} VELMORA_SCREEN_PROBE_JS=$out/$name.js GTK_MODULES=$probe "$program" >"$out/$name.log" 2>"$out/$name.err" &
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
  # Asked again until the program says it holds the choice: a first start now and then takes
  # the call before its library is ready.
  shot "language-$1" "for (let i = 0; i < 10; i += 1) { await shell.invoke('choose_language', { language: '$1' }).catch(() => null);
  if ((await shell.invoke('language_state', {})).choice === '$1') return 'language $1'; await wait(500); } return 'language $1 not taken';"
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
# Opens a route and waits for a selector and the page to settle; <scroll> is brought into view.
visit() {  # <hash> <selector> [<scroll selector>]
  printf '%s' "location.hash = '$1'; await until(() => document.querySelector('$2'), 30000); await wait(2500);
  const low = '${3:-}' && document.querySelector('${3:-}'); if (low) { low.scrollIntoView({ block: 'start' }); await wait(500); }
  return document.title + ' | ' + (document.querySelector('main') || document.body).innerText.slice(0, 300).replace(/\\s+/g, ' ');"
}
# The align screen's GPS adjustment on its map, its folded controls shown and the panel opened.
align_adjust="location.hash = '#/recordings/$recording/align?session=$ana'; await until(() => document.querySelector('.align-map .map-controls-toggle'), 30000);
await wait(1500); document.querySelector('.align-map .map-controls-toggle').click(); await until(() => document.querySelector('.align-map .map-adjust-row button'), 10000);
document.querySelector('.align-map .map-adjust-row button').click(); await until(() => document.querySelector('.align-map .map-adjust'), 10000);
document.querySelector('.align-map .map-adjust').scrollIntoView({ block: 'end' }); await wait(800); return document.querySelector('.align-map .map-adjust').innerText.replace(/\\s+/g, ' ');"
two_lap_open="location.hash = '#/compare?track_id=$track&laps=$ana_laps'; await until(() => document.querySelectorAll('[role=radiogroup]').length >= 2, 30000);
await wait(1500); document.querySelectorAll('[role=radiogroup]')[1].querySelectorAll('[role=radio]')[1].click();
await until(() => document.querySelector('.two-lap-transport'), 30000);"
two_lap="$two_lap_open await wait(2500); return 'two-lap';"
# Signed out: the sign-in form; signed in and synced: the account, the review and the conflict
# cards, then the sessions of the account not on this computer; the assistant's answer with a chart.
cloud_out="await shell.invoke('cloud_sign_out', {}).catch(() => null); location.hash = '#/cloud';
await until(() => document.querySelector('.cloud-sign-in'), 30000); await wait(1500); return document.querySelector('main').innerText.slice(0, 300);"
sign_in="const s = await shell.invoke('cloud_status', {}); if (s.auth_state !== 'signed_in')
  await shell.invoke('cloud_sign_in', { baseUrl: '${cloud_base:-}', email: '${cloud_email:-}', password: '${cloud_password:-}' });"
cloud_in="$sign_in location.hash = '#/cloud'; await until(() => document.querySelector('.cloud-account .cloud-actions button'), 30000);
document.querySelector('.cloud-account .cloud-actions button').click();
await until(() => document.querySelector('.cloud-sync-result'), 60000); await until(() => document.querySelector('.cloud-conflict'), 30000);
await wait(2500); return document.querySelector('main').innerText.slice(0, 400);"
cloud_low() {  # <selector>
  printf '%s' "$sign_in location.hash = '#/cloud'; await until(() => document.querySelector('$1'), 30000); await wait(2500);
  document.querySelector('$1').scrollIntoView({ block: 'start' }); await wait(500); return document.querySelector('$1').innerText.slice(0, 400);"
}
assistant="$sign_in location.hash = '#/library'; await until(() => document.querySelector('.chrome-right'), 30000); await wait(1000);
if (!document.querySelector('.assistant-panel')) [...document.querySelectorAll('.chrome-right > button')][2].click();
await until(() => document.querySelector('.assistant-starter'), 20000); await wait(500); document.querySelector('.assistant-starter').click();
await until(() => document.querySelector('.assistant-reply[data-streaming=false]') && document.querySelector('.assistant-chart svg'), 60000);
await wait(800); const svg = document.querySelector('.assistant-chart svg'); const r = svg.getBoundingClientRect();
svg.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: r.left + r.width * 0.62, clientY: r.top + r.height / 2 }));
await wait(600); return document.querySelector('.assistant-panel').innerText.slice(0, 300);"
# The two-lap workspace playing for 30 seconds: how often the page drew, how often the playhead
# and the map's dots moved, and the video's own count of dropped frames; then the time from a
# click on the shared 5-second steps to the top video's "seeked", five times.
frames="$two_lap_open
const top = () => document.querySelector('[data-row=top] video'); await until(() => top() && top().readyState >= 2, 30000); const video = top();
[...document.querySelectorAll('.two-lap-transport button')].find((b) => /Play|Reproducir/.test(b.getAttribute('aria-label') || b.textContent)).click();
await wait(1000);
const head = document.querySelector('.compare-playhead'); const dot = () => [...document.querySelectorAll('.pair-map circle, .track-map circle')].map((c) => c.getAttribute('cx') + ',' + c.getAttribute('cy')).join(' ');
const quality = () => video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality() : null;
// A chapter change loads a new source, which starts the element's counts and time again:
// they are summed tick by tick.
let lastTime = video.currentTime, played = 0, frames = 0, dropped = 0, q = quality(); let drawn = 0, heads = 0, dots = 0, lastHead = head && head.getAttribute('aria-valuenow'), lastDot = dot();
const start = performance.now();
await new Promise((done) => { const tick = () => { drawn += 1;
  const h = head && head.getAttribute('aria-valuenow'); if (h !== lastHead) heads += 1; lastHead = h;
  const d = dot(); if (d !== lastDot) dots += 1; lastDot = d;
  const t = video.currentTime; if (t > lastTime) played += t - lastTime; lastTime = t;
  const n = quality(); if (n && q) { if (n.totalVideoFrames >= q.totalVideoFrames) { frames += n.totalVideoFrames - q.totalVideoFrames; dropped += n.droppedVideoFrames - q.droppedVideoFrames; } else { frames += n.totalVideoFrames; dropped += n.droppedVideoFrames; } } q = n;
  if (performance.now() - start < 30000) requestAnimationFrame(tick); else done(); }; requestAnimationFrame(tick); });
const seconds = (performance.now() - start) / 1000; 
const seeks = [];
const step = (label) => [...document.querySelectorAll('.two-lap-transport button')].find((b) => label.test(b.getAttribute('aria-label') || ''));
for (const label of [/^(Back|Atrás) 5/, /^(Forward|Adelante) 5/, /^(Back|Atrás) 5/, /^(Forward|Adelante) 5/, /^(Back|Atrás) 5/]) {
  const el = top(); const asked = performance.now();
  const seeked = new Promise((r) => { el.addEventListener('seeked', () => r(performance.now()), { once: true }); setTimeout(() => r(null), 3000); });
  step(label).click(); const at = await seeked; seeks.push(at === null ? null : Math.round(at - asked)); await wait(500); }
// The same steps asked of the element itself, for the player's own share of that time.
const raw = [];
for (const by of [-5, 5, -5, 5, -5]) { const el = top(); const asked = performance.now();
  const seeked = new Promise((r) => { el.addEventListener('seeked', () => r(performance.now()), { once: true }); setTimeout(() => r(null), 3000); });
  el.currentTime = Math.max(0, el.currentTime + by); const at = await seeked; raw.push(at === null ? null : Math.round(at - asked)); await wait(500); }
return 'frames: ' + JSON.stringify({ seconds: seconds.toFixed(1), drawn_per_s: (drawn / seconds).toFixed(1),
  playhead_moves_per_s: (heads / seconds).toFixed(1), map_moves_per_s: (dots / seconds).toFixed(1), video_played_s: played.toFixed(1),
  video_frames: q ? frames : null, dropped: q ? dropped : null, seek_ms: seeks, element_seek_ms: raw });"
# Where the controls a driver reviews a lap with lie in the window: "<what> <top>-<bottom>" in
# pixels, after the window's size; VELMORA_SHOTS_TEXT_SIZE (90, 100, 110, 125 or 150) first sets
# the text size, as the settings screen does.
spans="document.documentElement.setAttribute('data-text-size', '${VELMORA_SHOTS_TEXT_SIZE:-100}');
const span = (el) => el ? Math.round(el.getBoundingClientRect().top) + '-' + Math.round(el.getBoundingClientRect().bottom) : 'none';
const named = (sel, re) => [...document.querySelectorAll(sel)].find((b) => re.test((b.getAttribute('aria-label') || b.textContent || '').trim()));
const size = async () => { await wait(300); return innerWidth + 'x' + innerHeight; };"
# How the page lays out the lap's screens: whether the page scrolls, the video's picture and where
# the on-board overlay's parts lie against it, the map's size, how many points of a drawn lap lie
# under the drawing's own controls, the pair map's size and "Reset to track", a cut title, and the
# chart labels drawn past their canvas's edge (counted from here on, as the page draws them).
measures="const cutLabels = new Set(); const fill = CanvasRenderingContext2D.prototype.fillText;
CanvasRenderingContext2D.prototype.fillText = function (text, x, y, ...rest) { const c = this.canvas; if (c instanceof HTMLCanvasElement && c.closest('.chart-plot') && String(text).trim()) {
  const m = this.measureText(String(text)); const a = this.textAlign; const left = a === 'right' || a === 'end' ? x - m.width : a === 'center' ? x - m.width / 2 : x;
  if (left < -0.5 || left + m.width > c.width + 0.5) cutLabels.add(String(text)); } return fill.call(this, text, x, y, ...rest); };
const charts = () => document.querySelector('.chart-plot canvas') ? 'chart labels ' + (cutLabels.size ? 'CUT ' + [...cutLabels].slice(0, 4).join(' ') : 'whole') : 'no chart';
const box = (r) => Math.round(r.width) + 'x' + Math.round(r.height) + '@' + Math.round(r.left) + ',' + Math.round(r.top);
const picture = (v) => { const r = v.getBoundingClientRect(); const shape = v.videoWidth > 0 ? v.videoWidth / v.videoHeight : 16 / 9;
  const w = Math.min(r.width, r.height * shape); const h = w / shape; const [x = '50%', y = '50%'] = getComputedStyle(v).objectPosition.split(' ');
  const at = (p, room) => p.endsWith('%') ? parseFloat(p) / 100 * room : parseFloat(p); const left = r.left + at(x, r.width - w), top = r.top + at(y, r.height - h);
  return { left, top, right: left + w, bottom: top + h, width: w, height: h }; };
const inside = (r, p) => r.left >= p.left - 1 && r.right <= p.right + 1 && r.top >= p.top - 1 && r.bottom <= p.bottom + 1;
const overlay = (holder) => { const v = holder && holder.querySelector('video'); if (!v) return 'no video'; const p = picture(v);
  const parts = [...holder.querySelectorAll('.onboard-box, .onboard-gauges')].map((e) => e.className.split(' ')[0].slice(8) + (inside(e.getBoundingClientRect(), p) ? ' on' : ' OFF') + ' the picture');
  return 'picture ' + box(p) + (parts.length ? ', ' + parts.join(', ') : ', no overlay part'); };
const underControls = () => [...document.querySelectorAll('svg[aria-label=\"Track from GPS\"]')].map((svg) => { const holder = svg.closest('.lap-map-drawing');
  const boxes = [...holder.querySelectorAll(':scope > .map-badge, :scope > .map-adjust-controls, :scope > .map-controls-toggle')].map((c) => c.getBoundingClientRect()).filter((r) => r.width > 0);
  const m = svg.getScreenCTM(); let n = 0, under = 0; for (const path of svg.querySelectorAll('path.lap-map-trace')) { const v = (path.getAttribute('d') || '').match(/-?[0-9.]+/g) || [];
    for (let i = 0; i + 1 < v.length; i += 2) { const q = new DOMPoint(+v[i], +v[i + 1]).matrixTransform(m); n++; if (boxes.some((r) => q.x >= r.left - 10 && q.x <= r.right + 10 && q.y >= r.top - 10 && q.y <= r.bottom + 10)) under++; } }
  return 'drawing ' + box(svg.getBoundingClientRect()) + ' with ' + under + ' of ' + n + ' points under its controls'; }).join('; ') || 'no drawing';
const pageScroll = () => { const p = document.querySelector('.page'); return 'page scrolls ' + (p.scrollHeight - p.clientHeight) + ' px'; };
const title = () => { const t = document.querySelector('.chrome-title-text'); return t ? 'title ' + (t.scrollWidth > t.clientWidth + 1 ? 'CUT ' + t.scrollWidth + ' in ' + t.clientWidth : 'whole') : 'no title'; };"
fit_lap() {  # <view>
  printf '%s' "$spans $measures location.hash = '#/sessions/$ana/laps/${ana_laps%%,*}?view=$1'; await until(() => document.querySelector('.replay-transport'), 30000); await wait(2500);
  const map = document.querySelector('.lap-screen .lap-map-drawing, .lap-screen .lap-service-map');
  return (await size()) + ' $1 Play ' + span(named('.replay-transport button', /^(Play|Reproducir)$/)) + ', ' + pageScroll() + ', ' + overlay(document.querySelector('.lap-screen .replay-video-panel')) +
    ', map ' + (map ? box(map.getBoundingClientRect()) : 'collapsed or none') + ', ' + underControls() + ', ' + charts() + ', ' + title();"
}
fit_two_lap="$spans $measures $two_lap_open await wait(2500);
const pictures = [...document.querySelectorAll('.two-lap-row video')].map((v) => { const r = v.getBoundingClientRect(); const shape = v.videoWidth > 0 ? v.videoWidth / v.videoHeight : 16 / 9;
  const w = Math.min(r.width, r.height * shape); return Math.round(w) + 'x' + Math.round(w / shape); }).join(' and ');
const pair = document.querySelector('.pair-map'); const reset = named('.pair-map-panel .rotation-panel button', /^(Reset to track|Ajustar al circuito)$/);
// The button as the driver reaches it: its own scroll box in the map's panel scrolled to it, the page left as it is.
const reached = () => { if (!reset) return 'none'; for (let el = reset.parentElement; el && !el.matches('.pair-map-panel'); el = el.parentElement) { const s = getComputedStyle(el);
  if (/auto|scroll/.test(s.overflowY) && el.scrollHeight > el.clientHeight + 1) { const r = reset.getBoundingClientRect(), b = el.getBoundingClientRect(); el.scrollTop += r.bottom > b.bottom ? r.bottom - b.bottom : r.top < b.top ? r.top - b.top : 0; break; } }
  const r = reset.getBoundingClientRect(); const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  return span(reset) + (r.top >= 0 && r.bottom <= innerHeight && hit && reset.contains(hit) ? ' whole' : ' NOT WHOLE'); };
// Each row's head: what of it runs past the row's side (the lap's name alone gives way, cut short with its tooltip).
const heads = () => [...document.querySelectorAll('.two-lap-row-header')].map((h) => { const edge = h.closest('.two-lap-row').getBoundingClientRect().right;
  const out = [...h.children].filter((c) => c.getBoundingClientRect().right > edge + 1 || (c.tagName !== 'STRONG' && c.scrollWidth > c.clientWidth + 1));
  return out.length ? 'CUT ' + out.map((c) => c.textContent.trim() + ' by ' + Math.round(Math.max(c.getBoundingClientRect().right - edge, c.scrollWidth - c.clientWidth))).join(', ') : 'whole'; }).join(' and ');
return (await size()) + ' workspace Play ' + span(named('.two-lap-transport button', /^(Play|Reproducir)$/)) + ', bar ' + span(document.querySelector('.two-lap-bar')) + ', pictures ' + pictures + ', row heads ' + heads() +
  ', pair map ' + (pair ? box(pair.getBoundingClientRect()) : 'none') + ', Reset to track ' + span(reset) + ', scrolled to ' + reached() + ' in a panel ' + span(document.querySelector('.pair-map-panel')) + ' of ' + innerHeight + ', ' + underControls() + ', ' + pageScroll() + ', ' + title();"
# The session page with the Laps and Assistant columns open: how wide the page is, which
# columns it shows beside it or over it, and whether anything in it scrolls sideways.
fit_session_columns="$spans localStorage.setItem('velmora.rightArea.open.session', JSON.stringify(['laps', 'assistant']));
location.hash = '#/sessions/$ana'; await until(() => document.querySelector('.session-tiles .sector-grid'), 30000); await wait(2500);
const page = document.querySelector('.page'); const grid = document.querySelector('.sector-grid-wrap');
const columns = [...document.querySelectorAll('.right-column')].map((c) => c.querySelector('.right-panel-title').textContent + (c.classList.contains('right-column-over') ? ' over' : '')).join(', ');
localStorage.removeItem('velmora.rightArea.open.session');
return (await size()) + ' page ' + page.clientWidth + ' px, sideways ' + (page.scrollWidth - page.clientWidth) + ', sector grid sideways ' + (grid.scrollWidth - grid.clientWidth) + ', columns ' + columns;"
# The import screen with the camera card read again (dropped on the window, as the shell hands a
# drop to the page): its recording is in the library, with "Import anyway" and "Replace".
fit_import="$spans location.hash = '#/import-video'; await until(() => document.querySelector('.video-drop button'), 30000); await wait(800);
shell.__event('file-drop', { paths: $videos }); await until(() => document.querySelector('tr[data-recording] .row-actions button'), 30000); await wait(1500);
const page = document.querySelector('.page'); const row = document.querySelector('tr[data-recording]'); row.scrollIntoView({ block: 'start' }); await wait(400);
const buttons = [...row.querySelectorAll('.row-actions button')].map((b) => b.textContent + ' x ' + Math.round(b.getBoundingClientRect().left) + '-' + Math.round(b.getBoundingClientRect().right)).join(', ');
return (await size()) + ' page sideways ' + (page.scrollWidth - page.clientWidth) + ', ' + buttons;"
fit_align="$spans $measures location.hash = '#/recordings/$recording/align?session=$ana'; await until(() => document.querySelector('.align-trim input'), 30000); await wait(2500);
const marks = [...document.querySelectorAll('.align-trim input[type=range]')];
return (await size()) + ' align start mark ' + span(marks[0]) + ', end mark ' + span(marks[1]) + ', position ' + span(marks[2]) +
  ', correct line ' + span(named('.align-map button', /^(Correct start|Corregir la l)/)) + ', ' + title() + ', ' + underControls();"
# The import screen given the card's chapters and the cut recording, as a drop on the window.
details_import="location.hash = '#/import-video?session=$ana'; await until(() => document.querySelector('[data-testid=video-drop] button'), 30000); await wait(1500);
shell.__event('file-drop', { paths: ['${cut:-}', ...${videos:-[]}] });
await until(() => document.querySelector('tr[data-recording]') && document.querySelector('main').innerText.includes('GX010077'), 30000); await wait(1500);
return [...document.querySelectorAll('main p')].map((p) => p.innerText).filter((t) => /GX010077|GB|MB/.test(t)).join(' | ') + ' | sizes ' + [...document.querySelectorAll('tr[data-recording] td.num')].map((c) => c.innerText).join(' ');"
# The video folder panel while a move of 36 MB runs, as its progress event tells.
details_move="location.hash = '#/library'; await until(() => document.querySelector('#library-video-title'), 30000); await wait(1500);
shell.__event('video-move-progress', { phase: 'copying', bytes_done: 12000000, bytes_total: 36000000, check_done: 0, check_total: 0 });
await until(() => document.querySelector('.move-progress'), 10000); document.querySelector('.move-progress').scrollIntoView({ block: 'center' });
await wait(800); return document.querySelector('.move-progress').innerText.replace(/\\s+/g, ' ');"
# The session's anomaly alert: the cloud's answer stood in for in the page, the rest its own.
details_anomaly="const real = window.fetch.bind(window);
window.fetch = (url, init) => /\\/sessions\\/[^/]+\\/anomalies/.test(String(url)) ? Promise.resolve(new Response(JSON.stringify({ alerts: [{ id: 'a1', alert_level: 'watch', title: 'Water temperature', description: 'The water temperature rose lap after lap.', confidence: 0.9, category: 'cooling' }] }), { status: 200, headers: { 'Content-Type': 'application/json' } })) : real(url, init);
location.hash = '#/sessions/$ana'; await until(() => document.querySelector('.session-tiles'), 30000); await wait(1500);
// The kart health panel, with the anomalies under it, from the AI menu of the window's bar.
if (!document.querySelector('.analysis-stack')) { document.querySelector('.chrome-right button.chrome-button-text').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerType: 'mouse' }));
  const items = () => [...document.querySelectorAll('[role=menuitem], [role=menuitemcheckbox]')]; await until(() => items().length >= 3, 5000); items()[2].click(); }
await until(() => document.querySelector('.alert-row'), 30000); await wait(1500);
document.querySelector('.alert-row').scrollIntoView({ block: 'center' }); await wait(800); return document.querySelector('.alert-row').innerText.replace(/\\s+/g, ' ');"
# The correction guide: its map's trace and the sentence on the references to choose.
details_guide="location.hash = '#/recordings/$recording/align?session=$ana&correction=true'; await until(() => document.querySelector('.correction-guide'), 30000);
await until(() => document.querySelector('.correction-trace'), 30000); await wait(4000);
const trace = document.querySelector('.correction-trace'); trace.scrollIntoView({ block: 'center' }); await wait(800);
return 'trace ' + getComputedStyle(trace).stroke + ' | ' + document.querySelector('.correction-guide').innerText.replace(/\\s+/g, ' ').slice(0, 600);"
details_two_lap="$two_lap_open await wait(2500); const bar = document.querySelector('.two-lap-bar'); return 'bar ' + bar.innerText.replace(/\\s+/g, ' ') + ' | smooth switches ' + document.querySelectorAll('.two-lap-smooth, .full-session-smooth').length;"
for code in en es; do
  language $code
  shots=" ${SHOTS:-} "
  if [[ " ${shots//,/ } " == *" fit "* && -n ${ana:-} ]]; then
    for size in 1280x800 1024x700; do
      # The program's storage is kept from shot to shot: the docked views say so first.
      for view in analysis split theater; do shot "fit-lap-$view-$size-$code" "localStorage.removeItem('velmora.replayVideo.lap-inline');
        localStorage.removeItem('velmora.mapDock.lap-desktop.map'); $(fit_lap $view)" "$size"; done
      shot "fit-lap-floating-$size-$code" "localStorage.setItem('velmora.replayVideo.lap-inline', JSON.stringify({ mode: 'float', visible: true, flip: false, x: -1, y: -1, w: 320, split: 0.42 }));
        localStorage.setItem('velmora.mapDock.lap-desktop.map', JSON.stringify({ visible: true, floating: true })); $(fit_lap analysis)" "$size"
      shot "fit-two-lap-$size-$code" "localStorage.setItem('velmora.twoDriver.mapPlacement', 'docked'); $fit_two_lap" "$size"
      shot "fit-two-lap-floating-$size-$code" "localStorage.setItem('velmora.twoDriver.mapPlacement', 'floating'); $fit_two_lap" "$size"
      shot "fit-sessions-$size-$code" "$spans $measures location.hash = '#/sessions'; await until(() => document.querySelector('[data-session-id]'), 30000); await wait(2500);
        return (await size()) + ' sessions, ' + title() + ', cut names ' + [...document.querySelectorAll('.cell-driver')].filter((e) => e.scrollWidth > e.clientWidth + 1).length;" "$size"
      shot "fit-align-$size-$code" "$fit_align" "$size"
      shot "fit-session-$size-$code" "$(visit "#/sessions/$ana" '.session-tiles')" "$size"
      shot "fit-session-columns-$size-$code" "$fit_session_columns" "$size"
      shot "fit-import-$size-$code" "$fit_import" "$size"
      shot "fit-library-$size-$code" "$(visit '#/library' '.recordings-table' '.recordings-table')" "$size"
      shot "fit-new-driver-$size-$code" "location.hash = '#/drivers'; await until(() => document.querySelector('.people-header button:last-child'), 30000);
        await wait(800); document.querySelector('.people-header button:last-child').click(); await until(() => document.querySelector('.people-dialog'), 10000);
        await wait(800); return 'new driver';" "$size"
    done
  fi
  if [[ " ${shots//,/ } " == *" details "* && -n ${ana:-} ]]; then
    for size in 1280x800 1024x700; do
      for what in import move anomaly guide two_lap; do
        script=details_$what
        shot "details-${what//_/-}-$size-$code" "${!script}" "$size"
      done
    done
  fi
  if [[ " ${shots//,/ } " == *" frames "* && -n ${ana:-} ]]; then
    shot "frames-$code" "$frames"
  fi
  if wants cloud && [[ -n ${cloud_base:-} ]]; then
    shot "cloud-signed-out-$code" "$cloud_out"
    shot "cloud-$code" "$cloud_in"
    shot "cloud-conflicts-$code" "$(cloud_low '.cloud-conflicts')"
    shot "cloud-sessions-$code" "$(cloud_low '.cloud-sessions')"
  fi
  if wants assistant && [[ -n ${cloud_base:-} ]]; then
    shot "assistant-$code" "$assistant"
  fi
  if wants devices; then
    shot "devices-searching-$code" "$searching"
    shot "devices-$code" "$devices"
    shot "settings-$code" "$settings"
    shot "settings-end-$code" "$settings_low"
  fi
  [[ -n ${ana:-} ]] && wants library || continue
  shot "sessions-$code" "$(visit '#/sessions' '.sessions-table tbody tr')"
  shot "compare-landing-$code" "$(visit '#/compare' 'main')"
  shot "compare-$code" "$(visit "#/compare?track_id=$track&laps=$mixed_laps" '.frame canvas, .frame svg')"
  shot "two-lap-$code" "$two_lap"
  shot "drivers-$code" "$(visit '#/drivers' 'main')"
  shot "kart-profiles-$code" "$(visit '#/kart-profiles' 'main')"
  shot "session-video-$code" "$(visit "#/sessions/$ana" 'section.session-video-area' 'section.session-video-area')"
  shot "library-recordings-$code" "$(visit '#/library' '.recordings-table' '.recordings-table')"
  shot "video-import-$code" "$(visit "#/import-video?session=$ana" 'main')"
  shot "align-$code" "$(visit "#/recordings/$recording/align?session=$ana" 'main')"
  shot "align-adjust-$code" "$align_adjust"
  shot "replay-$code" "$(visit "#/sessions/$ana/replay" 'main')"
done
INNER
chmod +x "$out/inner.sh"
# A display number of its own: other virtual displays on the machine start their search at 99.
xvfb-run -a -n $((200 + RANDOM % 600)) -e "$out/xvfb.log" -s "-screen 0 1600x1000x24" dbus-run-session -- "$out/inner.sh" "$program" "$probe" "$out"
