#!/usr/bin/env bash
# Starts the window-test build of the program under a virtual display with a test page that
# plays a generated MP4 and a real camera file from the loopback video port and seeks in both,
# shows a generated picture from the media scheme and reads the local API over the api scheme;
# takes crossing pictures and steps frames with the program's own player in clips whose frames
# carry their numbers, and pauses it after play again and again as the lap page does, reading each
# paused picture and how long each play took to start; prints what the element said of itself
# when the web view held a play (a hold that a second ask ends is shown, not failed); checks the
# page's report, asks the port itself for a range, a HEAD and a set of requests it
# must refuse (wrong token, wrong Host, a path outside the roots, a NUL, a POST), and takes a
# screenshot.
# The camera file comes from the folder of real test files (VELMORA_FIXTURES_DIR when set, else
# the folder the build names). Without that folder the test is skipped with status 77; with
# CI=true its absence fails the test.
#   window_media_test.sh <velmora_window_test binary> <pages folder> <work folder> <real files folder>
set -euo pipefail
program=$1
pages=$2
work=$3
fixtures=${VELMORA_FIXTURES_DIR:-$4}
camera=$fixtures/gopro/karma.mp4
if [[ ! -d $fixtures ]]; then
  if [[ ${CI:-} == true ]]; then
    echo "window: CI=true, but the folder of the real test files $fixtures is missing"
    exit 1
  fi
  echo "window: skipped: the folder of the real test files $fixtures is missing (set VELMORA_FIXTURES_DIR to it; see README.md)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/home" "$work/pages" "$work/media files"
export HOME=$work/home
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS

[[ -r $camera ]] || { echo "window: the camera file $camera is missing"; exit 1; }
camera=$(realpath "$camera")
# Names with a space and a non-ASCII letter, so the URL's encoding is exercised too.
clip="$work/media files/lap é 1.mp4"
picture="$work/media files/frame é.png"
ffmpeg -loglevel error -f lavfi -i testsrc=duration=3:size=320x240:rate=25 -pix_fmt yuv420p "$clip"
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240 -frames:v 1 "$picture"
# What cameras and phones record: H.264 in its Baseline (what a fast encoder writes), Main and
# High profiles and H.265 Main, each with AAC sound and its index at the end, as cameras write
# them. The Baseline clip is larger than the media scheme's 8 MiB answers, as every camera
# file is: the port must send it whole.
camera_clip() {
  local name=$1 rate=$2; shift 2
  ffmpeg -loglevel error -f lavfi -i "testsrc2=duration=6:size=640x360:rate=30,noise=alls=40:allf=t" \
    -f lavfi -i sine=duration=6 -pix_fmt yuv420p -b:v "$rate" -maxrate "$rate" -bufsize 4M "$@" -c:a aac -shortest \
    "$work/media files/$name.mp4"
}
camera_clip h264-baseline 14M -c:v libx264 -preset ultrafast
size=$(stat -c %s "$work/media files/h264-baseline.mp4")
(( size > 8388608 )) || { echo "window: the Baseline clip holds only $size bytes"; exit 1; }
camera_clip h264-main 2M -c:v libx264 -profile:v main
camera_clip h264-high 2M -c:v libx264 -profile:v high
camera_clip h265-main 2M -c:v libx265 -x265-params log-level=error -tag:v hvc1

