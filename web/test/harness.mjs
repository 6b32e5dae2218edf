// What the browser tests stand on: a real Linux companion in a private data folder, small static
// servers for web/ (plain http, https with a throwaway certificate, and a refused origin), a web
// developer's project that installs the web kit from its npm tarball, and headless Chromium.
import { spawn, execFileSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { chromium } from "playwright-core";

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const webRoot = path.join(repo, "web");
const testsRoot = path.join(webRoot, "test");
export const companionPort = 47821;
export const companionBase = `http://127.0.0.1:${companionPort}`;
export const webToolHost = "plix.quenlark.example";

/** True when something already listens on the companion's port (another companion, say). */
export async function portTaken(port = companionPort) {
  const socket = net.connect(port, "127.0.0.1");
  try {
    await once(socket, "connect");
    return true;
  } catch {
    return false;
  } finally {
    socket.destroy();
  }
}

/** A fresh folder under the system's temporary folder, removed by the returned function. */
export function tempFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quenlark-web-"));
  return { dir, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

/**
 * A running companion serving `files`, installed in `dataHome` the way scripts/run does it, so it
 * does not relaunch itself. Its xdg-open is a stub that records what it was asked to open.
 */
export class Companion {
  /** @param {string} dataHome @param {string[]} files */
  constructor(dataHome, files) {
    this.dataHome = dataHome;
    this.files = files;
    this.lines = [];
    this.waiters = [];
  }

  get logFile() {
    return path.join(this.dataHome, "Quenlark", "companion.log");
  }

  get openedFile() {
    return path.join(this.dataHome, "xdg-open.txt");
  }

  async start() {
    const built = path.join(repo, "build/linux/quenlark-companion");
    const installed = path.join(this.dataHome, "Quenlark", "Quenlark-Companion");
    fs.mkdirSync(path.dirname(installed), { recursive: true });
    if (!fs.existsSync(installed)) fs.copyFileSync(built, installed);
    const stubs = path.join(this.dataHome, "bin");
    fs.mkdirSync(stubs, { recursive: true });
    const stub = path.join(stubs, "xdg-open");
    fs.writeFileSync(stub, `#!/bin/sh\necho "$*" >> '${this.openedFile}'\n`, { mode: 0o755 });
    this.lines = [];
    this.proc = spawn(installed, this.files, {
      env: { PATH: `${stubs}:/usr/sbin:/usr/bin:/sbin:/bin`, XDG_DATA_HOME: this.dataHome, HOME: this.dataHome },
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.exited = once(this.proc, "exit");
    let pending = "";
    const take = (/** @type {Buffer} */ chunk) => {
      pending += chunk.toString("utf8");
      let nl;
      while ((nl = pending.indexOf("\n")) >= 0) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        this.lines.push(line);
        this.waiters = this.waiters.filter((w) => !(w.re.test(line) && (w.resolve(line), true)));
      }
    };
    this.proc.stdout.on("data", take);
    this.proc.stderr.on("data", take);
    const started = await Promise.race([
      this.waitForLine(/listening on http:\/\/127\.0\.0\.1:47821|could not bind/),
      this.exited.then(() => "exited"),
    ]);
    if (!started.includes("listening on")) throw new Error(`the companion did not start: ${this.lines.join("\n")}`);
  }

  /** Resolves with the first line, from now or already seen since start, that matches `re`. */
  waitForLine(re, { since = 0 } = {}) {
    const seen = this.lines.slice(since).find((l) => re.test(l));
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve) => this.waiters.push({ re, resolve }));
  }

  /** Stops it with SIGTERM and waits for the process to end. */
  async stop() {
    if (!this.proc || this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    this.proc.kill("SIGTERM");
    await this.exited;
  }

  /**
   * The catalogue as the companion tells an admitted origin, read outside any browser. Returns
   * once the companion has logged the handshake, so that later log lines are the test's own.
   */
  async catalogue() {
    const since = this.lines.length;
    const res = await fetch(`${companionBase}/plix/handshake`, { headers: { Origin: "http://localhost:1" } });
    const files = (await res.json()).files;
    await this.waitForLine(/handshake from Origin "http:\/\/localhost:1"/, { since });
    return files;
  }
}

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

/** Answers GET requests with the files under `root`, and `extra` pages by path. */
function staticHandler(extra = {}, root = webRoot) {
  return (/** @type {http.IncomingMessage} */ req, /** @type {http.ServerResponse} */ res) => {
    const url = new URL(req.url ?? "/", "http://x");
    if (extra[url.pathname]) {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(extra[url.pathname]);
      return;
    }
    let file = path.join(root, path.normalize(decodeURIComponent(url.pathname)));
    if (!file.startsWith(root)) file = root + "/missing";
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, "index.html");
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404).end("not found\n");
        return;
      }
      res.writeHead(200, { "Content-Type": contentTypes[path.extname(file)] ?? "application/octet-stream" });
      res.end(data);
    });
  };
}

