// The browser page's time from opening to being ready, and from choosing a file to
// the download being ready, in headless Chromium: ROUNDS rounds each.
//
//   node bench/web_bench.mjs [ROUNDS]
//
// It needs the native build in build/ (make_sample), the page in build-web/page/ and
// `npm ci` in tests/web/ (puppeteer-core); MAPMENDER_BUILD, MAPMENDER_PAGE and
// CHROMIUM name other places. Run it under `taskset -c 0,1` for two cores.
//
// Opening: from the start of the navigation to the page's mark "started" (the module
// compiled and started, every text in place; the first paint follows), and the part
// of it after the page's last byte arrived, from 127.0.0.1 and from file://, in
// turn, in one tab that goes to an empty page of the same site and back each round,
// so that the start of a browser process is left out. The tab is driven over a bare DevTools pipe,
// with no domain enabled and nothing injected, because puppeteer's own work at each
// navigation (its script worlds and bindings) takes longer than the page.
// Choosing: in the page (its performance marks), reading the file and listing its
// disks (choose to read) plus patching and offering the download (patch to ready);
// the time a person takes to press Patch in between is left out. Beside it, the whole
// round as the driver sees it, from handing over the file to the visible link, with
// the click in between and the round trips to the browser included; and the click on
// the HFE file's link, which makes that file, timed in the page.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import * as h from '../tests/web/harness.mjs';

// Chromium with its DevTools protocol on a pipe (file descriptors 3 and 4): send(method,
// params, session) answers with the result.
function devtools() {
  const profile = h.tempDir('mapmender-bench-profile-');
  const child = spawn(h.findChromium(), [...h.chromiumArgs(), '--headless', '--remote-debugging-pipe',
    `--user-data-dir=${profile}`, 'about:blank'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const waiting = new Map();
  let received = '';
  let sent = 0;
  child.stdio[4].setEncoding('utf8');
  child.stdio[4].on('data', (chunk) => {
    received += chunk;
    for (let end; (end = received.indexOf('\0')) >= 0; received = received.slice(end + 1)) {
      const message = JSON.parse(received.slice(0, end));
      waiting.get(message.id)?.(message);
      waiting.delete(message.id);
    }
  });
  return {
    send: (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
      const id = ++sent;
      waiting.set(id, (message) => (message.error ? reject(new Error(message.error.message)) : resolve(message.result)));
      child.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    }),
    async close() {
      child.stdio[3].write(JSON.stringify({ id: ++sent, method: 'Browser.close' }) + '\0');
      await exited;
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10 }); // its helpers may still write
    },
  };
}

// Openings of each [url, blank] in one tab, a round of each in turn after one that is
// not counted (the first start of the renderer and of its fonts): for each url, the
// times from the navigation's start to "started" and to the first paint.
async function openings(pages) {
  const chromium = devtools();
  try {
    const { targetId } = await chromium.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await chromium.send('Target.attachToTarget', { targetId, flatten: true });
    const evaluate = async (expression) =>
      (await chromium.send('Runtime.evaluate', { expression, returnByValue: true }, sessionId)).result.value;
    const times = pages.map(() => []);
    for (let round = -1; round < rounds; ++round) {
      for (const [i, [url, blank]] of pages.entries()) {
        await chromium.send('Page.navigate', { url: blank }, sessionId);
        await chromium.send('Page.navigate', { url }, sessionId);
        let seen;
        for (let waited = 0; !seen && waited < 10000; waited += 10) {
          await new Promise((resolve) => setTimeout(resolve, 10));
          seen = await evaluate(`(() => {
            const [started, painted] = ['mapmender:started', 'first-contentful-paint']
              .map((name) => performance.getEntriesByName(name)[0]?.startTime);
            const arrived = performance.getEntriesByType('navigation')[0]?.responseEnd;
            return started !== undefined && painted !== undefined && { started, painted, arrived };
          })()`);
        }
        if (!seen) throw new Error(`${url} did not start`);
        if (round >= 0) times[i].push(seen);
      }
    }
    return times;
  } finally {
    await chromium.close();
  }
}

const rounds = Number(process.argv[2] ?? 21);
const lacks = h.missing();
if (lacks.length > 0) {
  console.error(`web_bench needs ${lacks.join('; ')}`);
  process.exit(1);
}

const dir = h.tempDir('mapmender-bench-');
const images = [
  { name: '1 disk, player at 0', file: h.sample(path.join(dir, 'one.d88')) },
  { name: '10 disks, player at 5', file: h.sample(path.join(dir, 'ten.d88'), 10, 5) },
];

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;
const spread = (values) => `**${ms(median(values))}** (${ms(Math.min(...values))} to ${ms(Math.max(...values))})`;
const marks = (page) => page.evaluate(() =>
  Object.fromEntries(performance.getEntriesByType('mark').map((mark) => [mark.name, mark.startTime])));

// The page and an empty page beside it (any other path), on 127.0.0.1 and as files.
const server = http.createServer((request, response) => {
  const page = request.url === '/mapmender.html';
  response.writeHead(200, { 'content-type': 'text/html' }).end(page ? fs.readFileSync(h.pageFile) : '');
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;
fs.writeFileSync(path.join(dir, 'blank.html'), '');
const browser = await h.launch();
try {
  console.log(`${browser.process()?.spawnfile ?? 'chromium'} ${await browser.version()}, ${rounds} rounds, ` +
    `mapmender.html ${fs.statSync(h.pageFile).size.toLocaleString('en-US')} bytes`);
  console.log('\n| opened from | open to ready | of which the page, once it has arrived | to the first paint |');
  console.log('|---|---|---|---|');
  const [served, file] = await openings([[`${origin}/mapmender.html`, `${origin}/blank`],
    [h.fileUrl(), pathToFileURL(path.join(dir, 'blank.html')).href]]);
  for (const [where, times] of [['127.0.0.1', served], ['file://', file]]) {
    console.log(`| ${where} | ${spread(times.map((time) => time.started))} | ` +
      `${ms(median(times.map((time) => time.started - time.arrived)))} | ` +
      `${ms(median(times.map((time) => time.painted)))} |`);
  }

  console.log('\n| image | bytes | in the page: read + patch | read | patch | whole round | HFE link |');
  console.log('|---|---|---|---|---|---|---|');
  for (const image of images) {
    const read = [], patch = [], whole = [], hfe = [];
    for (let round = 0; round < rounds; ++round) {
      const opened = await h.openPage(browser, h.fileUrl());
      const { page } = opened;
      const start = performance.now();
      await h.choose(page, image.file);
      await h.patch(page);
      whole.push(performance.now() - start);
      const steps = await marks(page);
      if (!(await h.shown(page)).download) throw new Error(`no download for ${image.name}`);
      read.push(steps['mapmender:read'] - steps['mapmender:choose']);
      patch.push(steps['mapmender:ready'] - steps['mapmender:patch']);
      hfe.push(await page.evaluate(() => {
        // The page's own listener makes the file; the download itself is left out.
        window.addEventListener('click', (event) => event.preventDefault(), { once: true });
        const start = performance.now();
        document.querySelector('#download-hfe').click();
        return performance.now() - start;
      }));
      await opened.close();
    }
    const both = read.map((value, i) => value + patch[i]);
    console.log(`| ${image.name} | ${fs.statSync(image.file).size.toLocaleString('en-US')} | ${spread(both)} | ` +
      `${ms(median(read))} | ${ms(median(patch))} | ${ms(median(whole))} | ${ms(median(hfe))} |`);
  }
} finally {
  await new Promise((resolve) => server.close(resolve));
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