# Clips whose every frame carries its number (ten bars, bar b white when bit b is set, over a
# grey strip), as cameras encode them: H.264 Baseline with its index at the end, H.264 High and
# H.265 Main. The page takes crossing pictures of them with the program's own player and
# capture, steps ten frames quickly and reads the paused picture, then reads the paused pictures
# after play (frames-check.ts, bundled here).
frames_rate=30
frames_length=12
# On a frame's start, inside one, and a millisecond either side of frame 211's start (7.0333 s).
frames_times=(4 9.5 1 7.033 7.034)
numbered_clip() {
  local name=$1; shift
  ffmpeg -loglevel error -f lavfi -i "color=c=black:s=640x360:r=$frames_rate:d=$frames_length" \
    -vf "geq=lum='if(gte(Y,315),128,16+219*mod(floor(N/pow(2,floor(X/64))),2))':cb=128:cr=128,noise=alls=12:allf=t" \
    -pix_fmt yuv420p "$@" "$work/media files/$name.mp4"
}
numbered_clip numbered-h264-baseline -c:v libx264 -profile:v baseline -b:v 8M
numbered_clip numbered-h264-high -c:v libx264 -profile:v high -b:v 4M
numbered_clip numbered-h265-main -c:v libx265 -x265-params log-level=error -tag:v hvc1 -b:v 4M
# The number of the frame ffmpeg extracts at a time of a clip: the last frame that starts at or
# before it, read from its bars (a row of them, two rows as the chroma needs).
ffmpeg_number() {
  ffmpeg -nostdin -loglevel error -i "$1" -vf "select='lte(t\\,$2)',crop=640:2:0:134" -pix_fmt gray -f rawvideo - |
    od -An -v -tu1 -w640 | awk 'NR % 2 == 1 { n = 0; for (b = 0; b < 10; b++) if ($(b * 64 + 33) > 128) n += 2 ^ b; last = n } END { print last }'
}
frontend=$(cd "$(dirname "$0")/../../frontend" && pwd)
[[ -x $frontend/node_modules/.bin/rolldown ]] || { echo "window: the front end's packages are missing (npm ci in $frontend)"; exit 1; }
(cd "$frontend" && node_modules/.bin/rolldown tests/window/frames-check.ts --format esm --platform browser \
  --tsconfig tsconfig.json -o "$work/frames_check.js" >/dev/null)

