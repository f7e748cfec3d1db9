// The browser page's time from choosing a file to the download being ready, in
// headless Chromium: for each image, ROUNDS fresh pages from a server on 127.0.0.1,
// each given the file, its preselected disk patched.
//
//   node bench/web_bench.mjs [ROUNDS]
//
// It needs the native build in build/ (make_sample), the page in build-web/page/ and
// `npm ci` in tests/web/ (puppeteer-core); MAPMENDER_BUILD, MAPMENDER_PAGE and
// CHROMIUM name other places.
//
// In the page (its performance marks): reading the file and listing its disks
// (choose to read) plus patching and offering the download (patch to ready); the
// time a person takes to press Patch in between is left out. Beside it, the whole
// round as the driver sees it, from handing over the file to the visible link, with
// the click in between and the round trips to the browser included.
import fs from 'node:fs';
import path from 'node:path';

import * as h from '../tests/web/harness.mjs';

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

const browser = await h.launch();
const server = await h.serve();
try {
  console.log(`${browser.process()?.spawnfile ?? 'chromium'} ${await browser.version()}, ${rounds} rounds`);
  console.log('| image | bytes | in the page: read + patch | read | patch | whole round |');
  console.log('|---|---|---|---|---|---|');
  for (const image of images) {
    const read = [], patch = [], whole = [];
    for (let round = 0; round < rounds; ++round) {
      const opened = await h.openPage(browser, server.url);
      const { page } = opened;
      const start = performance.now();
      await h.choose(page, image.file);
      await h.patch(page);
      whole.push(performance.now() - start);
      const marks = await page.evaluate(() =>
        Object.fromEntries(performance.getEntriesByType('mark').map((mark) => [mark.name, mark.startTime])));
      if (!(await h.shown(page)).download) throw new Error(`no download for ${image.name}`);
      read.push(marks['mapmender:read'] - marks['mapmender:choose']);
      patch.push(marks['mapmender:ready'] - marks['mapmender:patch']);
      await opened.close();
    }
    const both = read.map((value, i) => value + patch[i]);
    console.log(`| ${image.name} | ${fs.statSync(image.file).size.toLocaleString('en-US')} | **${ms(median(both))}** ` +
      `(${ms(Math.min(...both))} to ${ms(Math.max(...both))}) | ${ms(median(read))} | ${ms(median(patch))} | ` +
      `${ms(median(whole))} |`);
  }
} finally {
  await server.close();
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
