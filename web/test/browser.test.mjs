// web/companion.js and the demo page in headless Chromium, against a real Linux companion on its
// own port: from a local page, from the web application's https origin (where the browser's
// local network access rules apply), and from an origin the companion refuses; and the web kit
// as a web developer consumes it: its npm tarball installed and bundled into a page.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import * as h from "./harness.mjs";

const skip = (await h.portTaken())
  ? "port 47821 is taken on this machine (a companion already runs?); the browser tests need it"
  : false;
if (skip) console.log(`skipped: browser tests: ${skip}`);

const files = {
  log: "build.log",
  notes: "notes.md",
  bytes: "bytes.bin",
  image: "tray-menu.png",
  pdf: "letter.pdf",
};
const logLines = [
  "09:14:02 configure: ok",
  "09:14:05 compile src/base/quote.cc",
  "09:14:07 compile src/service/tail_route.cc",
  "09:14:11 link quenlark-companion",
  "",
].join("\n");

/** @type {ReturnType<typeof h.tempFolder>} */ let tmp;
/** @type {h.Companion} */ let companion;
/** @type {import("playwright-core").Browser} */ let browser;
let web, secure, hostile;
let bytes;
const paths = {};

before(async () => {
  if (skip) return;
  tmp = h.tempFolder();
  const shared = path.join(tmp.dir, "shared");
  fs.mkdirSync(shared);
  bytes = crypto.randomBytes(5000);
  const contents = {
    log: logLines,
    notes: "# Notes\n\nThe companion serves *these* bytes.\n",
    bytes,
    image: fs.readFileSync(path.join(h.repo, "docs/tray-menu.png")),
    pdf: "%PDF-1.4\n% not much of a letter\n%%EOF\n",
  };
  for (const [key, name] of Object.entries(files)) {
    paths[key] = path.join(shared, name);
    fs.writeFileSync(paths[key], contents[key]);
  }
  companion = new h.Companion(path.join(tmp.dir, "data"), Object.keys(files).map((k) => paths[k]));
  await companion.start();
  web = await h.httpServer("127.0.0.1");
  secure = await h.httpsServer(tmp.dir);
  hostile = await h.httpServer("127.0.0.2", { "/attack.html": "<!doctype html><title>attack</title><body></body>" });
  browser = await h.launchBrowser({ httpsPort: secure.port });
});

after(async () => {
  if (skip) return;
  await browser?.close();
  await Promise.all([web?.close(), secure?.close(), hostile?.close()]);
  await companion?.stop();
  tmp?.remove();
});

/** A fresh page in its own browser context, failing the test on any uncaught page error. */
async function newPage({ grantLocalNetwork } = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 350 } });
  if (grantLocalNetwork) await context.grantPermissions(["local-network-access"], { origin: grantLocalNetwork });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  return { page, context, errors };
}

const indexOf = (key) => Object.keys(files).indexOf(key);

/** The catalogue rows the demo page shows, once it shows `count` of them. */
async function shownCatalogue(page, count) {
  await page.locator("#catalogue tbody tr").nth(count - 1).waitFor();
  return page.locator("#catalogue tbody tr").evaluateAll((rows) =>
    rows.map((r) => [...r.querySelectorAll("td")].map((td) => td.textContent)),
  );
}

