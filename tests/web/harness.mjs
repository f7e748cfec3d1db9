// What the page's tests, its benchmark and its screenshot share: where the builds and
// the browser are, sample images made with the project's own tools, a static server
// on 127.0.0.1, and a page driven as a person drives it.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

import puppeteer from 'puppeteer-core';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// The native build of the CI's second stage, and the page of the emscripten build.
export const nativeBuild = path.resolve(process.env.MAPMENDER_BUILD ?? path.join(repo, 'build'));
export const pageDir = path.resolve(process.env.MAPMENDER_PAGE ?? path.join(repo, 'build-web/page'));
// The page is this one file.
export const pageFile = path.join(pageDir, 'mapmender.html');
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
  if (!fs.existsSync(pageFile))
    lacks.push(`the page ${pageFile} (emcmake cmake -S . -B build-web && cmake --build build-web)`);
  for (const program of [mapmender, makeSample, d88])
    if (!fs.existsSync(program)) lacks.push(`${program} (cmake -S . -B build && cmake --build build)`);
  return lacks;
}

// Chromium's switches for the tests: nothing that reaches out on its own.
export function chromiumArgs() {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-default-apps'];
  // Chromium refuses to start as root with its sandbox; users are not root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return args;
}

export function launch() {
  return puppeteer.launch({ executablePath: findChromium(), headless: true, args: chromiumArgs() });
}

export function tempDir(prefix = 'mapmender-web-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// An image written by make_sample: DISKS disks, the unpatched player disk at PLAYER.
export function sample(file, disks = 1, player = 0) {
  execFileSync(makeSample, [file, String(disks), String(player)], { stdio: 'ignore' });
  return file;
}

// The native tool run as the page runs it, `mapmender -i INDEX -- NAME` in a folder of
// its own holding a copy of the image under its name: the lines it printed and the
// bytes of its output, or null.
export function runNative(image, name, index) {
  const dir = tempDir('mapmender-native-');
  try {
    fs.copyFileSync(image, path.join(dir, name));
    const ran = spawnSync(mapmender, ['-i', String(index), '--', name], { cwd: dir, encoding: 'utf8' });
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
// /frame.html?page=URL&width=W&height=H is a page that holds URL in an iframe of W x H.
export async function serve(dir = pageDir) {
  const asked = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    asked.push(url.pathname);
    if (url.pathname === '/frame.html') {
      const [page, width, height] = ['page', 'width', 'height'].map((name) => url.searchParams.get(name));
      const escaped = page.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
      response.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><body style="margin:0">' +
        `<iframe src="${escaped}" style="border:0;width:${Number(width)}px;height:${Number(height)}px"></iframe>`);
      return;
    }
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
  return { url: `${origin}/mapmender.html`, origin, asked, close: () => new Promise((done) => server.close(done)) };
}

export const fileUrl = () => pathToFileURL(pageFile).href;

// A page in a browser context of its own (nothing shared with other tests), which keeps
// every request it makes, every CSP violation and every script error, and saves
// downloads into its own folder. `languages` stands for the browser's languages
// (navigator.languages), in Chromium.
// `agent` stands for the browser's user agent, and `touch` for a touch screen of that
// many points, in Chromium, from the first script on.
export async function openPage(browser, url, { width = 1000, height = 900, languages, agent, touch } = {}) {
  const downloads = tempDir('mapmender-downloads-');
  const context = await browser.createBrowserContext({ downloadBehavior: { policy: 'allow', downloadPath: downloads } });
  const page = await context.newPage();
  await page.setViewport({ width, height });
  if (languages || agent || touch) {
    const session = await page.createCDPSession();
    await session.send('Emulation.setUserAgentOverride',
      { userAgent: agent ?? await browser.userAgent(), acceptLanguage: (languages ?? ['en']).join(',') });
    if (touch) await session.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: touch });
  }
  const requests = [];
  const errors = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.evaluateOnNewDocument(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (event) =>
      window.violations.push(`${event.violatedDirective} ${event.blockedURI}`));
  });
  const opened = {
    page, requests, errors, downloads,
    // The page anew at url, in the same tab, which spares a test the start of a
    // browser process: what it kept is emptied.
    async reopen(to) {
      requests.length = 0;
      errors.length = 0;
      for (const file of fs.readdirSync(downloads)) fs.rmSync(path.join(downloads, file));
      if (to.includes('#')) await page.goto('about:blank'); // else only the fragment would change
      await page.goto(to);
      await started(page);
    },
    async close() {
      await context.close();
      fs.rmSync(downloads, { recursive: true, force: true });
    },
  };
  await opened.reopen(url);
  return opened;
}

