// The demo page: the companion's catalogue, a preview of the chosen file and a live "follow" of
// it, all through ../companion.js and nothing else.
import { CompanionError, connect, follow, readBytes, readRange, shutdown } from "../companion.js";

const previewLimit = 256 * 1024; // bytes of text shown; a larger file is shown in part
const $ = (/** @type {string} */ id) => /** @type {HTMLElement} */ (document.getElementById(id));
const followBox = /** @type {HTMLInputElement} */ ($("follow"));

/** @type {import("../companion.js").CompanionFile | null} */
let selected = null;
/** @type {{close(): void} | null} */
let following = null;
/** @type {string | null} */
let objectURL = null;

const advice = {
  "not-running": () =>
    "The companion is not running on this computer. Start it with the files to share, " +
    "e.g. <code>scripts/run ~/notes.md</code> (or choose \u201cOpen with \u203a Quenlark Companion\u201d on a file), then press Reconnect.",
  refused: () =>
    `The companion refuses this page's origin (<code>${escapeHTML(location.origin)}</code>). ` +
    "It answers only the web application's https pages and pages served from <code>http://localhost:PORT</code> or <code>http://127.0.0.1:PORT</code>.",
  blocked: () =>
    "Your browser blocks this page from reaching apps on this computer. Allow \u201clocal network access\u201d " +
    "for this site in the browser's site settings (the icon left of the address), then press Reconnect.",
  "bad-reply": () => "Something answers on port 47821, but it is not a Quenlark Companion.",
  failed: () => "The companion could not do that.",
};

/** @param {unknown} error */
function showError(error) {
  const e = error instanceof CompanionError ? error : new CompanionError("bad-reply", String(error));
  const banner = $("banner");
  banner.dataset.kind = e.kind;
  banner.innerHTML = `<strong>${e.kind}</strong>: ${advice[e.kind]()} <span class="sub">(${escapeHTML(e.message)})</span>`;
  banner.hidden = false;
}

/** @param {string} html */
function showInfo(html) {
  const banner = $("banner");
  banner.dataset.kind = "info";
  banner.innerHTML = html;
  banner.hidden = false;
}

function hideBanner() {
  $("banner").hidden = true;
  delete $("banner").dataset.kind;
}

async function load() {
  const body = /** @type {HTMLTableSectionElement} */ ($("catalogue").querySelector("tbody"));
  try {
    const { version, files } = await connect();
    hideBanner();
    $("version").textContent = `companion ${version}`;
    body.replaceChildren(...files.map(row));
    $("empty").hidden = files.length > 0;
    document.body.dataset.state = "connected";
  } catch (error) {
    body.replaceChildren();
    showError(error);
    document.body.dataset.state = error instanceof CompanionError ? error.kind : "error";
  }
}

/** @param {import("../companion.js").CompanionFile} file */
function row(file) {
  const tr = document.createElement("tr");
  tr.dataset.index = String(file.index);
  for (const [text, cls] of [[String(file.index), "num"], [file.name, ""], [formatSize(file.size), "num"], [file.type, ""]]) {
    const td = document.createElement("td");
    td.textContent = text;
    if (cls) td.className = cls;
    tr.append(td);
  }
  tr.addEventListener("click", () => choose(file, tr));
  return tr;
}

/**
 * @param {import("../companion.js").CompanionFile} file
 * @param {HTMLTableRowElement} tr
 */
async function choose(file, tr) {
  for (const other of tr.parentElement?.children ?? []) other.setAttribute("aria-selected", String(other === tr));
  stopFollowing();
  followBox.checked = false;
  selected = file;
  $("preview-title").textContent = file.name;
  followBox.disabled = !isText(file);
  await preview(file);
}

/** @param {import("../companion.js").CompanionFile} file */
async function preview(file) {
  const area = $("preview");
  if (objectURL) URL.revokeObjectURL(objectURL);
  objectURL = null;
  try {
    if (isText(file)) {
      const partial = file.size > previewLimit;
      const bytes = partial ? await readRange(file.index, 0, previewLimit - 1) : await readBytes(file.index);
      const pre = document.createElement("pre");
      pre.textContent = new TextDecoder().decode(bytes);
      area.replaceChildren(pre);
      if (partial) area.append(note(`Showing the first ${formatSize(previewLimit)} of ${formatSize(file.size)}.`));
    } else if (file.type.startsWith("image/") || file.type === "application/pdf") {
      objectURL = URL.createObjectURL(new Blob([await readBytes(file.index)], { type: file.type }));
      const view = file.type === "application/pdf" ? document.createElement("iframe") : document.createElement("img");
      view.src = objectURL;
      if (view instanceof HTMLImageElement) view.alt = file.name;
      else view.title = file.name;
      area.replaceChildren(view);
    } else {
      area.replaceChildren(note(`No preview for ${file.type}.`));
    }
  } catch (error) {
    area.replaceChildren();
    showError(error);
  }
}

function startFollowing() {
  if (!selected) return;
  const pre = document.createElement("pre");
  pre.id = "followed";
  $("preview").replaceChildren(pre);
  const state = $("follow-state");
  state.textContent = "connecting\u2026";
  following = follow(selected.index, {
    onSnapshot(text, { reconnected }) {
      pre.textContent = text;
      pre.scrollTop = pre.scrollHeight;
      state.textContent = reconnected ? "live (reconnected)" : "live";
      pre.dataset.snapshots = String(Number(pre.dataset.snapshots ?? 0) + 1);
      if (reconnected) hideBanner();
    },
    onAppend(text) {
      pre.append(text);
      pre.scrollTop = pre.scrollHeight;
    },
    onError(error, { retrying, delayMs }) {
      if (retrying) {
        state.textContent = `reconnecting in ${delayMs} ms\u2026`;
        // An error the user's own Reconnect brought up says more (how to start the companion):
        // it stays until the stream is back.
        const banner = $("banner");
        if (banner.hidden || banner.dataset.kind === "info") {
          showInfo("The stream dropped; the page reconnects by itself when the companion is back.");
        }
      } else {
        state.textContent = "stopped";
        followBox.checked = false;
        showError(error);
      }
    },
  });
}

function stopFollowing() {
  following?.close();
  following = null;
  $("follow-state").textContent = "";
}

followBox.addEventListener("change", () => {
  if (followBox.checked) startFollowing();
  else {
    stopFollowing();
    if (selected) preview(selected);
  }
});
$("reconnect").addEventListener("click", load);
$("stop").addEventListener("click", async () => {
  try {
    await shutdown();
    stopFollowing();
    showInfo("The companion is stopping.");
  } catch (error) {
    showError(error);
  }
});

/** @param {import("../companion.js").CompanionFile} file */
function isText(file) {
  return file.type.startsWith("text/") || /json|xml|javascript/.test(file.type);
}

/** @param {string} text */
function note(text) {
  const p = document.createElement("p");
  p.className = "hint";
  p.textContent = text;
  return p;
}

/** @param {number} n */
function formatSize(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / 1024 / 1024).toFixed(1)} MiB`;
}

/** @param {string} s */
function escapeHTML(s) {
  return s.replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);
}

load();
