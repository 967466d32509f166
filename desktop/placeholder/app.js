// Asks the back end for the core library's version and shows the shell as ready.
const status = document.getElementById("core-status");
const statusText = status.querySelector(".status-text");
const version = document.getElementById("core-version");

async function start() {
  try {
    const core = await window.__VELMORA__.invoke("core_version");
    version.textContent = core;
    statusText.textContent = "Core " + core;
    status.dataset.state = "ready";
  } catch (error) {
    statusText.textContent = "Back end unavailable";
    status.dataset.state = "failed";
    console.error(error);
  }
}

start();
