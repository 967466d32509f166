#!/usr/bin/env bash
# Starts the window-test build of the program under a virtual display over a library seeded by
# the test server, whose video's two chapters (60 s and 30 s) are replaced by clips whose every
# frame carries its number: H.264 Main with the index at the front, then Baseline, each a window
# run of its own. A script in the program's own page drives its screens. On the align screen it
# stands on 0:02.1 (frame 63) and syncs the start of a lap whose crossing pictures lie in both
# chapters: once they are cut the video stands on frame 63 again. It plays and pauses there three
# times, and on the lap page three times; then it opens the lap page with its video floating,
# reads the picture on opening and after Play and Pause.
# After each step the frame the window shows (read from the window's own pixels, black when no
# picture; a black one read again for up to 8 s, and how long it was black told) must be the
# frame ffmpeg extracts at the time the player reports. One line per check; beside a failed one,
# what the page warned of (the player's lines among them).
# Without xvfb-run, dbus-run-session, ffmpeg, curl, jq, python3 or the built front end the test
# is skipped (status 77).
#   window_video_position_test.sh <velmora_window_test binary> <velmora_test_server binary>
#                                 <front end folder (dist)> <work folder>
# VIDEO_POSITION_CASES (align, lap, float) and VIDEO_POSITION_CODECS (main, baseline) narrow it down.
set -euo pipefail
program=$(realpath "$1")
server=$(realpath "$2")
dist=${3:+$(realpath -m "$3")}
work=$(realpath -m "$4")
pages_src=$(cd "$(dirname "$0")/position_pages" && pwd)
for tool in xvfb-run dbus-run-session ffmpeg curl jq python3; do
  command -v $tool >/dev/null || { echo "video position: skipped: $tool is missing"; exit 77; }
done
[[ -n $dist && -f $dist/index.html ]] || { echo "video position: skipped: the built front end ${dist:-(none: the build embeds a placeholder page)} is missing"; exit 77; }
rm -rf "$work"
mkdir -p "$work/lib" "$work/pages"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
fail() { echo "video position: $*"; exit 1; }

# The library: the test server's logger files and camera card, imported, the video aligned so
# that lap 2's start lies 30 s before its place in the session.
lib=$work/lib
mkfifo "$work/server.in"
"$server" --logger-files --track --video-files --data-dir "$lib" <"$work/server.in" >"$work/server.log" 2>&1 &
server_pid=$!
exec 3>"$work/server.in"
deadline=$((SECONDS + 120))
until grep -q '^velmora test server: http' "$work/server.log"; do
  kill -0 $server_pid 2>/dev/null || { cat "$work/server.log"; fail "the test server ended"; }
  (( SECONDS < deadline )) || fail "the test server did not start within 120 s"
  sleep 0.2
done
url=$(sed -n 's/^velmora test server: //p' "$work/server.log" | head -1)
origin=${url%%/?token=*}
token=${url##*token=}
call() { curl -sf -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d "$2" "$origin/ipc/$1"; }
api() { curl -sf -H "X-Velmora-Token: $token" "$origin/api/v1$1"; }
files=$(sed -n 's/^velmora test server file: //p' "$work/server.log" | jq -R . | jq -sc .)
videos=$(sed -n 's/^velmora test server video: //p' "$work/server.log" | jq -R . | jq -sc .)
ana=$(call import_paths "{\"files\": $files, \"driverName\": null}" | jq -r '.[0].session_id')
key=$(call plan_video_import "{\"pathsIn\": $videos}" | jq -r '.recordings[0].key')
recording=$(call import_video "{\"pathsIn\": $videos, \"driverName\": null, \"links\": {\"$key\": [\"$ana\"]}}" |
  jq -r '[.[] | .recording_id | select(. != null)][0]')
start=$(api "/sessions/$ana/gps-track?v=2" | jq '[.points[] | select(.lap_number == 2) | .elapsed_s] | min')
call set_alignment "{\"recordingId\": \"$recording\", \"sessionId\": \"$ana\", \"anchors\": [{\"elapsed_s\": $start, \"video_s\": $(jq -n "$start - 30")}], \"method\": \"manual\", \"reliability\": null}" >/dev/null
call confirm_alignment "{\"recordingId\": \"$recording\", \"sessionId\": \"$ana\"}" >/dev/null
lap=$(api "/sessions/$ana" | jq -r '[.laps[] | select(.lap_number == 2) | .id][0]')
chapters=$(api "/sessions/$ana/video" | jq -r '.local_chapters[] | "\(.duration_s) \(.url)"')
exec 3>&-
wait $server_pid || true
[[ -n $ana && -n $recording && -n $lap && -n $chapters ]] || fail "the library was not seeded: $(tail -5 "$work/server.log")"

# Each chapter becomes a clip of its length whose frames carry their numbers: ten bars, bar b
# white when bit b of the number is set, over a grey strip (drawn small, scaled up). Each codec
# is a pass of its own over a fresh copy of the seeded library (a sync moves its alignment).
cp -a "$lib" "$work/seeded"
numbered_chapters() {
  local seconds chapter_url file
  while read -r seconds chapter_url; do
    file=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(sys.argv[1].removeprefix("media://localhost")))' "$chapter_url")
    [[ -f $file ]] || fail "no chapter file $file"
    ffmpeg -nostdin -y -loglevel error -f lavfi -i "color=c=black:s=80x45:r=30:d=$seconds" \
      -vf "geq=lum='if(gte(Y,39),128,16+219*mod(floor(N/pow(2,floor(X/8))),2))':cb=128:cr=128,scale=640:360:flags=neighbor,noise=alls=12:allf=t" \
      -pix_fmt yuv420p -c:v libx264 -preset veryfast "$@" -b:v 2M -f mp4 "$file" &
    chapter_dir=$(dirname "$file")
  done <<<"$chapters"
  wait
}
# The frames ffmpeg decodes from a chapter, once: each frame's start time and the number its bars
# carry, one line each in display order.
chapter_frames() {
  ffmpeg -nostdin -hide_banner -loglevel info -i "$1" -vf "crop=640:2:0:134,showinfo" -fps_mode passthrough \
    -pix_fmt gray -f rawvideo - 2>"$1.showinfo" |
    od -An -v -tu1 -w640 | awk 'NR % 2 == 1 { n = 0; for (b = 0; b < 10; b++) if ($(b * 64 + 33) > 128) n += 2 ^ b; print n }' >"$1.numbers"
  # The start times exactly, in the stream's time base (pts_time is rounded).
  local base
  base=$(grep -m 1 -o 'config in time_base: [0-9]*/[0-9]*' "$1.showinfo" | sed 's/.*: //')
  paste -d ' ' <(grep -o ' pts: *[-0-9]*' "$1.showinfo" | awk -v b="$base" '{ split(b, q, "/"); printf "%.9f\n", $2 * q[1] / q[2] }') \
    "$1.numbers" >"$1.frames"
}
# The number of the frame ffmpeg extracts at a time of a chapter: the last frame that starts at
# or before it.
ffmpeg_number() {
  [[ -s "$1.frames" ]] || chapter_frames "$1"
  awk -v t="$2" '$1 <= t + 0 { last = $2 } END { print last }' "$1.frames"
}

