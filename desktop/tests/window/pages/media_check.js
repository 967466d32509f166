// Plays each clip of /clips.json from the program's loopback video port and seeks, draws a
// frame of each on a canvas (the port's CORS answer must keep it readable), shows a picture from
// the media scheme, reads the local API through the api scheme, and posts what it saw to
// /__report.
const waitFor = (element, event, test, ms) =>
  new Promise((resolve, reject) => {
    const done = (f) => { clearTimeout(timer); element.removeEventListener(event, check); element.removeEventListener("error", failed); f(); };
    const check = () => { if (test()) done(resolve); };
    const failed = () => done(() => reject(new Error("media error " + (element.error ? element.error.code : "?"))));
    const timer = setTimeout(() => done(() => reject(new Error("timed out waiting for " + event))), ms);
    element.addEventListener(event, check);
    element.addEventListener("error", failed);
    check();
  });

const message = (e) => String(e && e.message ? e.message : e);

// What the element says of itself when play it was asked for holds: its states, its buffered
// ranges and the media events it sent.
const WATCHED = ["play", "playing", "pause", "waiting", "seeking", "seeked", "stalled", "suspend", "canplay", "emptied", "error"];
function watchEvents(video) {
  const events = [];
  const from = performance.now();
  for (const name of WATCHED) video.addEventListener(name, () => { if (events.length < 40) events.push(name + "@" + Math.round(performance.now() - from)); });
  return events;
}
function facts(video, events) {
  const buffered = [];
  for (let i = 0; i < video.buffered.length; i++) buffered.push(video.buffered.start(i).toFixed(2) + "-" + video.buffered.end(i).toFixed(2));
  return "readyState=" + video.readyState + " networkState=" + video.networkState + " paused=" + video.paused + " seeking=" + video.seeking +
    " currentTime=" + video.currentTime.toFixed(3) + " buffered=" + (buffered.join(",") || "none") + " events=" + events.join(",");
}

// Waits for the element's time to pass `at` while it plays. When it holds, the facts go into the
// report and the element is asked once more, as the program's player does: a seek to where it
// stands and play. A hold the second ask ends is reported, not failed; one it does not end fails.
async function playedPast(video, at, events, result, what) {
  try {
    await waitFor(video, "timeupdate", () => video.currentTime >= at, 10000);
  } catch (e) {
    const held = { what, facts: facts(video, events) };
    (result.held ||= []).push(held);
    video.currentTime = video.currentTime;
    video.play().catch(() => {});
    await waitFor(video, "timeupdate", () => video.currentTime >= at, 10000);
    held.startedOnSecondAsk = true;
  }
}

// The media URL of a file path as the back end writes it: each path segment percent-encoded.
const mediaUrl = (path) =>
  "media://localhost/" + path.split("/").filter((p) => p !== "").map(encodeURIComponent).join("/");

function figure(name, element) {
  const box = document.createElement("figure");
  const caption = document.createElement("figcaption");
  caption.textContent = name;
  box.append(element, caption);
  document.getElementById("clips").append(box);
  return caption;
}

// The page's video base as the shell wrote it: "http://127.0.0.1:<port>/<token>/".
const videoBase = () => document.querySelector('meta[name="velmora-video-base"]').content;

// A clip's URL on the video port: its media URL's path after the base. Only the path goes into
// the report, never the token.
const portUrl = (path) => videoBase() + mediaUrl(path).slice("media://localhost/".length);

