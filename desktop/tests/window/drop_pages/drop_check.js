// Listens for the shell's drop events, as the library and the video import screens do, and
// posts what it heard to /__report once files were dropped: the events in their order, each
// drop with its paths.
const events = [];
const shell = window.__VELMORA__;
const show = () => { document.getElementById("report").textContent = JSON.stringify(events, null, 1); };
const report = () => fetch("/__report", { method: "POST", body: JSON.stringify({ events }) });

shell.listen("file-drop-enter", () => { events.push({ event: "file-drop-enter" }); show(); });
shell.listen("file-drop-leave", () => { events.push({ event: "file-drop-leave" }); show(); });
shell.listen("file-drop", ({ payload }) => {
  events.push({ event: "file-drop", paths: payload && Array.isArray(payload.paths) ? payload.paths : null });
  show();
  void report();
});
// The page is ready for a drop: the test starts dragging once it says so.
void fetch("/__report", { method: "POST", body: JSON.stringify({ ready: true }) });