mkdir -p "$work/pages"
cp -r "$dist"/. "$work/pages/"
cp "$pages_src/position_check.js" "$work/pages/"
sed -i 's#</head>#<script type="module" src="/position_check.js"></script></head>#' "$work/pages/index.html"
printf '{"ana":"%s","recording":"%s","lap":"%s","cases":"%s"}\n' "$ana" "$recording" "$lap" \
  "${VIDEO_POSITION_CASES:-align,lap,float}" >"$work/pages/position.json"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
program=$1
work=$2
codec=$3
export HOME=$work/lib/home XDG_DATA_HOME=$work/lib/data XDG_CONFIG_HOME=$work/lib/config XDG_CACHE_HOME=$work/lib/cache
VELMORA_WINDOW_TEST_PAGES="$work/pages" "$program" >"$work/app-$codec.log" 2>"$work/app-$codec.err" &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT
# Every wait in the page is bounded; this one ends it all on a loaded machine.
deadline=$((SECONDS + 240))
until grep -q 'window test report' "$work/app-$codec.log"; do
  kill -0 $app 2>/dev/null || { echo "the program ended before the page reported" >&2; exit 1; }
  (( SECONDS < deadline )) || { echo "the page did not report within 240 s" >&2; exit 1; }
  sleep 0.2
done
INNER
chmod +x "$work/inner.sh"
failed=0
# H.264 Main with the index at the front, and Baseline (what a fast encoder writes).
for codec in ${VIDEO_POSITION_CODECS:-main baseline}; do
  case $codec in
    main) options=(-profile:v main -movflags +faststart) ;;
    baseline) options=(-profile:v baseline) ;;
    *) fail "unknown codec $codec" ;;
  esac
  rm -rf "$lib"
  cp -a "$work/seeded" "$lib"
  numbered_chapters "${options[@]}"
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$work/inner.sh" "$program" "$work" "$codec" 2>"$work/session-$codec.err" ||
    { tail -20 "$work/session-$codec.err" "$work/app-$codec.err"; fail "$codec: the window run failed"; }

  report=$(grep -o 'window test report report=.*' "$work/app-$codec.log" | head -1)
  codec_failed=0
  report=${report#window test report report=}
  while IFS=$'\t' read -r kind what file t shown black_ms; do
    want=$(ffmpeg_number "$chapter_dir/$file" "$t")
    verdict=ok
    [[ $shown == "$want" ]] || verdict=FAILED
    # After the crossing pictures the video stands where the driver left it: frame 63 of chapter 1.
    if [[ $kind == sync && $want != 63 ]]; then verdict="FAILED (the driver stood on frame 63)"; fi
    late=""
    (( black_ms == 0 )) || late=" (black for the first $((black_ms / 1000)).$((black_ms % 1000 / 100)) s)"
    echo "video position: $codec, $kind, $what: $file at $t s, the window shows frame $shown$late, ffmpeg extracts frame $want: $verdict"
    [[ $verdict == ok ]] || codec_failed=1
  done < <(printf '%s' "$report" | jq -r '.out[] | [.case, .what + " (read at " + .at + " s)", .file, .t, (.shown // "black"), .blackMs] | @tsv')
  error=$(printf '%s' "$report" | jq -r '.error // empty')
  [[ -z $error ]] || { echo "video position: $codec: the page stopped: $error"; codec_failed=1; }
  [[ -n $(printf '%s' "$report" | jq -r '.out[]?') ]] || { echo "video position: $codec: the page checked nothing"; codec_failed=1; }
  # What the page warned of, beside a failed check.
  if (( codec_failed )); then
    failed=1
    printf '%s' "$report" | jq -r --arg c "$codec" '.warnings[]? | "video position: \($c): the page warned at \(.)"'
  fi
done
(( failed == 0 )) || fail "failed (the program's logs: $work/app-*.log)"
echo "video position: passed"
