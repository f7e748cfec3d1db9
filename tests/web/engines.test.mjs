// The page's main rows in the two engines besides Chromium (engines.mjs): Firefox
// and WebKit, from 127.0.0.1 and from file://. A one-disk patch whose download is the
// native tool's output byte for byte, a refusal, and the page in Japanese.
//
// What an engine cannot do, the rows say where it matters: through WebDriver classic
// WebKit reports no requests (the CSP still forbids them, and Chromium's rows count
// them), and its listeners start only once the page has loaded.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { engines } from './engines.mjs';
import * as h from './harness.mjs';

for (const engine of engines) {
  const lacks = [...h.missing().filter((lack) => !lack.startsWith('chromium')), ...engine.missing()];
  if (lacks.length > 0) {
    const message = `SKIPPED: the ${engine.name} rows need ${lacks.join('; ')}`;
    console.log(message);
    // With CI set, a missing engine fails the run instead.
    test(`the ${engine.name} rows have what they need`, { skip: process.env.CI ? false : message }, () => {
      assert.fail(message);
    });
  } else {
    rows(engine);
  }
}

function rows(engine) {
  describe(engine.name, { timeout: 300000 }, () => {
    let dir;
    let server;
    let browser;
    let tab;
    const at = (name) => path.join(dir, name);

    before(async () => {
      dir = h.tempDir();
      h.sample(at('orv-player.d88'));
      fs.writeFileSync(at('short.d88'), fs.readFileSync(at('orv-player.d88')).subarray(0, 100000));
      server = await h.serve();
      browser = await engine.start();
      tab = await browser.open(server.url);
    });

    after(async () => {
      await tab?.close();
      await browser?.close();
      await server?.close();
      if (dir) fs.rmSync(dir, { recursive: true, force: true });
    });

    async function checkQuiet(origin) {
      const { requests, violations, errors } = await tab.quiet();
      // Firefox reports data: addresses too (the page's empty icon, a font of its own),
      // which never leave the computer.
      const own = [...(origin === 'file://' ? [h.fileUrl(), 'blob:'] : [`${origin}/mapmender.html`, `blob:${origin}/`]),
        'data:'];
      if (requests) assert.deepEqual(requests.filter((url) => !own.some((prefix) => url.startsWith(prefix))), []);
      assert.deepEqual([violations, errors], [[], []], 'no CSP violation, no script error');
    }

    for (const where of ['http', 'file']) {
      const page = () => (where === 'http' ? server.url : h.fileUrl());
      const origin = () => (where === 'http' ? server.origin : 'file://');
      const from = where === 'http' ? 'from 127.0.0.1' : 'from file://';

      test(`one disk patched, the download the native output byte for byte, ${from}`, async () => {
        await tab.goto(page());
        await tab.choose(at('orv-player.d88'));
        await tab.patch();
        const seen = await tab.shown();
        const native = h.runNative(at('orv-player.d88'), 'orv-player.d88', 0);
        assert.deepEqual(seen.lines, native.lines);
        assert.deepEqual(seen.lines, ['completed!']);
        assert.deepEqual(seen.outcome, { key: 'patched', role: 'status', text: h.words('en', 'outcome-patched',
          { number: 1 }), next: h.words('en', 'next-patched'), visible: true });
        assert.equal(seen.download?.name, 'orv-player.NEW.d88');
        const saved = await tab.download('orv-player.NEW.d88', native.output.length);
        assert.ok(saved.equals(native.output), 'the download is the native output byte for byte');
        await checkQuiet(origin());
      });

      test(`a damaged image refused, with the tool's lines, ${from}`, async () => {
        await tab.goto(page());
        await tab.choose(at('short.d88'));
        const seen = await tab.shown();
        assert.deepEqual(seen.lines, h.runNative(at('short.d88'), 'short.d88', 0).lines);
        assert.equal(seen.lines.at(-1), "ERROR: read disk image 'short.d88'");
        assert.deepEqual([seen.outcome?.key, seen.outcome?.role, seen.details, seen.download, seen.diskListVisible],
          ['damaged', 'alert', { open: true }, null, false]);
        await checkQuiet(origin());
      });

      test(`the page in Japanese, ${from}`, async () => {
        await tab.goto(`${page()}#lang=ja`);
        assert.deepEqual(await tab.evaluate(() => [document.documentElement.lang, document.title]),
          ['ja', h.texts.ja['page-title']]);
        await tab.choose(at('orv-player.d88'));
        await tab.patch();
        const seen = await tab.shown();
        assert.deepEqual([seen.outcome?.text, seen.download?.text], [h.words('ja', 'outcome-patched', { number: 1 }),
          h.words('ja', 'download', { file: 'orv-player.NEW.d88' })]);
        const native = h.runNative(at('orv-player.d88'), 'orv-player.d88', 0);
        assert.ok((await tab.download('orv-player.NEW.d88', native.output.length)).equals(native.output));
        await checkQuiet(origin());
      });
    }
  });
}