// Waits for the page's mark `name` (page.js names its steps) made after `since`.
export function markAfter(page, name, since) {
  return page.waitForFunction((name, since) => performance.getEntriesByName(name).some((m) => m.startTime > since),
    {}, name, since);
}

export const now = (page) => page.evaluate(() => performance.now());

// Waits until the page has started its module (its mark: started).
export const started = (page) =>
  page.waitForFunction(() => performance.getEntriesByName('mapmender:started').length > 0);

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

// Presses Repair and patch and waits until the page has shown what came of it.
export async function repair(page) {
  const since = await now(page);
  await page.click('#repair');
  await markAfter(page, 'mapmender:ready', since);
}

// The native tools run as the page's Repair and patch runs them: `d88 repair` of the
// image into a folder of its own under the same name, then mapmender on that, as
// runNative runs it; with the repair lines of `d88 repair` (on its standard error).
export function repairNative(image, name, index) {
  const dir = tempDir('mapmender-repair-');
  try {
    const repaired = path.join(dir, name);
    const ran = spawnSync(d88, ['repair', image, repaired], { encoding: 'utf8' });
    const repairLines = ran.stderr.split('\n').filter((line) => line.startsWith('repair: '));
    return { repairLines, ...runNative(repaired, name, index) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// What the page shows: its language, the status line, the outcome, the lines under
// Details, the disk choices, the steps' headings, Patch, the download link. A function the page runs, also
// through WebDriver: it takes nothing from outside.
export function shownInPage() {
  const $ = (selector) => document.querySelector(selector);
  const log = [...document.querySelectorAll('#runs .log')].map((pre) => pre.textContent).join('');
  const link = $('#download');
  const outcome = $('#outcome');
  // checkVisibility() where the browser has it; else whether it takes room.
  const visible = (element) => !!element &&
    (element.checkVisibility ? element.checkVisibility() : element.getClientRects().length > 0);
  return {
    lang: document.documentElement.lang,
    status: $('#status').textContent,
    outcome: outcome.dataset.outcome === undefined ? null : {
      key: outcome.dataset.outcome,
      role: outcome.getAttribute('role'),
      text: $('#outcome-text').textContent,
      next: $('#outcome-next').textContent,
      visible: visible(outcome),
    },
    log,
    lines: log === '' ? [] : log.split('\n').slice(0, -1),
    commands: [...document.querySelectorAll('#runs .command')].map((command) => command.textContent),
    details: visible($('#details')) ? { open: $('#details').open } : null,
    disks: [...document.querySelectorAll('input[name=disk]')].map((radio) => ({
      value: radio.value,
      checked: radio.checked,
      mark: radio.closest('label').querySelector('.mark')?.className.replace('mark ', '') ?? '',
    })),
    diskListVisible: visible($('#disk-step')),
    steps: [...document.querySelectorAll('h2')].filter(visible).map((heading) => heading.textContent),
    patchShown: visible($('#patch')),
    patchEnabled: !$('#patch').disabled,
    repairShown: visible($('#repair')),
    download: visible(link) ? { name: link.getAttribute('download'), href: link.href, text: link.textContent } : null,
  };
}

// A function the page runs: where the focused element and the element `top` are: top at the top of the window
// (or the page scrolled to its end), the focused one starting above the window's bottom.
export function placed(top) {
  const focused = document.activeElement;
  const at = document.getElementById(top).getBoundingClientRect().top;
  const end = window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1;
  return {
    focused: focused.id,
    top: at >= 0 && (at < 40 || end),
    below: focused.getBoundingClientRect().top < window.innerHeight,
  };
}

export const shown = (page) => page.evaluate(shownInPage);

// The page's tables of texts (web/texts/LANGUAGE.json), and a text of them as the page
// words it: {name} replaced by its value, a value being a string or a number, a text
// of its own ({ key, values }), or a list of those.
export const texts = Object.fromEntries(['en', 'ja'].map((language) =>
  [language, JSON.parse(fs.readFileSync(path.join(repo, 'web/texts', `${language}.json`), 'utf8'))]));

export function words(language, key, values = {}) {
  const table = texts[language];
  if (!(key in table)) throw new Error(`no text ${key} in ${language}`);
  const value = (given) => {
    if (Array.isArray(given)) return given.map(value).join(table['list-separator']);
    if (given && typeof given === 'object') return words(language, given.key, given.values);
    if (given === undefined) throw new Error(`${key} in ${language} lacks a value`);
    return String(given);
  };
  return table[key].replace(/\{(\w+)\}/g, (_, name) => value(values[name]));
}

// A line of the library's as the page shows it in a language, found apart from the
// library: the English text of web/texts/en.json (its d88- keys, in their order) that
// the line fills, each value taken as the line shows it and put into the language's
// text. Any other line, and every line in English, as it is.
const libraryTexts = Object.entries(texts.en).filter(([key]) => key.startsWith('d88-')).map(([key, format]) => {
  const names = [];
  const pattern = format.split(/(\{[a-z_]+(?:\+1)?(?::[0-9]*[dXxu])?\})/).map((part, i) => {
    if (i % 2 === 0) return part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    const [, name, spec] = part.match(/^\{([a-z_]+(?:\+1)?)(?::([0-9]*[dXxu]))?\}$/);
    names.push(name);
    return spec && /[Xx]$/.test(spec) ? '([0-9A-Fa-f]+)' : '(.*?)';
  }).join('');
  return { key, line: new RegExp(`^${pattern}$`), names };
});

export function library(language, line) {
  if (language === 'en') return line;
  for (const { key, line: pattern, names } of libraryTexts) {
    const filled = line.match(pattern);
    if (!filled) continue;
    const values = Object.fromEntries(names.map((name, i) => [name, filled[i + 1]]));
    return texts[language][key].replace(/\{([a-z_]+(?:\+1)?)(?::[0-9]*[dXxu])?\}/g, (all, name) => values[name] ?? all);
  }
  return line;
}

// Waits for the browser to save the download `name` into downloads: its bytes.
export async function saved(downloads, name) {
  const file = path.join(downloads, name);
  for (let waited = 0; waited < 30000; waited += 10) {
    if (fs.existsSync(file)) return fs.readFileSync(file);  // Chromium names it when complete
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`no download named ${name} in ${downloads}: ${fs.readdirSync(downloads).join(', ')}`);
}

// Clicks the download link: the bytes saved under `name`.
export async function download(page, downloads, name) {
  await page.click('#download');
  return saved(downloads, name);
}

// ZIP archives built here, as the format's public description lays them out: for each
// entry a local header and its data, then the central directory and its end record.
// An entry is { name, data, method: 'stored' or 'deflated' }, its name a string (UTF-8,
// flagged so) or the bytes of a name in another encoding (unflagged).
const kCrcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

export function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) crc = kCrcTable[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

export function zip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data, method = 'deflated' } of entries) {
    const utf8 = typeof name === 'string';
    const rawName = utf8 ? Buffer.from(name, 'utf8') : Buffer.from(name);
    const packed = method === 'stored' ? Buffer.from(data) : zlib.deflateRawSync(data);
    const fields = (header, at) => {
      header.writeUInt16LE(20, at); // version needed: 2.0
      header.writeUInt16LE(utf8 ? 0x0800 : 0, at + 2);
      header.writeUInt16LE(method === 'stored' ? 0 : 8, at + 4);
      header.writeUInt16LE(0, at + 6); // time
      header.writeUInt16LE(0x21, at + 8); // 1980-01-01
      header.writeUInt32LE(crc32(data), at + 10);
      header.writeUInt32LE(packed.length, at + 14);
      header.writeUInt32LE(data.length, at + 18);
      header.writeUInt16LE(rawName.length, at + 22);
      header.writeUInt16LE(0, at + 24); // extra field
    };
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    fields(local, 4);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4); // made by
    fields(central, 6);
    central.writeUInt32LE(offset, 42);
    locals.push(local, rawName, packed);
    centrals.push(central, rawName);
    offset += local.length + rawName.length + packed.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// The offset of the track table in a disk header, and its entries' size.
const kTrackTable = 0x20;
const kEntry = 4;

// Damaged images that the lenient reading repairs, from the one-disk image in dir: a
// leaked pointer in the table's last two entries (162 and 163); the unused entries set
// to the disk's end; the file cut 5,000 bytes short; a disk size of 0.
export function writeRepairable(dir) {
  const at = (name) => path.join(dir, name);
  const player = fs.readFileSync(at('orv-player.d88'));
  const leaked = Buffer.from(player);
  leaked.writeUInt32LE(0x488de896, kTrackTable + kEntry * 162);
  leaked.writeUInt32LE(0x12345678, kTrackTable + kEntry * 163);
  fs.writeFileSync(at('leaked.d88'), leaked);
  const atEnd = Buffer.from(player);
  for (let slot = 0; slot < 164; ++slot) {
    const entry = kTrackTable + kEntry * slot;
    if (atEnd.readUInt32LE(entry) === 0) atEnd.writeUInt32LE(player.length, entry);
  }
  fs.writeFileSync(at('unused-at-end.d88'), atEnd);
  fs.writeFileSync(at('cut-short.d88'), player.subarray(0, player.length - 5000));
  const noSize = Buffer.from(player);
  noSize.writeUInt32LE(0, 0x1c); // the disk size
  fs.writeFileSync(at('no-size.d88'), noSize);
}

// The tests' ZIP files, from the images in dir: one image deflated in a folder beside
// a text; two images, stored and deflated, the second named in Shift-JIS without the
// UTF-8 flag, with macOS's resource fork of the first; only text; one cut short; one
// whose image fails its CRC; one packed with bzip2 (method 12); the first in the
// 64-bit form; the first with its image declared 4 GiB - 1 bytes long; one whose only
// entry named .d88 holds text.
export function writeZips(dir) {
  const at = (name) => path.join(dir, name);
  const player = fs.readFileSync(at('orv-player.d88'));
  const text = Buffer.from('This archive holds the player disk.\n');
  // プレイヤー.d88 in Shift-JIS.
  const sjisName = Buffer.concat([Buffer.from([0x83, 0x76, 0x83, 0x8c, 0x83, 0x43, 0x83, 0x84, 0x81, 0x5b]),
    Buffer.from('.d88')]);
  const one = zip([{ name: 'readme.txt', data: text }, { name: 'game/orv-player.d88', data: player }]);
  fs.writeFileSync(at('one.zip'), one);
  fs.writeFileSync(at('two.zip'), zip([
    { name: 'collection.d88', data: fs.readFileSync(at('collection.d88')), method: 'stored' },
    { name: '__MACOSX/._collection.d88', data: Buffer.alloc(82), method: 'stored' },
    { name: sjisName, data: player },
  ]));
  fs.writeFileSync(at('none.zip'), zip([{ name: 'readme.txt', data: text }]));
  fs.writeFileSync(at('short.zip'), one.subarray(0, one.length - 30));
  const stored = zip([{ name: 'orv-player.d88', data: player, method: 'stored' }]);
  const badCrc = Buffer.from(stored);
  badCrc[30 + 'orv-player.d88'.length + 0x100] ^= 1;
  fs.writeFileSync(at('bad-crc.zip'), badCrc);
  const bzip2 = Buffer.from(stored);
  bzip2.writeUInt16LE(12, 8); // the local header's method
  bzip2.writeUInt16LE(12, bzip2.indexOf(Buffer.from([0x50, 0x4b, 0x01, 0x02])) + 10); // the central header's
  fs.writeFileSync(at('bzip2.zip'), bzip2);
  fs.writeFileSync(at('text-as-d88.zip'), zip([{ name: 'game/notes.d88', data: Buffer.from('hello\n'.repeat(200)) }]));
  fs.writeFileSync(at('zip64.zip'), zip64(one));
  // The image's size declared as 4 GiB - 1, with no ZIP64 field: the entry's own.
  const declared = Buffer.from(one);
  const central = declared.lastIndexOf(Buffer.from([0x50, 0x4b, 0x01, 0x02])); // the image's, the last
  declared.writeUInt32LE(0xffffffff, central + 24);
  fs.writeFileSync(at('declares-4g.zip'), declared);
}

// An archive of zip() in the 64-bit form, as `zip -fz` writes one: the ZIP64 end
// record and its locator before the end record, whose directory offset says to look
// there.
function zip64(archive) {
  const end = archive.length - 22;
  const directorySize = archive.readUInt32LE(end + 12);
  const directoryOffset = archive.readUInt32LE(end + 16);
  const count = archive.readUInt16LE(end + 10);
  const record = Buffer.alloc(56);
  record.writeUInt32LE(0x06064b50, 0);
  record.writeBigUInt64LE(44n, 4); // the size of the rest of the record
  record.writeUInt16LE(45, 12); // made by
  record.writeUInt16LE(45, 14); // version needed: 4.5
  record.writeBigUInt64LE(BigInt(count), 24);
  record.writeBigUInt64LE(BigInt(count), 32);
  record.writeBigUInt64LE(BigInt(directorySize), 40);
  record.writeBigUInt64LE(BigInt(directoryOffset), 48);
  const locator = Buffer.alloc(20);
  locator.writeUInt32LE(0x07064b50, 0);
  locator.writeBigUInt64LE(BigInt(end), 8);
  locator.writeUInt32LE(1, 16); // disks
  const endRecord = Buffer.from(archive.subarray(end));
  endRecord.writeUInt32LE(0xffffffff, 16);
  return Buffer.concat([archive.subarray(0, end), record, locator, endRecord]);
}

// The steps' numbers as their headings show them, in order: 1, 2, 3 with no gap.
export const stepNumbers = (steps) => steps.map((heading) => Number(heading.split('.')[0]));
