// companion.js: talk to a running Quenlark Companion from a web page.
//
// A dependency-free ES module for current browsers, used as it is (no build step), or installed
// as the npm package quenlark-companion (npm pack of this folder) and imported by that name:
//
//   import { connect, readText, follow } from "./companion.js";
//   const { files } = await connect();
//   const text = await readText(files[0].index);
//
// The companion listens on http://127.0.0.1:47821 and answers only pages whose origin it admits:
// the web application's own https origins, and pages served from this machine as
// http://localhost:PORT or http://127.0.0.1:PORT. Every other page is refused.
//
// What the companion's gate allows, and why this module asks for nothing more:
//   - Its CORS answers name no allowed request headers and only the methods GET and OPTIONS.
//     So a page can send only requests that need no preflight: GET (and POST for shutdown)
//     with CORS-safelisted headers. A request with any custom header would be preflighted,
//     and the preflight would not allow it.
//   - "Range" is safelisted only for one range of the form "bytes=FIRST-" or
//     "bytes=FIRST-LAST". So readRange asks for one range; several ranges at once
//     (multipart/byteranges), suffix ranges ("bytes=-N") and explicit conditional requests
//     (If-Match, If-None-Match, If-Modified-Since, If-Range) are not available to pages, even
//     though the companion serves them to other clients. The browser's own cache may still
//     revalidate with conditional requests; that is its business, not the page's.
//   - No credentials are sent and none are needed: nothing the companion serves depends on
//     cookies.
//   - A page on a public origin (the web application's https pages) reaching 127.0.0.1 is what
//     browsers guard as local network access: the user may be asked to allow it, and may say no.
//
// Telling the failures apart (CompanionError.kind):
//   - "refused": the companion answered, but not to this page's origin. Without CORS headers on
//     its 403 the browser hides the answer, so this is recognised by a second, "no-cors" request
//     that does reach the companion (an opaque answer) after the readable one failed.
//   - "blocked": the browser itself refused to connect. Browsers report this as the same
//     network error as a refused connection, so it is inferred: the page is not itself on this
//     machine (so local network access rules apply to it) and the browser's permission for
//     local network access, asked through navigator.permissions, is "denied". A permission that
//     was never granted but not denied either (a prompt that was dismissed) cannot be told from a
//     companion that is not running, and is reported as "not-running".
//   - "not-running": the connection failed (refused, or no answer within timeoutMs) and the
//     case above does not apply.
//   - "bad-reply": something answered, but not like a companion.
//   - "failed": the companion answered with an error for this request (a bad index, a file that
//     is gone); `status` holds the HTTP status and the message the companion's text.

/** The companion's address. It always listens there. */
export const COMPANION_BASE = "http://127.0.0.1:47821";

const DEFAULT_TIMEOUT_MS = 3000;

/**
 * @typedef {"not-running" | "refused" | "blocked" | "bad-reply" | "failed"} CompanionErrorKind
 */

/**
 * @typedef {object} CompanionFile
 * @property {number} index  the number that the file and follow calls take
 * @property {string} name  the file's base name
 * @property {number} size  its size in bytes when it was catalogued
 * @property {string} type  its content type
 */

/** A failure of any call of this module; `kind` says which. */
export class CompanionError extends Error {
  /**
   * @param {CompanionErrorKind} kind
   * @param {string} message
   * @param {{status?: number, cause?: unknown}} [details]
   */
  constructor(kind, message, details = {}) {
    super(message, details.cause === undefined ? undefined : { cause: details.cause });
    /** @type {"CompanionError"} */
    this.name = "CompanionError";
    /** @type {CompanionErrorKind} */
    this.kind = kind;
    /** @type {number | undefined} the HTTP status, when the companion's answer was readable */
    this.status = details.status;
  }
}

/**
 * The address of file `index`, for an <img src>, an <a href> or a fetch of your own.
 * @param {number} index
 * @returns {string}
 */
export function fileURL(index) {
  return `${COMPANION_BASE}/plix/file?index=${checkedIndex(index)}`;
}

/**
 * Asks the companion which files it serves.
 * @param {{timeoutMs?: number}} [options]  how long to wait for an answer (default 3000)
 * @returns {Promise<{version: string, files: CompanionFile[]}>}
 * @throws {CompanionError}
 */