cp "$pages"/* "$work/pages/"
cp "$work/frames_check.js" "$work/pages/frames_check.js"
json_text() { printf '"%s"' "$(printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')"; }
clips="{\"name\":\"generated clip\",\"path\":$(json_text "$clip")},{\"name\":\"camera file\",\"path\":$(json_text "$camera")}"
for name in h264-baseline h264-main h264-high h265-main; do
  clips+=",{\"name\":\"$name\",\"path\":$(json_text "$work/media files/$name.mp4")}"
done
numbered=""
times_json=$(IFS=,; echo "${frames_times[*]}")
for name in numbered-h264-baseline numbered-h264-high numbered-h265-main; do
  numbered+="${numbered:+,}{\"name\":\"$name\",\"path\":$(json_text "$work/media files/$name.mp4"),\"duration\":$frames_length,\"frameRate\":$frames_rate,\"times\":[$times_json]}"
done
printf '{"clips":[%s],%s,"numbered":[%s]}\n' "$clips" \
  "\"pictures\":[{\"name\":\"generated picture\",\"path\":$(json_text "$picture"),\"width\":320,\"height\":240}]" \
  "$numbered" >"$work/pages/clips.json"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
program=$1
work=$2
camera=$3
fail() { echo "window: $*" >&2; echo "--- log:" >&2; cat "$work/app.log" >&2 || true; exit 1; }

VELMORA_WINDOW_TEST_VIDEO_BASE="$work/video-base.txt" VELMORA_WINDOW_TEST_PAGES="$work/pages" "$program" --allow-media-root "$work/media files" \
  --allow-media-root "$(dirname "$camera")" >"$work/app.log" 2>"$work/app.err" &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT

# A loaded machine may take minutes to show the page; the wait ends early when the program does.
deadline=$((SECONDS + 240))
until grep -q 'window test report' "$work/app.log"; do
  kill -0 $app 2>/dev/null || fail "the program ended before the page reported"
  (( SECONDS < deadline )) || break
  sleep 0.2
done
grep -q 'window test report' "$work/app.log" || fail "the page never reported"

# The port, asked directly while the program runs.
base=$(head -1 "$work/video-base.txt")
[[ $base =~ ^http://127\.0\.0\.1:([0-9]+)/([0-9a-f]{32})/$ ]] || fail "no video port base"
port=${BASH_REMATCH[1]}
clip_path='media%20files/lap%20%C3%A9%201.mp4'
clip_url="$base${work#/}/$clip_path"
clip_url=${clip_url// /%20}
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
expect() {
  local want=$1 name=$2; shift 2
  local got; got=$(code "$@")
  [[ $got == "$want" ]] || fail "port: $name answered $got, not $want"
  echo "port: $name $got" >>"$work/port.txt"
}
expect 206 "a range" -H 'Range: bytes=0-99' "$clip_url"
expect 200 "a HEAD" -I "$clip_url"
expect 403 "a wrong token" "http://127.0.0.1:$port/00000000000000000000000000000000/${clip_url#"$base"}"
expect 403 "no token" "http://127.0.0.1:$port/${clip_url#"$base"}"
expect 403 "a wrong Host" -H "Host: localhost:$port" "$clip_url"
expect 403 "a path outside the roots" "${base}etc/passwd"
expect 403 "a NUL" "${clip_url}%00.txt"
expect 405 "a POST" -X POST "$clip_url"
sleep 0.5  # let the page paint its report
window=$(xwininfo -root -tree | awk '/"Velmora"/ { print $1; exit }')
import -window "${window:-root}" "$work/screenshot.png"
INNER
chmod +x "$work/inner.sh"

xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$work/inner.sh" "$program" "$work" "$camera" \
  2>"$work/session.err" || { echo "window: failed"; tail -20 "$work/session.err"; exit 1; }

report=$(grep -o 'window test report report=.*' "$work/app.log" | head -1)
report=${report#window test report report=}
echo "window: report $report"
echo "window: screenshot $work/screenshot.png ($(identify -format '%wx%h' "$work/screenshot.png"))"
# Each picture's number against the frame ffmpeg extracts at its time: the crossing pictures, the
# paused picture after the ten steps and the paused pictures after play.
mismatch=0
while IFS=$'\t' read -r name kind t got; do
  want=$(ffmpeg_number "$work/media files/$name.mp4" "$t")
  echo "window: $name, $kind at $t s: picture shows frame $got, ffmpeg extracts frame $want"
  [[ $got == "$want" ]] || mismatch=1
done < <(printf '%s' "$report" | python3 -c '
import json, sys
for c in json.load(sys.stdin)["checks"]:
    shown = lambda x: "black" if x["got"] is None else x["got"]
    for x in c.get("crossings", []):
        print(c["name"], "crossing", x["t"], shown(x), sep="\t")
    if "steps" in c:
        print(c["name"], "after ten steps", c["steps"]["t"], shown(c["steps"]), sep="\t")
    for x in c.get("paused", []):
        print(c["name"], "paused after play", x["t"], shown(x), sep="\t")')
printf '%s' "$report" | python3 -c '
import json, sys
for c in json.load(sys.stdin)["checks"]:
    for h in c.get("held", []):
        print("window: %s: the web view held the %s (%s); asked once more it %s" % (c["name"], h["what"], h["facts"],
              "started" if h.get("startedOnSecondAsk") else "still held"))
    if "facts" in c:
        print("window: %s: %s (%s)" % (c["name"], c.get("error"), c["facts"]))
    if "steps" in c or "crossings" in c:
        print("window: %s: frame callback %s, ten steps from %s: shows %s (want %s)%s" % (c["name"], c.get("frameCallback"),
              c.get("steps", {}).get("from"), c.get("steps", {}).get("got"), c.get("steps", {}).get("want"), "; " + c["error"] if "error" in c else ""))
        for x in c.get("paused", []):
            started = "never started%s" % (": " + x["failure"] if x.get("failure") else "") if x["startMs"] is None else "started in %d ms" % x["startMs"]
            print("window: %s: play %s; paused at frame %s: shows %s" % (c["name"], started, x["want"],
                  "black" if x["got"] is None else x["got"]))
        for line in c.get("log", []):
            print("window: %s: player: %s" % (c["name"], line))'
[[ $report == '{"passed":true,'* ]] || { echo "window: the page's checks failed"; exit 1; }
(( mismatch == 0 )) || { echo "window: a picture is not the frame ffmpeg extracts at its time"; exit 1; }
sed 's/^/window: /' "$work/port.txt"
grep 'window test media answer' "$work/app.log" | sed 's/^.*window test media answer /window: media answered /'
echo "window: passed"
