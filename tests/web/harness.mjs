// What the page's tests, its benchmark and its screenshot share: where the builds and
// the browser are, sample images made with the project's own tools, a static server
// on 127.0.0.1, and a page driven as a person drives it.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import puppeteer from 'puppeteer-core';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// The native build of the CI's second stage, and the page of the emscripten build.
export const nativeBuild = path.resolve(process.env.MAPMENDER_BUILD ?? path.join(repo, 'build'));
export const pageDir = path.resolve(process.env.MAPMENDER_PAGE ?? path.join(repo, 'build-web/page'));
export const mapmender = path.join(nativeBuild, 'mapmender/mapmender');
export const makeSample = path.join(nativeBuild, 'mapmender/make_sample');
export const d88 = path.join(nativeBuild, 'd88cmd/d88');

// The browser: $CHROMIUM, or chromium on PATH, or Debian's.
export function findChromium() {
  if (process.env.CHROMIUM) return fs.existsSync(process.env.CHROMIUM) ? process.env.CHROMIUM : null;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (dir && fs.existsSync(candidate)) return candidate;
    }
  }
  return fs.existsSync('/usr/bin/chromium') ? '/usr/bin/chromium' : null;
}

// What the tests need and do not have, one line each.
export function missing() {
  const lacks = [];
  if (!findChromium()) lacks.push('chromium (Debian: apt-get install chromium, or set CHROMIUM)');
  if (!fs.existsSync(path.join(pageDir, 'index.html')) || !fs.existsSync(path.join(pageDir, 'mapmender.js')))
    lacks.push(`the page in ${pageDir} (emcmake cmake -S . -B build-web && cmake --build build-web)`);
  for (const program of [mapmender, makeSample, d88])
    if (!fs.existsSync(program)) lacks.push(`${program} (cmake -S . -B build && cmake --build build)`);
  return lacks;
}

export function launch() {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-default-apps'];
  // Chromium refuses to start as root with its sandbox; users are not root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: findChromium(), headless: true, args });
}

export function tempDir(prefix = 'mapmender-web-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// An image written by make_sample: DISKS disks, the unpatched player disk at PLAYER.
export function sample(file, disks = 1, player = 0) {
  execFileSync(makeSample, [file, String(disks), String(player)], { stdio: 'ignore' });
  return file;
}

// The native tool run as the page runs it, `mapmender -i INDEX NAME` in a folder of its
// own holding a copy of the image under its name: the lines it printed and the bytes
// of its output, or null.
export function runNative(image, name, index) {
  const dir = tempDir('mapmender-native-');
  try {
    fs.copyFileSync(image, path.join(dir, name));
    const ran = spawnSync(mapmender, ['-i', String(index), name], { cwd: dir, encoding: 'utf8' });
    const outputs = fs.readdirSync(dir).filter((file) => file !== name);
    return {
      lines: ran.stdout.split('\n').slice(0, -1),
      stderr: ran.stderr,
      status: ran.status,
      output: outputs.length === 1 ? fs.readFileSync(path.join(dir, outputs[0])) : null,
      outputName: outputs.length === 1 ? outputs[0] : null,
    };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const kTypes = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

// A static server of the page's folder on 127.0.0.1; it keeps the paths asked for.
export async function serve(dir = pageDir) {
  const asked = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    asked.push(url.pathname);
    const file = path.join(dir, path.normalize(decodeURIComponent(url.pathname)));
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': kTypes[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { url: `${origin}/index.html`, origin, asked, close: () => new Promise((done) => server.close(done)) };
}

export const fileUrl = () => pathToFileURL(path.join(pageDir, 'index.html')).href;

// A page in a browser context of its own (nothing shared with other tests), which keeps
// every request it makes, every CSP violation and every script error, and saves
// downloads into its own folder.
export async function openPage(browser, url, { width = 1000, height = 900 } = {}) {
  const downloads = tempDir('mapmender-downloads-');
  const context = await browser.createBrowserContext({ downloadBehavior: { policy: 'allow', downloadPath: downloads } });
  const page = await context.newPage();
  await page.setViewport({ width, height });
  const requests = [];
  const errors = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.evaluateOnNewDocument(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (event) =>
      window.violations.push(`${event.violatedDirective} ${event.blockedURI}`));
  });
  await page.goto(url);
  return {
    page, requests, errors, downloads,
    async close() {
      await context.close();
      fs.rmSync(downloads, { recursive: true, force: true });
    },
  };
}

// Waits for the page's mark `name` (page.js names its steps) made after `since`.
export function markAfter(page, name, since) {
  return page.waitForFunction((name, since) => performance.getEntriesByName(name).some((m) => m.startTime > since),
    {}, name, since);
}

export const now = (page) => page.evaluate(() => performance.now());

// Chooses the file through #image and waits until the page has answered: a disk list,
// or an error.
export async function choose(page, file) {
  const since = await now(page);
  const input = await page.$('#image');
  await input.uploadFile(file);
  await markAfter(page, 'mapmender:read', since);
}

// Chooses disk `index` (the preselected one when undefined), presses Patch and waits
// until the page has shown what the tool said.
export async function patch(page, index) {
  if (index !== undefined) await page.click(`input[name=disk][value="${index}"]`);
  const since = await now(page);
  await page.click('#patch');
  await markAfter(page, 'mapmender:ready', since);
}

// What the page shows: the lines of #log, the disk choices, the download link.
export function shown(page) {
  return page.evaluate(() => {
    const log = document.querySelector('#log').textContent;
    const link = document.querySelector('#download');
    const visible = (element) => !!element && element.checkVisibility();
    return {
      log,
      lines: log === '' ? [] : log.split('\n').slice(0, -1),
      disks: [...document.querySelectorAll('input[name=disk]')].map((radio) => ({
        value: radio.value,
        checked: radio.checked,
        mark: radio.closest('label').querySelector('.mark')?.className.replace('mark ', '') ?? '',
      })),
      diskListVisible: visible(document.querySelector('#disk-step')),
      download: visible(link) ? { name: link.getAttribute('download'), href: link.href, text: link.textContent } : null,
    };
  });
}

// Waits for the browser to save the download `name` into downloads: its bytes.
export async function saved(downloads, name) {
  const file = path.join(downloads, name);
  for (let waited = 0; waited < 30000; waited += 50) {
    if (fs.existsSync(file)) return fs.readFileSync(file);  // Chromium names it when complete
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`no download named ${name} in ${downloads}: ${fs.readdirSync(downloads).join(', ')}`);
}

// Clicks the download link: the bytes saved under `name`.
export async function download(page, downloads, name) {
  await page.click('#download');
  return saved(downloads, name);
}