describe("from a page on http://localhost", { skip }, () => {
  test("the demo page lists the catalogue: name, size and type", async () => {
    const { page, context, errors } = await newPage();
    await page.goto(`http://localhost:${web.port}/demo/`);
    const rows = await shownCatalogue(page, 5);
    assert.deepEqual(rows, [
      ["0", "build.log", `${logLines.length} B`, "text/plain"],
      ["1", "notes.md", `${fs.statSync(paths.notes).size} B`, "text/markdown"],
      ["2", "bytes.bin", "4.9 KiB", "application/octet-stream"],
      ["3", "tray-menu.png", `${(fs.statSync(paths.image).size / 1024).toFixed(1)} KiB`, "image/png"],
      ["4", "letter.pdf", `${fs.statSync(paths.pdf).size} B`, "application/pdf"],
    ]);
    assert.equal(await page.locator("#banner").isHidden(), true);
    await page.locator("tr[data-index='1']").click();
    await page.locator("#preview pre", { hasText: "The companion serves *these* bytes." }).waitFor();
    await page.locator("tr[data-index='3']").click();
    await page.locator("#preview img").evaluate((img) => img.decode());
    assert.ok((await page.locator("#preview img").evaluate((img) => img.naturalWidth)) > 0);
    // The PDF goes to the browser's own viewer as a blob holding exactly the file.
    await page.locator("tr[data-index='4']").click();
    const pdf = await page.locator("#preview iframe").evaluate(async (frame) => {
      const blob = await (await fetch(frame.src)).blob();
      return { scheme: new URL(frame.src).protocol, type: blob.type, text: await blob.text() };
    });
    assert.deepEqual(pdf, { scheme: "blob:", type: "application/pdf", text: fs.readFileSync(paths.pdf, "utf8") });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("readRange, readBytes and readText return exactly the file's bytes", async () => {
    const { page, context } = await newPage();
    await page.goto(`http://localhost:${web.port}/demo/`);
    const got = await page.evaluate(async (i) => {
      const c = await import("/companion.js");
      const hex = (a) => Array.from(a, (b) => b.toString(16).padStart(2, "0")).join("");
      return {
        middle: hex(await c.readRange(i.bytes, 1000, 2999)),
        first: hex(await c.readRange(i.bytes, 0, 0)),
        pastEnd: hex(await c.readRange(i.bytes, 4990, 1e9)),
        whole: hex(await c.readBytes(i.bytes)),
        text: await c.readText(i.notes),
        beyond: await c.readRange(i.bytes, 5000, 5001).then(() => "no error", (e) => `${e.kind} ${e.status}`),
        badIndex: await c.readBytes(99).then(() => "no error", (e) => `${e.kind} ${e.status} ${e.message}`),
      };
    }, { bytes: indexOf("bytes"), notes: indexOf("notes") });
    assert.equal(got.middle, bytes.subarray(1000, 3000).toString("hex"));
    assert.equal(got.first, bytes.subarray(0, 1).toString("hex"));
    assert.equal(got.pastEnd, bytes.subarray(4990).toString("hex"));
    assert.equal(got.whole, bytes.toString("hex"));
    assert.equal(got.text, fs.readFileSync(paths.notes, "utf8"));
    assert.equal(got.beyond, "failed 416");
    assert.equal(got.badIndex, "failed 400 index out of range");
    await context.close();
  });

  test("follow shows the snapshot, then what is appended, and reconnects after a restart", async () => {
    const { page, context, errors } = await newPage();
    await page.goto(`http://localhost:${web.port}/demo/`);
    await shownCatalogue(page, 5);
    await page.locator(`tr[data-index='${indexOf("log")}']`).click();
    await page.locator("#follow").check();
    const followed = page.locator("#followed");
    await page.waitForFunction((want) => document.getElementById("followed")?.textContent === want, logLines);

    const added = "09:14:12 test: 212 passed, 0 failed\n";
    fs.appendFileSync(paths.log, added);
    await page.waitForFunction((want) => document.getElementById("followed")?.textContent === want, logLines + added);
    assert.equal(await page.locator("#follow-state").textContent(), "live");
    fs.mkdirSync(path.join(h.repo, "build/web-test"), { recursive: true });
    const shot = process.env.UPDATE_SCREENSHOT ? path.join(h.repo, "docs/demo.png") : path.join(h.repo, "build/web-test/demo.png");
    await page.screenshot({ path: shot });

    await companion.stop();
    await page.locator("#follow-state", { hasText: "reconnecting" }).waitFor();
    const down = await page.evaluate(() => import("/companion.js").then((c) => c.connect()).then(() => "connected", (e) => e.kind));
    assert.equal(down, "not-running");
    await page.locator("#reconnect").click();
    await page.locator("#banner[data-kind='not-running']", { hasText: "scripts/run" }).waitFor();
    const later = "09:14:20 companion restarted\n";
    fs.appendFileSync(paths.log, later);
    await companion.start();
    await page.locator("#follow-state", { hasText: "live (reconnected)" }).waitFor();
    assert.equal(await followed.textContent(), logLines + added + later);
    assert.equal(await followed.getAttribute("data-snapshots"), "2");
    assert.equal(await page.locator("#banner").isHidden(), true);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("from the web application's https origin", { skip }, () => {
  const origin = `https://${h.webToolHost}`;

  test("with local network access allowed, the demo page lists, reads and follows", async () => {
    const { page, context, errors } = await newPage({ grantLocalNetwork: origin });
    await page.goto(`${origin}/demo/`);
    assert.equal((await shownCatalogue(page, 5)).length, 5);
    const got = await page.evaluate(async (i) => {
      const c = await import("/companion.js");
      const range = await c.readRange(i, 10, 19);
      const snapshot = await new Promise((resolve, reject) => {
        const f = c.follow(i, {
          onSnapshot: (text, info) => (f.close(), resolve({ text, info })),
          onError: (e) => (f.close(), reject(e)),
        });
      });
      return { range: Array.from(range), snapshot };
    }, indexOf("bytes"));
    assert.deepEqual(got.range, Array.from(bytes.subarray(10, 20)));
    assert.equal(got.snapshot.info.reconnected, false);
    assert.equal(got.snapshot.text.length > 0, true);
    await companion.waitForLine(new RegExp(`tail started for file\\[${indexOf("bytes")}\\] "bytes.bin" by Origin "${origin}"`));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("with local network access denied, connect says blocked and the page says so", async () => {
    const { page, context } = await newPage();
    await page.goto(`${origin}/demo/`);
    await page.waitForFunction(() => document.body.dataset.state === "blocked");
    assert.match(await page.locator("#banner").textContent(), /^blocked: .*local network access/);
    await context.close();
  });
});

// Only the last of these needs the companion's port.
describe("the package, installed from its tarball and bundled into a page", () => {
  /** @type {Awaited<ReturnType<typeof h.packedConsumer>>} */ let consumer;
  let site;
  const manifest = JSON.parse(fs.readFileSync(path.join(h.webRoot, "package.json"), "utf8"));

  before(async () => {
    consumer = await h.packedConsumer();
    site = await h.httpServer("127.0.0.1", {}, consumer.dir);
  });
  after(() => site?.close());

  test("the tarball holds the module, its declarations and package.json, and nothing else", () => {
    assert.equal(consumer.packed.filename, `quenlark-companion-${manifest.version}.tgz`);
    assert.deepEqual(consumer.packed.files.map((f) => f.path).sort(), ["companion.d.ts", "companion.js", "package.json"]);
  });

  test("a page importing it by name type-checks against its declarations", () => {
    h.typeCheck(consumer.dir);
  });

  test("the bundled page shakes hands and reads a file, loading no module but its bundle", { skip }, async () => {
    const { page, context, errors } = await newPage();
    const scripts = [];
    page.on("request", (r) => r.resourceType() === "script" && scripts.push(new URL(r.url()).pathname));
    await page.goto(`http://localhost:${site.port}/`);
    await page.locator("#files li").nth(Object.keys(files).length - 1).waitFor();
    assert.deepEqual(await page.locator("#files li").allTextContents(), Object.values(files));
    assert.match(await page.locator("#state").textContent(), new RegExp(`^connected to ${manifest.version.replaceAll(".", "\\.")}\\b`));
    await page.locator(`#files li[data-index='${indexOf("notes")}']`).click();
    await page.waitForFunction((want) => document.getElementById("shown")?.textContent === want, fs.readFileSync(paths.notes, "utf8"));
    assert.deepEqual(scripts, ["/dist/page.js"]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("from an origin the companion refuses", { skip }, () => {
  test("a page can read nothing, stop nothing and open nothing, by any means it has", async () => {
    const before = await companion.catalogue();
    const opened = fs.readFileSync(companion.openedFile, "utf8");
    const since = companion.lines.length;
    const secret = path.join(tmp.dir, "secret.txt");
    fs.writeFileSync(secret, "not for pages\n");
    const hostileOrigin = `http://127.0.0.2:${hostile.port}`;

    const { page, context } = await newPage();
    await page.goto(`${hostileOrigin}/demo/`);
    await page.waitForFunction(() => document.body.dataset.state === "refused");
    assert.match(await page.locator("#banner").textContent(), /^refused: /);

    await page.goto(`${hostileOrigin}/attack.html`);
    const results = await page.evaluate(
      async ({ base, secret }) => {
        const open = `${base}/plix/open?path=${encodeURIComponent(secret)}`;
        const out = {};
        const settle = (p) => p.then((r) => (r.type === "opaque" ? r.text().then((t) => `opaque:${t.length}`) : `read:${r.status}`), () => "error");
        for (const url of [`${base}/plix/handshake`, `${base}/plix/file?index=0`, `${base}/plix/tail?index=0`, open]) {
          out[`cors ${url}`] = await settle(fetch(url));
          out[`no-cors ${url}`] = await settle(fetch(url, { mode: "no-cors" }));
        }
        out["cors POST shutdown"] = await settle(fetch(`${base}/plix/shutdown`, { method: "POST" }));
        out["no-cors POST shutdown"] = await settle(fetch(`${base}/plix/shutdown`, { method: "POST", mode: "no-cors" }));
        out["no-cors POST open"] = await settle(fetch(open, { method: "POST", mode: "no-cors" }));
        out.eventSource = await new Promise((resolve) => {
          const es = new EventSource(`${base}/plix/tail?index=0`);
          es.addEventListener("snapshot", () => (es.close(), resolve("snapshot")));
          es.onerror = () => (es.close(), resolve("error"));
        });
        const element = (tag, attrs) =>
          new Promise((resolve) => {
            const el = Object.assign(document.createElement(tag), attrs);
            el.onload = () => resolve("load");
            el.onerror = () => resolve("error");
            document.body.append(el);
          });
        out.img = await element("img", { src: `${base}/plix/file?index=3` });
        out.imgOpen = await element("img", { src: open });
        out.script = await element("script", { src: `${base}/plix/handshake` });
        const formTo = (action, method) =>
          new Promise((resolve) => {
            const frame = Object.assign(document.createElement("iframe"), { name: `f${Math.random()}` });
            document.body.append(frame);
            const form = Object.assign(document.createElement("form"), { action, method, target: frame.name });
            form.append(Object.assign(document.createElement("input"), { name: "path", value: secret }));
            document.body.append(form);
            frame.onload = () => resolve("submitted");
            form.submit();
          });
        out.formShutdown = await formTo(`${base}/plix/shutdown`, "post");
        out.formOpenPost = await formTo(`${base}/plix/open`, "post");
        out.formOpenGet = await formTo(`${base}/plix/open`, "get");
        return out;
      },
      { base: h.companionBase, secret },
    );
    for (const [what, result] of Object.entries(results)) {
      assert.ok(result === "error" || result === "opaque:0" || result === "submitted", `${what}: ${result}`);
    }
    assert.equal(results.eventSource, "error");
    assert.equal(results.img, "error");

    // Top-level navigations started by the page itself.
    for (const target of [`${h.companionBase}/plix/open?path=${encodeURIComponent(secret)}`, `${h.companionBase}/plix/shutdown`]) {
      await page.goto(`${hostileOrigin}/attack.html`);
      await Promise.all([page.waitForURL(target), page.evaluate((t) => void setTimeout(() => (location.href = t)), target)]);
    }
    await context.close();

    // The first refusal from each Origin is logged; those after it within the minute are only
    // counted, so the lines show that the page's requests arrived, not each of them.
    await companion.waitForLine(new RegExp(`REJECTED \\w+ /plix/\\w+ from disallowed origin "${hostileOrigin}"`), { since });
    await companion.waitForLine(/REJECTED \w+ \/plix\/\w+ from disallowed origin ""/, { since });
    const logged = companion.lines.slice(since);
    // A stream closed by an earlier test may still report its end; nothing else may appear.
    assert.deepEqual(logged.filter((l) => !/ (REJECTED|tail stopped for) /.test(l)), []);
    assert.deepEqual(await companion.catalogue(), before);
    assert.equal(fs.readFileSync(companion.openedFile, "utf8"), opened);
    assert.equal(companion.proc.exitCode, null);
  });
});

describe("when something else answers on the companion's port", { skip }, () => {
  test("connect says bad-reply, and the demo page says so", async () => {
    await companion.stop();
    const impostor = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
      res.end('{"status":"ok","server":"something else"}\n');
    });
    impostor.listen(h.companionPort, "127.0.0.1");
    await once(impostor, "listening");
    try {
      const { page, context } = await newPage();
      await page.goto(`http://localhost:${web.port}/demo/`);
      await page.waitForFunction(() => document.body.dataset.state === "bad-reply");
      assert.match(await page.locator("#banner").textContent(), /^bad-reply: .*not a Quenlark Companion/);
      await context.close();
    } finally {
      impostor.closeAllConnections();
      await new Promise((resolve) => impostor.close(resolve));
    }
  });
});
