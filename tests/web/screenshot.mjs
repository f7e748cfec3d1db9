// Takes the README's pictures of the page, one per language: docs/page-en.png and
// docs/page-ja.png, a three-disk image with the player disk in the middle, just
// patched.
//
//   node tests/web/screenshot.mjs [FOLDER]
import fs from 'node:fs';
import path from 'node:path';

import * as h from './harness.mjs';

const folder = path.resolve(process.argv[2] ?? path.join(h.repo, 'docs'));
const lacks = h.missing();
if (lacks.length > 0) {
  console.error(`screenshot.mjs needs ${lacks.join('; ')}`);
  process.exit(1);
}
fs.mkdirSync(folder, { recursive: true });
const dir = h.tempDir('mapmender-shot-');
const browser = await h.launch();
const server = await h.serve();
try {
  const image = h.sample(path.join(dir, 'collection.d88'), 3, 1);
  for (const language of ['en', 'ja']) {
    const opened = await h.openPage(browser, server.url, { width: 760, height: 600, languages: [language] });
    await opened.page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
    await h.choose(opened.page, image);
    await h.patch(opened.page);
    await opened.page.evaluate(() => document.activeElement.blur()); // no focus ring in the picture
    const out = path.join(folder, `page-${language}.png`);
    await opened.page.screenshot({ path: out, fullPage: true });
    await opened.close();
    console.log(`written: ${out}`);
  }
} finally {
  await server.close();
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