/** An http server for web/ (or `root`) on `host` and a free port. */
export async function httpServer(host, extra, root) {
  const server = http.createServer(staticHandler(extra, root));
  server.listen(0, host);
  await once(server, "listening");
  return { server, port: server.address().port, close: () => closeServer(server) };
}

/** An https server for web/ on 127.0.0.1, with a self-signed certificate for the web tool's hosts made now. */
export async function httpsServer(dir) {
  const key = path.join(dir, "key.pem");
  const cert = path.join(dir, "cert.pem");
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", `/CN=${webToolHost}`,
    "-addext", "subjectAltName=DNS:quenlark.example,DNS:www.quenlark.example,DNS:plix.quenlark.example",
    "-keyout", key, "-out", cert,
  ], { stdio: "ignore" });
  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, staticHandler());
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return { server, port: server.address().port, close: () => closeServer(server) };
}

function closeServer(server) {
  server.closeAllConnections?.();
  return new Promise((resolve) => server.close(() => resolve()));
}

/**
 * The web kit as a web developer gets it: `npm pack` of web/ into build/web-package, the tarball
 * installed there into a fresh copy of the project in web/test/consumer, whose page esbuild
 * bundles into dist/page.js. All offline, with a cache of its own: a tarball without dependencies
 * needs nothing from a registry. Returns what npm pack reports and the project's folder.
 */
export async function packedConsumer() {
  const out = path.join(repo, "build/web-package");
  const dir = path.join(out, "consumer");
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const [packed] = JSON.parse(npm(webRoot, "pack", "--json", "--pack-destination", out));
  fs.cpSync(path.join(testsRoot, "consumer"), dir, { recursive: true });
  npm(dir, "install", "--offline", "--cache", path.join(out, "npm-cache"), "--no-audit", "--no-fund", path.join(out, packed.filename));
  await build({
    absWorkingDir: dir,
    entryPoints: ["page.js"],
    outfile: path.join(dir, "dist/page.js"),
    bundle: true,
    format: "esm",
    logLevel: "error",
  });
  return { packed, dir };
}

/** Type-checks the project in `dir` with the tests' pinned TypeScript; throws with its report. */
export function typeCheck(dir) {
  try {
    execFileSync(path.join(testsRoot, "node_modules/.bin/tsc"), ["-p", dir], { encoding: "utf8", stdio: "pipe" });
  } catch (e) {
    throw new Error(`tsc -p ${dir}:\n${e.stdout}${e.stderr}`);
  }
}

/** npm's standard output, run in `cwd`. */
function npm(cwd, ...args) {
  return execFileSync("npm", [...args, "--loglevel=error"], { cwd, encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] });
}

/**
 * Headless Debian Chromium. The web tool's hosts resolve to the local https server on port 443;
 * that server's address counts as public, as the real web application's would, so that local
 * network access rules apply to its pages.
 */
export async function launchBrowser({ httpsPort }) {
  // Debian's /usr/bin/chromium is a shell wrapper; the program itself takes the same flags.
  const executablePath = process.env.CHROMIUM ?? "/usr/lib/chromium/chromium";
  const hosts = ["quenlark.example", "www.quenlark.example", webToolHost];
  return chromium.launch({
    executablePath,
    headless: true,
    args: [
      `--host-resolver-rules=${hosts.map((h) => `MAP ${h}:443 127.0.0.1:${httpsPort}`).join(", ")}`,
      `--ip-address-space-overrides=127.0.0.1:${httpsPort}=public`,
      "--ignore-certificate-errors",
    ],
  });
}