// A clip must play, seek, play on and give a readable frame.
async function playAndSeek(clip) {
  const result = { name: clip.name, url: mediaUrl(clip.path), base: videoBase() !== "" ? "present" : "missing" };
  const video = document.createElement("video");
  video.muted = true;
  video.preload = "auto";
  video.crossOrigin = "anonymous";
  const caption = figure(clip.name, video);
  const events = watchEvents(video);
  try {
    video.src = portUrl(clip.path);
    await waitFor(video, "loadedmetadata", () => video.readyState >= 1, 20000);
    result.duration = video.duration;
    result.width = video.videoWidth;
    // Not awaited: after a seek this web view may never settle play()'s promise.
    video.play().catch((e) => { result.playRejected = message(e); });
    await playedPast(video, 0.5, events, result, "first play");
    result.played = video.currentTime;
    // Well past what the first answers held, then on from there.
    const target = Math.round(video.duration * 0.7 * 10) / 10;
    result.seekTarget = target;
    video.currentTime = target;
    await waitFor(video, "seeked", () => !video.seeking && Math.abs(video.currentTime - target) < 0.5, 20000);
    result.afterSeek = video.currentTime;
    await playedPast(video, target + 0.3, events, result, "play on after the seek");
    result.playedOn = video.currentTime;
    video.pause();
    const canvas = document.createElement("canvas");
    canvas.width = 64;
    canvas.height = 36;
    canvas.getContext("2d").drawImage(video, 0, 0, 64, 36);
    result.frameBytes = canvas.toDataURL("image/jpeg", 0.8).length;
    result.passed = result.width > 0 && result.frameBytes > 100 && result.playedOn >= target + 0.3;
  } catch (e) {
    result.error = message(e);
    result.facts = facts(video, events);
    result.mediaError = video.error ? video.error.code : null;
    result.passed = false;
  }
  caption.textContent = clip.name + ": " + (result.playedOn ? "played and seeked" : result.error);
  return result;
}

async function showPicture(picture) {
  const result = { name: picture.name, url: mediaUrl(picture.path) };
  const img = new Image();
  figure(picture.name, img);
  try {
    img.src = result.url;
    await img.decode();
    result.width = img.naturalWidth;
    result.height = img.naturalHeight;
    result.passed = img.naturalWidth === picture.width && img.naturalHeight === picture.height;
  } catch (e) {
    result.error = message(e);
    result.passed = false;
  }
  return result;
}

async function askApi(method, path, status, error) {
  const result = { name: method + " " + path };
  try {
    const init = { method };
    if (method === "POST") {
      init.headers = { "Content-Type": "application/json" };
      init.body = "{}";
    }
    const response = await fetch("api://localhost" + path, init);
    result.status = response.status;
    result.contentType = response.headers.get("Content-Type");
    result.body = await response.json();
    const expected = typeof error === "function" ? error(result.body) : result.body.error === error;
    result.passed = response.status === status && result.contentType === "application/json" && expected;
  } catch (e) {
    result.error = message(e);
    result.passed = false;
  }
  return result;
}

// The pictures the program's own player and capture take of the numbered clips.
async function numberedFrames(clips) {
  const { framesCheck } = await import("/frames_check.js");
  const box = document.createElement("div");
  document.getElementById("clips").append(box);
  return framesCheck(clips.map((c) => ({ ...c, url: mediaUrl(c.path) })), box);
}

async function run() {
  const checks = [];
  try {
    const media = await (await fetch("/clips.json")).json();
    for (const clip of media.clips) checks.push(await playAndSeek(clip));
    for (const result of await numberedFrames(media.numbered || [])) checks.push(result);
    for (const picture of media.pictures) checks.push(await showPicture(picture));
    checks.push(await askApi("GET", "/api/v1/sessions", 200, (body) => Array.isArray(body.sessions)));
    checks.push(await askApi("GET", "/api/v1/trash", 404, "Not available on this computer"));
    checks.push(await askApi("POST", "/api/v1/sessions/abc/notes", 501, "Editing is not available on this computer yet."));
  } catch (e) {
    checks.push({ name: "set-up", error: message(e), passed: false });
  }
  const report = { passed: checks.length > 0 && checks.every((c) => c.passed), checks };
  document.getElementById("report").textContent = JSON.stringify(report, null, 1);
  await fetch("/__report", { method: "POST", body: JSON.stringify(report) });
}

run();
