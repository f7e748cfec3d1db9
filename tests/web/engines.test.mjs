// The page's main rows in the two engines besides Chromium (engines.mjs): Firefox
// and WebKit, from 127.0.0.1 and from file://. A one-disk patch whose download is the
// native tool's output byte for byte, a refusal, and the page in Japanese; disks
// numbered from 1 and the steps without a gap, the outcomes said at once, the answer in
// view at 360 px, Patch waiting for another disk, the HFE file's smaller link made when
// taken, and ZIP files of one and of two images and of an entry that is not an image;
// a damaged file repaired and patched.
//
// What an engine cannot do, the rows say where it matters: through WebDriver classic
// WebKit reports no requests (the CSP still forbids them, and Chromium's rows count
// them), and its listeners start only once the page has loaded.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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
      h.sample(at('collection.d88'), 3, 1);
      fs.writeFileSync(at('short.d88'), fs.readFileSync(at('orv-player.d88')).subarray(0, 100000));
      fs.writeFileSync(at('orv-player.NEW.d88'), h.runNative(at('orv-player.d88'), 'orv-player.d88', 0).output);
      execFileSync(h.d88, ['create', '2hd', at('no-map.d88'), 'DATA']);
      execFileSync(h.d88, ['join', at('no-player.d88'), at('no-map.d88'), at('no-map.d88')]);
      fs.writeFileSync(at('notes.txt'), 'this is not a disk image\n'.repeat(40));
      h.writeZips(dir);
      h.writeRepairable(dir);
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
        assert.deepEqual([h.stepNumbers(seen.steps), seen.patchEnabled], [[1, 2, 3], false]);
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

    test('disks numbered from 1, the -i value under Details', async () => {
      await tab.goto(server.url);
      await tab.choose(at('collection.d88'));
      assert.deepEqual(await tab.evaluate(() => [...document.querySelectorAll('.disk-title')]
        .map((title) => title.textContent.split(' [')[0])), [1, 2, 3].map((number) =>
        h.words('en', 'disk', { number, count: 3 })));
      await tab.patch();
      const seen = await tab.shown();
      assert.equal(seen.outcome.text, h.words('en', 'outcome-patched', { number: 2 }));
      assert.deepEqual(seen.commands, [h.words('en', 'run-command',
        { number: 2, option: '-i 1', command: 'mapmender -i 1 collection.d88' })]);
      assert.equal(seen.patchEnabled, false, 'Patch waits for another disk');
      await tab.evaluate(() => document.querySelector('input[name=disk][value="0"]').click());
      assert.equal((await tab.shown()).patchEnabled, true, 'another disk chosen');
    });

    test('the HFE file: a smaller link under the download, made when it is taken', async () => {
      await tab.goto(server.url, [360, 740]);
      await tab.choose(at('collection.d88'));
      await tab.patch();
      const placed = await tab.evaluate(() => {
        const box = (selector) => document.querySelector(selector).getBoundingClientRect();
        const size = (selector) => parseFloat(getComputedStyle(document.querySelector(selector)).fontSize);
        return {
          under: box('#download-hfe').top >= box('#download').bottom && box('#hfe-note').top >= box('#download-hfe').bottom,
          smaller: size('#download-hfe') < size('#download') && box('#download-hfe').height < box('#download').height,
          made: performance.getEntriesByName('mapmender:hfe').length,
        };
      });
      assert.deepEqual(placed, { under: true, smaller: true, made: 0 });
      const native = h.runNative(at('collection.d88'), 'collection.d88', 1);
      const exported = path.join(dir, 'collection.NEW.hfe');
      fs.writeFileSync(at('collection.NEW.d88'), native.output);
      execFileSync(h.d88, ['export', '--overwrite', at('collection.NEW.d88'), '1', exported]);
      const hfe = fs.readFileSync(exported);
      assert.ok((await tab.download('collection.NEW.hfe', hfe.length, '#download-hfe')).equals(hfe));
      assert.equal(await tab.evaluate(() => performance.getEntriesByName('mapmender:hfe').length), 1);
    });

    // Said at once, without Patch.
    const atOnce = [
      { file: 'orv-player.NEW.d88', key: 'already', values: { number: 1 }, next: 'next-already', listed: false },
      { file: 'no-player.d88', key: 'no-player', values: { count: 2 }, next: 'next-choose-player', listed: true },
      { file: 'no-map.d88', key: 'no-map', values: { number: 1 }, next: 'next-no-player', listed: false },
      { file: 'short.d88', key: 'damaged', values: {}, next: 'next-damaged', listed: false },
      { file: 'notes.txt', key: 'not-d88', values: {}, next: 'next-not-d88', listed: false },
    ];
    for (const row of atOnce) {
      test(`${row.file}: ${row.key}, said at once, in view and focused at 360 px`, async () => {
        await tab.goto(server.url, [360, 740]);
        assert.equal(await tab.evaluate(() => window.innerWidth), 360);
        await tab.choose(at(row.file));
        const seen = await tab.shown();
        assert.deepEqual([seen.outcome?.key, seen.outcome?.text, seen.outcome?.next, seen.patchShown,
          seen.diskListVisible], [row.key, h.words('en', `outcome-${row.key}`, row.values),
          h.words('en', row.next), false, row.listed]);
        assert.deepEqual(await tab.evaluate(h.placed, 'outcome'), { focused: 'outcome', top: true, below: true });
        assert.deepEqual(h.stepNumbers(seen.steps), row.listed ? [1, 2, 3] : [1, 2], 'no gap in the steps');
      });
    }

    test('a disk list in view and focused at 360 px, under its status line', async () => {
      await tab.goto(server.url, [360, 740]);
      await tab.choose(at('collection.d88'));
      assert.deepEqual(await tab.evaluate(h.placed, 'status'), { focused: 'disk-step', top: true, below: true });
    });

    test('a damaged file the page repairs: the offer, then the repaired copy patched', async () => {
      await tab.goto(server.url, [360, 740]);
      await tab.choose(at('leaked.d88'));
      let seen = await tab.shown();
      assert.deepEqual([seen.outcome?.key, seen.outcome?.text, seen.repairShown], ['repairable',
        h.words('en', 'outcome-repairable', { faults: [{ key: 'repair-table' }] }), true]);
      assert.deepEqual(await tab.evaluate(h.placed, 'outcome'), { focused: 'outcome', top: true, below: true });
      await tab.repair();
      seen = await tab.shown();
      const native = h.repairNative(at('leaked.d88'), 'leaked.d88', 0);
      assert.deepEqual([seen.outcome?.key, seen.lines], ['patched', [...native.repairLines, 'completed!']]);
      assert.ok((await tab.download('leaked.NEW.d88', native.output.length)).equals(native.output));
    });

    test('a ZIP file of one image, opened as if chosen, the download named after it', async () => {
      await tab.goto(server.url);
      await tab.choose(at('one.zip'));
      assert.equal(await tab.evaluate(() => document.querySelector('#archive-says').textContent),
        h.words('en', 'zip-one', { file: 'one.zip', image: 'orv-player.d88' }));
      await tab.patch();
      const seen = await tab.shown();
      assert.equal(seen.download?.name, 'orv-player.NEW.d88');
      const native = h.runNative(at('orv-player.d88'), 'orv-player.d88', 0);
      assert.ok((await tab.download('orv-player.NEW.d88', native.output.length)).equals(native.output));
    });

    test('a ZIP file of two images, both listed, the one chosen opened', async () => {
      await tab.goto(server.url);
      await tab.choose(at('two.zip'));
      assert.deepEqual(await tab.evaluate(() => [...document.querySelectorAll('.archive-image')]
        .map((button) => button.textContent.split(' (')[0])), ['collection.d88', 'プレイヤー.d88']);
      assert.equal(await tab.evaluate(() => document.activeElement.id), 'archive');
      await tab.pick('li:nth-child(2) .archive-image');
      await tab.patch();
      const seen = await tab.shown();
      assert.equal(seen.download?.name, 'プレイヤー.NEW.d88');
      const native = h.runNative(at('orv-player.d88'), 'プレイヤー.d88', 0);
      assert.ok((await tab.download('プレイヤー.NEW.d88', native.output.length)).equals(native.output));
      await tab.choose(at('none.zip'));
      assert.equal((await tab.shown()).outcome?.text, h.words('en', 'outcome-zip-none', { file: 'none.zip' }));
    });

    test('a ZIP file whose entry named .d88 is not a D88 image', async () => {
      await tab.goto(server.url);
      await tab.choose(at('text-as-d88.zip'));
      const seen = await tab.shown();
      assert.deepEqual([seen.outcome?.key, seen.outcome?.text, seen.outcome?.next, h.stepNumbers(seen.steps)],
        ['zip-not-d88', h.words('en', 'outcome-zip-not-d88', { file: 'text-as-d88.zip', image: 'notes.d88' }),
          h.words('en', 'next-zip-not-d88'), [1, 2]]);
    });
  });
}
