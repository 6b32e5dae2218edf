// A web developer's page: it imports the companion's package by name, as installed from its
// tarball, and a bundler turns it into dist/page.js.
import { connect, readText, CompanionError } from "quenlark-companion";

const state = /** @type {HTMLElement} */ (document.getElementById("state"));
const list = /** @type {HTMLElement} */ (document.getElementById("files"));
const shown = /** @type {HTMLElement} */ (document.getElementById("shown"));

/** @param {import("quenlark-companion").CompanionFile} file */
function listItem(file) {
  const item = document.createElement("li");
  item.dataset.index = String(file.index);
  item.textContent = file.name;
  item.addEventListener("click", async () => {
    shown.textContent = await readText(file.index);
  });
  return item;
}

async function start() {
  try {
    const { version, files } = await connect();
    list.append(...files.map(listItem));
    state.textContent = `connected to ${version}`;
  } catch (e) {
    state.textContent = e instanceof CompanionError ? e.kind : String(e);
  }
}

start();
