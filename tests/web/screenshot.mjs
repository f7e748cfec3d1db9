// Takes docs/page.png, the README's picture of the page: a three-disk image with the
// player disk in the middle, just patched.
//
//   node tests/web/screenshot.mjs [OUT.png]
import fs from 'node:fs';
import path from 'node:path';

import * as h from './harness.mjs';

const out = path.resolve(process.argv[2] ?? path.join(h.repo, 'docs/page.png'));
const lacks = h.missing();
if (lacks.length > 0) {
  console.error(`screenshot.mjs needs ${lacks.join('; ')}`);
  process.exit(1);
}
const dir = h.tempDir('mapmender-shot-');
const browser = await h.launch();
const server = await h.serve();
try {
  const opened = await h.openPage(browser, server.url, { width: 760, height: 600 });
  await opened.page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
  await h.choose(opened.page, h.sample(path.join(dir, 'collection.d88'), 3, 1));
  await h.patch(opened.page);
  await opened.page.screenshot({ path: out, fullPage: true });
  await opened.close();
  console.log(`written: ${out}`);
} finally {
  await server.close();
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