export async function connect({ timeoutMs = DEFAULT_TIMEOUT_MS } = {}) {
  const url = `${COMPANION_BASE}/plix/handshake`;
  /** @type {Response} */
  let response;
  try {
    response = await request(url, { timeoutMs });
  } catch (e) {
    // A companion answers its handshake; any other error status comes from something else.
    if (e instanceof CompanionError && e.kind === "failed") {
      throw new CompanionError("bad-reply", `not a companion's handshake: ${e.message}`, { status: e.status });
    }
    throw e;
  }
  const body = await readBody(response, "text");
  /** @type {any} */
  let reply;
  try {
    reply = JSON.parse(body);
  } catch (cause) {
    throw new CompanionError("bad-reply", "the handshake is not JSON", { cause });
  }
  if (!reply || reply.status !== "ok" || reply.companion !== "plix-companion" || !(reply.files === null || Array.isArray(reply.files))) {
    throw new CompanionError("bad-reply", "the handshake is not a companion's");
  }
  const files = (reply.files ?? []).map((/** @type {any} */ f) => ({
    index: f.index,
    name: f.fileName,
    size: f.fileSize,
    type: f.contentType,
  }));
  return { version: String(reply.version), files };
}

/**
 * File `index` as text (decoded as UTF-8).
 * @param {number} index
 * @returns {Promise<string>}
 */
export async function readText(index) {
  return readBody(await request(fileURL(index)), "text");
}

/**
 * File `index` as bytes.
 * @param {number} index
 * @returns {Promise<Uint8Array>}
 */
export async function readBytes(index) {
  return new Uint8Array(await readBody(await request(fileURL(index)), "arrayBuffer"));
}

/**
 * Bytes `first` to `last` (both included) of file `index`. A `last` beyond the end of the file
 * stops at the end; a `first` at or beyond it is a "failed" error with status 416.
 * @param {number} index
 * @param {number} first
 * @param {number} last
 * @returns {Promise<Uint8Array>}
 */
export async function readRange(index, first, last) {
  if (!Number.isSafeInteger(first) || !Number.isSafeInteger(last) || first < 0 || last < first) {
    throw new RangeError(`not a byte range: ${first}-${last}`);
  }
  const response = await request(fileURL(index), { headers: { Range: `bytes=${first}-${last}` } });
  const bytes = new Uint8Array(await readBody(response, "arrayBuffer"));
  // 200 comes when the companion ignores the range (an empty file): cut the range out here.
  return response.status === 206 ? bytes : bytes.slice(first, last + 1);
}

/**
 * Follows file `index` as it grows. onSnapshot receives the whole file first, and again after
 * every reconnection (with `reconnected: true`: replace what you show); onAppend receives each
 * addition. When the stream drops, it reconnects with a growing delay (from 250 ms up to 5 s)
 * while the companion is not running, or runs and still lists the file; onError hears of every
 * drop, with `retrying` false when following has ended for good (the page was refused or
 * blocked, something else answers, or the index is gone).
 * @param {number} index
 * @param {{
 *   onSnapshot?: (text: string, info: {reconnected: boolean}) => void,
 *   onAppend?: (text: string) => void,
 *   onError?: (error: CompanionError, info: {retrying: boolean, delayMs: number}) => void,
 * }} handlers
 * @returns {{close(): void}}
 */
export function follow(index, { onSnapshot = () => {}, onAppend = () => {}, onError = () => {} } = {}) {
  const url = `${COMPANION_BASE}/plix/tail?index=${checkedIndex(index)}`;
  /** @type {EventSource | null} */
  let source = null;
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let timer;
  let closed = false;
  let snapshots = 0;
  let delayMs = 250;

  const open = () => {
    if (closed) return;
    const es = new EventSource(url);
    source = es;
    es.addEventListener("snapshot", (event) => {
      delayMs = 250;
      onSnapshot(JSON.parse(/** @type {MessageEvent} */ (event).data), { reconnected: snapshots++ > 0 });
    });
    es.addEventListener("append", (event) => onAppend(JSON.parse(/** @type {MessageEvent} */ (event).data)));
    es.addEventListener("error", () => {
      // The browser's own retry would come at its own pace and without telling us; take over.
      es.close();
      if (closed || source !== es) return;
      source = null;
      diagnose();
    });
  };

  const diagnose = async () => {
    /** @type {CompanionError} */
    let error;
    let retrying = false;
    try {
      const { files } = await connect();
      if (files.some((f) => f.index === index)) {
        // The companion runs and still lists the file, but its stream failed (the file may be
        // gone for now): try again, like after a restart.
        error = new CompanionError("failed", "the stream dropped; reconnecting");
        retrying = true;
      } else {
        error = new CompanionError("failed", `the companion serves no file ${index} any more`, { status: 400 });
      }
    } catch (e) {
      error = e instanceof CompanionError ? e : new CompanionError("bad-reply", String(e), { cause: e });
      retrying = error.kind === "not-running";
    }
    if (closed) return;
    const wait = delayMs;
    onError(error, { retrying, delayMs: retrying ? wait : 0 });
    if (!retrying) return;
    delayMs = Math.min(delayMs * 2, 5000);
    timer = setTimeout(open, wait);
  };

  open();
  return {
    close() {
      closed = true;
      clearTimeout(timer);
      source?.close();
      source = null;
    },
  };
}

