// The browser page in a real browser (Debian's chromium through puppeteer-core), served
// from 127.0.0.1 and opened from file://. Each image is chosen and patched as a person
// would; the lines shown and the file downloaded are compared with the table and with
// the native tool's own run on the same file under the same name.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import * as h from './harness.mjs';

const lacks = h.missing();
if (lacks.length > 0) {
  const message = `SKIPPED: the browser tests need ${lacks.join('; ')}`;
  console.log(message);
  // With CI set, a missing tool fails the run instead.
  test('the browser tests have what they need', { skip: process.env.CI ? false : message }, () => {
    assert.fail(message);
  });
} else {
  run();
}

function run() {
  let browser;
  let dir;
  const at = (name) => path.join(dir, name);

  before(async () => {
    dir = h.tempDir();
    h.sample(at('orv-player.d88'));
    h.sample(at('collection.d88'), 3, 1);
    h.sample(at('ten.d88'), 10, 5);
    fs.copyFileSync(at('orv-player.d88'), at('プレイヤー 1.d88'));
    fs.copyFileSync(at('orv-player.d88'), at('PLAYER'));
    fs.writeFileSync(at('orv-player.NEW.d88'), h.runNative(at('orv-player.d88'), 'orv-player.d88', 0).output);
    fs.writeFileSync(at('short.d88'), fs.readFileSync(at('orv-player.d88')).subarray(0, 100000));
    fs.copyFileSync(at('short.d88'), at('a-rather-long-name-for-a-copy-of-the-player-disk-image-kept-aside.d88'));
    fs.writeFileSync(at('notes.txt'), 'hello\n');
    fs.writeFileSync(at('readme.txt'), 'this is not a disk image\n'.repeat(120));
    browser = await h.launch();
  });

  after(async () => {
    await browser?.close();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  const unpatchedAt = (count, player) => Array.from({ length: count }, (_, i) => (i === player ? 'unpatched' : ''));
  const notModified = ["ERROR: can't modify map data"];

  // disks: each disk's mark, null when the page lists none; chosen: the disk to patch
  // when not the preselected one; output: the download's name, null for none.
  const rows = [
    { name: 'one disk', file: 'orv-player.d88', disks: ['unpatched'], preselected: 0, lines: ['completed!'],
      output: 'orv-player.NEW.d88' },
    { name: 'three disks, the player disk in the middle', file: 'collection.d88', disks: unpatchedAt(3, 1),
      preselected: 1, lines: ['completed!'], output: 'collection.NEW.d88' },
    { name: 'three disks, one without the map sector chosen', file: 'collection.d88', disks: unpatchedAt(3, 1),
      preselected: 1, chosen: 0, lines: ['ERROR: read sector 20/01/02', ...notModified], output: null },
    { name: 'ten disks of 12 MB, the player disk sixth', file: 'ten.d88', disks: unpatchedAt(10, 5),
      preselected: 5, lines: ['completed!'], output: 'ten.NEW.d88' },
    { name: 'a name in Japanese with a blank', file: 'プレイヤー 1.d88', disks: ['unpatched'], preselected: 0,
      lines: ['completed!'], output: 'プレイヤー 1.NEW.d88' },
    { name: 'a name without an extension', file: 'PLAYER', disks: ['unpatched'], preselected: 0,
      lines: ['completed!'], output: 'PLAYER.NEW' },
    { name: 'an image patched already', file: 'orv-player.NEW.d88', disks: ['patched'], preselected: 0,
      lines: ['ERROR: already modified', ...notModified], output: null },
    { name: 'a truncated image', file: 'short.d88', disks: null, output: null, lines: [
      'illegal data: [PLAYER          ] disk size = 0x000552B0', 'read disk 1 error',
      "read image data error 'short.d88'", "ERROR: read disk image 'short.d88'"] },
    { name: 'a text file shorter than a disk header', file: 'notes.txt', disks: null, output: null,
      lines: ['data size too short ... garbage? ... ignored', "ERROR: illegal image index 'notes.txt':0"] },
    { name: 'a text file', file: 'readme.txt', disks: null, output: null, lines: [
      'illegal data: [this is not a dis] disk size = 0x73692073', 'read disk 1 error',
      "read image data error 'readme.txt'", "ERROR: read disk image 'readme.txt'"] },
  ];

  // Everything a page may ask for: its own files and the blobs it makes.
  function foreign(requests, origin) {
    const own = origin === 'file://' ? [h.fileUrl().replace(/index\.html$/, ''), 'blob:file://', 'blob:null/']
      : [`${origin}/`, `blob:${origin}/`];
    return requests.filter((url) => !own.some((prefix) => url.startsWith(prefix)));
  }

  async function checkQuiet(opened, origin) {
    assert.deepEqual(foreign(opened.requests, origin), [], 'requests outside the page');
    assert.deepEqual(await opened.page.evaluate(() => window.violations), [], 'CSP violations');
    assert.deepEqual(opened.errors, [], 'script errors');
  }

  for (const where of ['http', 'file']) {
    describe(`the page from ${where === 'http' ? 'a server on 127.0.0.1' : 'file://'}`, { timeout: 300000 }, () => {
      let server;
      let url;
      let origin;
      before(async () => {
        if (where === 'http') {
          server = await h.serve();
          ({ url, origin } = server);
        } else {
          url = h.fileUrl();
          origin = 'file://';
        }
      });
      after(() => server?.close());

      for (const row of rows) {
        test(row.name, async () => {
          const opened = await h.openPage(browser, url);
          try {
            const { page } = opened;
            await h.choose(page, at(row.file));
            let seen = await h.shown(page);
            if (row.disks) {
              assert.equal(seen.diskListVisible, true);
              assert.deepEqual(seen.disks.map((disk) => disk.mark), row.disks);
              assert.deepEqual(seen.disks.filter((disk) => disk.checked).map((disk) => disk.value),
                [String(row.preselected)]);
              assert.deepEqual(seen.lines, [], 'a good read prints nothing');
              assert.equal(seen.download, null);
              await h.patch(page, row.chosen);
              seen = await h.shown(page);
            } else {
              assert.equal(seen.diskListVisible, false);
              assert.deepEqual(seen.disks, []);
            }
            assert.deepEqual(seen.lines, row.lines);
            assert.equal(seen.log, row.lines.map((line) => line + '\n').join(''));

            const native = h.runNative(at(row.file), row.file, row.chosen ?? row.preselected ?? 0);
            assert.deepEqual(native.lines, row.lines, 'the native tool prints the same lines');
            assert.equal(native.stderr, '');
            if (row.output) {
              assert.equal(seen.download?.name, row.output);
              assert.equal(native.outputName, row.output);
              const saved = await h.download(page, opened.downloads, row.output);
              assert.ok(saved.equals(native.output), 'the download is the native output byte for byte');
            } else {
              assert.equal(seen.download, null);
              assert.equal(native.output, null);
            }
            await checkQuiet(opened, origin);
          } finally {
            await opened.close();
          }
        });
      }

      test('choosing another file starts over', async () => {
        const opened = await h.openPage(browser, url);
        try {
          const { page } = opened;
          await h.choose(page, at('orv-player.d88'));
          await h.patch(page);
          assert.equal((await h.shown(page)).download?.name, 'orv-player.NEW.d88');
          await h.choose(page, at('short.d88'));
          let seen = await h.shown(page);
          assert.equal(seen.download, null);
          assert.equal(seen.diskListVisible, false);
          assert.equal(seen.lines.at(-1), "ERROR: read disk image 'short.d88'");
          assert.equal(await page.$eval('#map', (map) => map.checkVisibility()), false);
          await h.choose(page, at('collection.d88'));
          seen = await h.shown(page);
          assert.deepEqual([seen.log, seen.download, seen.disks.length], ['', null, 3]);
          await checkQuiet(opened, origin);
        } finally {
          await opened.close();
        }
      });

      test('every patch starts from the chosen file, as in a fresh folder', async () => {
        const opened = await h.openPage(browser, url);
        try {
          const { page } = opened;
          await h.choose(page, at('collection.d88'));
          await h.patch(page, 0);
          assert.deepEqual((await h.shown(page)).lines, ['ERROR: read sector 20/01/02', ...notModified]);
          const native = h.runNative(at('collection.d88'), 'collection.d88', 1);
          for (let round = 0; round < 2; ++round) {
            await h.patch(page, 1);
            const seen = await h.shown(page);
            assert.deepEqual(seen.lines, ['completed!'], 'no overwrite question, ever');
            const saved = await h.download(page, opened.downloads, 'collection.NEW.d88');
            assert.ok(saved.equals(native.output));
            fs.rmSync(path.join(opened.downloads, 'collection.NEW.d88'));
          }
          const before = await page.$eval('#map-before', (pre) => pre.textContent);
          const afterText = await page.$eval('#map-after', (pre) => pre.textContent);
          const marked = await page.$$eval('#map-after mark', (marks) => marks.map((mark) => mark.textContent));
          assert.equal(before, '0020  08 0B 03 0C 14 34 12 17\n0028  00 00 1D 37 34 18 02 0C\n0030  2A 18 FF FF FF FF FF FF\n');
          assert.equal(afterText, '0020  08 0B 03 0C 14 34 12 17\n0028  00 00 1D 37 34 18 02 0C\n0030  2A 18 32 22 01 06 2F 1C\n');
          assert.deepEqual(marked, ['32', '22', '01', '06', '2F', '1C']);
          await checkQuiet(opened, origin);
        } finally {
          await opened.close();
        }
      });
    });
  }

  describe('for a person', { timeout: 300000 }, () => {
    let server;
    before(async () => { server = await h.serve(); });
    after(() => server?.close());

    test('the keyboard alone chooses, patches and downloads', async () => {
      const opened = await h.openPage(browser, server.url);
      try {
        const { page } = opened;
        const focused = () => page.evaluate(() => {
          const element = document.activeElement;
          return element.id || `${element.name}=${element.value}`;
        });
        await page.keyboard.press('Tab');
        assert.equal(await focused(), 'image');
        // The wait asks the browser to hand it the chooser; that request must go out
        // before the key press, or the chooser opens unseen, so the press waits a turn.
        const waiting = page.waitForFileChooser();
        await new Promise((resolve) => setTimeout(resolve, 50));
        await page.keyboard.press('Space');
        const chooser = await waiting;
        const since = await h.now(page);
        await chooser.accept([at('collection.d88')]);
        await h.markAfter(page, 'mapmender:read', since);
        await page.keyboard.press('Tab');
        assert.equal(await focused(), 'disk=1', 'the preselected disk takes the focus');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowUp');
        assert.equal(await focused(), 'disk=1');
        await page.keyboard.press('Tab');
        assert.equal(await focused(), 'patch');
        await page.keyboard.press('Enter');
        await page.waitForSelector('#download:not([hidden])');
        assert.deepEqual((await h.shown(page)).lines, ['completed!']);
        assert.equal(await focused(), 'download', 'the result takes the focus');
        await page.keyboard.press('Enter');
        const bytes = await h.saved(opened.downloads, 'collection.NEW.d88');
        assert.ok(bytes.equals(h.runNative(at('collection.d88'), 'collection.d88', 1).output));
      } finally {
        await opened.close();
      }
    });

    test('a file dropped anywhere on the page is chosen', async () => {
      const opened = await h.openPage(browser, server.url);
      try {
        const { page } = opened;
        const content = fs.readFileSync(at('collection.d88')).toString('base64');
        const since = await h.now(page);
        const named = await page.evaluate((content) => {
          const file = new File([Uint8Array.from(atob(content), (c) => c.charCodeAt(0))], 'dropped.d88');
          const transfer = new DataTransfer();
          transfer.items.add(file);
          const target = document.querySelector('h1');
          target.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
          const over = document.querySelector('#drop').classList.contains('over');
          target.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
          return { over, input: document.querySelector('#image').files[0]?.name };
        }, content);
        assert.deepEqual(named, { over: true, input: 'dropped.d88' });
        await h.markAfter(page, 'mapmender:read', since);
        assert.deepEqual((await h.shown(page)).disks.map((disk) => disk.checked), [false, true, false]);
        await h.patch(page);
        assert.deepEqual((await h.shown(page)).download?.name, 'dropped.NEW.d88');
        const bytes = await h.download(page, opened.downloads, 'dropped.NEW.d88');
        assert.ok(bytes.equals(h.runNative(at('collection.d88'), 'dropped.d88', 1).output));
      } finally {
        await opened.close();
      }
    });

    test('disk names read as the d88 command lists them: Shift-JIS, decoded', async () => {
      // A disk named in Shift-JIS by the native d88 command, between two others.
      const named = at('named.d88');
      execFileSync(h.d88, ['create', '--overwrite', '2d', at('jp.d88'), '\u30D7\u30EC\u30A4\u30E4\u30FC']);
      execFileSync(h.d88, ['join', '--overwrite', named, at('orv-player.d88'), at('jp.d88')]);
      const opened = await h.openPage(browser, server.url);
      try {
        const { page } = opened;
        await h.choose(page, named);
        const names = await page.$$eval('.disk-name', (all) => all.map((n) => n.textContent));
        assert.deepEqual(names, ['[PLAYER          ]', '[\u30D7\u30EC\u30A4\u30E4\u30FC      ]']);
      } finally {
        await opened.close();
      }
    });

    test('360 px wide, nothing scrolls sideways', async () => {
      const opened = await h.openPage(browser, server.url, { width: 360, height: 740 });
      try {
        const { page } = opened;
        const sideways = () => page.evaluate(() =>
          document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.equal(await sideways(), 0, 'the empty page');
        await h.choose(page, at('ten.d88'));
        await h.patch(page);
        assert.equal((await h.shown(page)).download?.name, 'ten.NEW.d88');
        assert.equal(await sideways(), 0, 'ten disks patched');
        await h.choose(page, at('a-rather-long-name-for-a-copy-of-the-player-disk-image-kept-aside.d88'));
        assert.equal((await h.shown(page)).lines.length, 4);
        assert.equal(await sideways(), 0, 'the long lines of a failed read');
      } finally {
        await opened.close();
      }
    });

    test('the page says what it does, and asks only for its own four files', async () => {
      const opened = await h.openPage(browser, server.url);
      try {
        const { page } = opened;
        assert.match(await page.$eval('.lead', (p) => p.textContent.replace(/\s+/g, ' ')),
          /^This page patches the map of the game's player disk inside a D88 disk image/);
        await h.choose(page, at('orv-player.d88'));
        await h.patch(page);
        const asked = [...new Set(server.asked)].sort();
        assert.deepEqual(asked, ['/index.html', '/mapmender.js', '/page.css', '/page.js']);
        await checkQuiet(opened, server.origin);
      } finally {
        await opened.close();
      }
    });

    test('the content security policy refuses any other request', async () => {
      const opened = await h.openPage(browser, server.url);
      try {
        const { page } = opened;
        const outcome = await page.evaluate(() => fetch(location.href).then(() => 'fetched', () => 'refused'));
        assert.equal(outcome, 'refused');
        const violations = await page.evaluate(() => window.violations);
        assert.deepEqual(violations, [`connect-src ${server.url}`]);
      } finally {
        await opened.close();
      }
    });

    test('nothing is kept: no storage, and a reload starts empty', async () => {
      const opened = await h.openPage(browser, server.url);
      try {
        const { page } = opened;
        await h.choose(page, at('orv-player.d88'));
        await h.patch(page);
        const stored = () => page.evaluate(async () => ({
          local: localStorage.length,
          session: sessionStorage.length,
          cookie: document.cookie,
          databases: (await indexedDB.databases()).length,
          caches: (await caches.keys()).length,
        }));
        assert.deepEqual(await stored(), { local: 0, session: 0, cookie: '', databases: 0, caches: 0 });
        await page.reload();
        const seen = await h.shown(page);
        assert.deepEqual([seen.log, seen.disks, seen.download, seen.diskListVisible], ['', [], null, false]);
        assert.equal(await page.$eval('#image', (input) => input.files.length), 0);
      } finally {
        await opened.close();
      }
    });
  });
}