/**
 * Asks the companion to end. It answers first, then stops.
 * @returns {Promise<void>}
 */
export async function shutdown() {
  // POST needs no preflight, and the companion's shutdown answers any method.
  await request(`${COMPANION_BASE}/plix/shutdown`, { method: "POST" });
}

/**
 * @param {number} index
 * @returns {number}
 */
function checkedIndex(index) {
  if (!Number.isSafeInteger(index) || index < 0) throw new RangeError(`not a file index: ${index}`);
  return index;
}

/**
 * One request to the companion, its failures turned into CompanionErrors. Resolves only with an
 * answer of status 2xx.
 * @param {string} url
 * @param {{method?: string, headers?: Record<string, string>, timeoutMs?: number}} [options]
 * @returns {Promise<Response>}
 */
async function request(url, { method = "GET", headers = {}, timeoutMs } = {}) {
  const controller = new AbortController();
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let timer;
  if (timeoutMs !== undefined) timer = setTimeout(() => controller.abort(), timeoutMs);
  /** @type {Response} */
  let response;
  try {
    response = await fetch(url, { method, headers, mode: "cors", credentials: "omit", cache: "no-store", signal: controller.signal });
  } catch (cause) {
    if (controller.signal.aborted) {
      throw new CompanionError("not-running", `no answer from the companion within ${timeoutMs} ms`, { cause });
    }
    throw await explainNetworkError(cause);
  } finally {
    clearTimeout(timer);
  }
  if (response.ok) return response;
  const message = (await response.text().catch(() => "")).trim() || `HTTP ${response.status}`;
  if (response.status === 403 && message === "origin not allowed") {
    throw new CompanionError("refused", `the companion does not admit this page's origin (${location.origin})`, { status: 403 });
  }
  throw new CompanionError("failed", message, { status: response.status });
}

/**
 * The body of an answer; a connection lost on the way is the companion gone.
 * @template {"text" | "arrayBuffer"} T
 * @param {Response} response
 * @param {T} how
 * @returns {Promise<T extends "text" ? string : ArrayBuffer>}
 */
async function readBody(response, how) {
  try {
    return /** @type {any} */ (await response[how]());
  } catch (cause) {
    throw new CompanionError("not-running", "the companion stopped answering in the middle of a reply", { cause });
  }
}

/**
 * The heuristic in the header comment: which kind of failure a network error stands for. The
 * probe asks for the handshake, never the failed URL, so that it cannot act on anything.
 * @param {unknown} cause
 * @returns {Promise<CompanionError>}
 */
async function explainNetworkError(cause) {
  const reachable = await fetch(`${COMPANION_BASE}/plix/handshake`, { mode: "no-cors", credentials: "omit", cache: "no-store" }).then(
    () => true,
    () => false,
  );
  if (reachable) {
    return new CompanionError("refused", `the companion does not admit this page's origin (${location.origin})`, { cause });
  }
  if (!pageIsLocal() && (await localNetworkPermission()) === "denied") {
    return new CompanionError(
      "blocked",
      "the browser blocks this page from reaching the companion on this computer (local network access is denied in the site's settings)",
      { cause },
    );
  }
  return new CompanionError("not-running", `no companion answers at ${COMPANION_BASE}`, { cause });
}

/** True when the page itself comes from this machine: local network rules do not apply to it. */
function pageIsLocal() {
  return ["localhost", "127.0.0.1", "[::1]"].includes(location.hostname) || location.hostname.endsWith(".localhost");
}

/**
 * The browser's permission state for reaching this machine from the page, or "unknown" where the
 * browser has no such permission. Chromium has named it "local-network-access" and, later, split it
 * into "loopback-network" (this machine) and "local-network"; the first name it knows wins.
 * @returns {Promise<PermissionState | "unknown">}
 */
async function localNetworkPermission() {
  if (!navigator.permissions) return "unknown";
  for (const name of ["loopback-network", "local-network-access"]) {
    try {
      const status = await navigator.permissions.query(/** @type {any} */ ({ name }));
      return status.state;
    } catch {
      // Not a permission this browser knows: try the next name.
    }
  }
  return "unknown";
}
