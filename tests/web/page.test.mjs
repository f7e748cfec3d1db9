// The browser page in a real browser (Debian's chromium through puppeteer-core), the
// one file mapmender.html served from 127.0.0.1 and opened from file://, in English
// and in Japanese. Each image is chosen and patched as a person would; the outcome,
// the lines shown and the file downloaded are compared with the table and with the
// native tool's own run on the same file under the same name.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import * as h from './harness.mjs';

// The map window of the unpatched player disk, which identifies its map sector.
const kWindow = Buffer.from('080B030C14341217' + '00001D373418020C' + '2A18FFFFFFFFFFFF', 'hex');

// Image bytes with one change: the map window's first byte (another version of the
// game), a track table entry, or the name and the media byte of the first disk.
function changed(bytes, change) {
  const copy = Buffer.from(bytes);
  change(copy);
  return copy;
}
const otherVersion = (copy) => { copy[copy.indexOf(kWindow)] = 0x09; };
const badTrackTable = (copy) => { copy.writeInt32LE(0x100, 0x20); };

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
  let kLimit; // the largest file the page opens, as the page says
  const at = (name) => path.join(dir, name);

  before(async () => {
    dir = h.tempDir();
    h.sample(at('orv-player.d88'));
    h.sample(at('collection.d88'), 3, 1);
    h.sample(at('ten.d88'), 10, 5);
    const player = fs.readFileSync(at('orv-player.d88'));
    for (const name of ['プレイヤー 1.d88', 'PLAYER', 'orv-player.d77', '-player.d88', '--version', '--overwrite'])
      fs.writeFileSync(at(name), player);
    fs.writeFileSync(at('orv-player.NEW.d88'), h.runNative(at('orv-player.d88'), 'orv-player.d88', 0).output);
    fs.writeFileSync(at('other-version.d88'), changed(player, otherVersion));
    execFileSync(h.d88, ['create', '2hd', at('no-map.d88'), 'DATA']);
    execFileSync(h.d88, ['join', at('no-player.d88'), at('no-map.d88'), at('other-version.d88'), at('no-map.d88')]);
    execFileSync(h.d88, ['join', at('patched-1.d88'), at('no-map.d88'), at('orv-player.NEW.d88'), at('no-map.d88')]);
    execFileSync(h.d88, ['join', at('versions.d88'), at('other-version.d88'), at('orv-player.d88'), at('no-map.d88')]);
    fs.writeFileSync(at('short.d88'), player.subarray(0, 100000));
    fs.copyFileSync(at('short.d88'), at('a-rather-long-name-for-a-copy-of-the-player-disk-image-kept-aside.d88'));
    fs.writeFileSync(at('bad-table.d88'), changed(player, badTrackTable));
    fs.writeFileSync(at('notes.txt'), 'hello\n');
    fs.writeFileSync(at('readme.txt'), 'this is not a disk image\n'.repeat(120));
    fs.writeFileSync(at('empty.d88'), '');
    browser = await h.launch();
    const opened = await h.openPage(browser, h.fileUrl());
    kLimit = Number(await opened.page.$eval('#limit', (limit) => limit.dataset.bytes));
    await opened.close();
    // One byte over the page's limit, and never read: a sparse file.
    fs.writeFileSync(at('huge.d88'), '');
    fs.truncateSync(at('huge.d88'), kLimit + 1);
  });

  after(async () => {
    await browser?.close();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  // A file name as a command line takes it.
  const shellName = (name) => (name.startsWith('-') ? '-- ' : '') + (name.includes(' ') ? `"${name}"` : name);
  const unpatchedAt = (count, player) => Array.from({ length: count }, (_, i) => (i === player ? 'unpatched' : ''));
  const notModified = ["ERROR: can't modify map data"];
  const readChain = (name, first) => [first, 'read disk 1 error', `read image data error '${name}'`,
    `ERROR: read disk image '${name}'`];

  // disks: each disk's mark, null when the page lists none; chosen: the disk to patch
  // when not the preselected one; decided: the outcome shown at once, without Patch,
  // from the runs on the disks `runs` (the preselected one when not given); listed:
  // whether the disk list shows, when not as disks says; output: the download's name,
  // null for none; outcome: its key, the values of its sentence (disks numbered from
  // 1), and the key and values of the next step when it is not next-KEY.
  const patched = (index) => ({ key: 'patched', values: { number: index + 1 } });
  const rows = [
    { name: 'one disk', file: 'orv-player.d88', disks: ['unpatched'], preselected: 0, lines: ['completed!'],
      output: 'orv-player.NEW.d88', outcome: patched(0) },
    { name: 'three disks, the player disk in the middle', file: 'collection.d88', disks: unpatchedAt(3, 1),
      preselected: 1, lines: ['completed!'], output: 'collection.NEW.d88', outcome: patched(1) },
    { name: 'three disks, one without the map sector chosen', file: 'collection.d88', disks: unpatchedAt(3, 1),
      preselected: 1, chosen: 0, lines: ['ERROR: read sector 20/01/02', ...notModified], output: null,
      outcome: { key: 'no-map', values: { number: 1 }, next: ['next-other-player', { other: 2 }] } },
    { name: 'three disks, none the player disk, said at once', file: 'no-player.d88', disks: ['', '', ''],
      preselected: 0, decided: true, runs: [0, 1, 2],
      lines: ['ERROR: read sector 20/01/02', ...notModified, 'ERROR: not a player disc or a different version',
        ...notModified, 'ERROR: read sector 20/01/02', ...notModified], output: null,
      outcome: { key: 'no-player', values: { count: 3 }, next: ['next-choose-player'] } },
    { name: 'three disks, the one of another version chosen', file: 'versions.d88', disks: unpatchedAt(3, 1),
      preselected: 1, chosen: 0, lines: ['ERROR: not a player disc or a different version', ...notModified],
      output: null, outcome: { key: 'not-player', values: { number: 1 }, next: ['next-other-player', { other: 2 }] } },
    { name: 'three disks, the player disk patched already, said at once', file: 'patched-1.d88',
      disks: ['', 'patched', ''], preselected: 1, decided: true, lines: ['ERROR: already modified', ...notModified],
      output: null, outcome: { key: 'already', values: { number: 2 } } },
    { name: 'ten disks of 12 MB, the player disk sixth', file: 'ten.d88', disks: unpatchedAt(10, 5),
      preselected: 5, lines: ['completed!'], output: 'ten.NEW.d88', outcome: patched(5) },
    { name: 'a name in Japanese with a blank', file: 'プレイヤー 1.d88', disks: ['unpatched'], preselected: 0,
      lines: ['completed!'], output: 'プレイヤー 1.NEW.d88', outcome: patched(0) },
    { name: 'a name without an extension', file: 'PLAYER', disks: ['unpatched'], preselected: 0,
      lines: ['completed!'], output: 'PLAYER.NEW', outcome: patched(0) },
    { name: 'a .d77 image', file: 'orv-player.d77', disks: ['unpatched'], preselected: 0, lines: ['completed!'],
      output: 'orv-player.NEW.d77', outcome: patched(0) },
    { name: 'a name that starts with -', file: '-player.d88', disks: ['unpatched'], preselected: 0,
      lines: ['completed!'], output: '-player.NEW.d88', outcome: patched(0) },
    { name: 'a name that is an option', file: '--version', disks: ['unpatched'], preselected: 0,
      lines: ['completed!'], output: '--version.NEW', outcome: patched(0) },
    { name: 'a name that is an option with no value', file: '--overwrite', disks: ['unpatched'], preselected: 0,
      lines: ['completed!'], output: '--overwrite.NEW', outcome: patched(0) },
    { name: 'an image patched already, said at once', file: 'orv-player.NEW.d88', disks: ['patched'],
      preselected: 0, decided: true, listed: false, lines: ['ERROR: already modified', ...notModified],
      output: null, outcome: { key: 'already', values: { number: 1 } } },
    { name: 'a player disk of another version, said at once', file: 'other-version.d88', disks: [''],
      preselected: 0, decided: true, listed: false,
      lines: ['ERROR: not a player disc or a different version', ...notModified], output: null,
      outcome: { key: 'not-player', values: { number: 1 }, next: ['next-no-player'] } },
    { name: 'a disk without the map sector, said at once', file: 'no-map.d88', disks: [''], preselected: 0,
      decided: true, listed: false, lines: ['ERROR: read sector 20/01/02', ...notModified], output: null,
      outcome: { key: 'no-map', values: { number: 1 }, next: ['next-no-player'] } },
    { name: 'a truncated image', file: 'short.d88', disks: null, output: null,
      lines: readChain('short.d88', 'illegal data: [PLAYER          ] disk size = 0x000552B0'),
      outcome: { key: 'damaged' } },
    { name: 'a bad track table', file: 'bad-table.d88', disks: null, output: null,
      lines: readChain('bad-table.d88', 'illegal data: [PLAYER          ] track 0 offset = 0x00000100'),
      outcome: { key: 'damaged' } },
    { name: 'a text file shorter than a disk header', file: 'notes.txt', disks: null, output: null,
      lines: ['data size too short ... garbage? ... ignored', "ERROR: illegal image index 'notes.txt':0"],
      outcome: { key: 'not-d88' } },
    { name: 'a text file', file: 'readme.txt', disks: null, output: null,
      lines: readChain('readme.txt', 'illegal data: [this is not a dis] disk size = 0x73692073'),
      outcome: { key: 'not-d88' } },
    { name: 'an empty file', file: 'empty.d88', disks: null, output: null,
      lines: ["read error 'empty.d88'", "ERROR: read disk image 'empty.d88'"], outcome: { key: 'not-d88' } },
    { name: 'a file over the limit, refused unread', file: 'huge.d88', disks: null, output: null, lines: [],
      native: false, outcome: { key: 'too-large', values: () => ({
        size: { key: 'bytes', values: { count: (kLimit + 1).toLocaleString('en-US') } },
        limit: { key: 'megabytes', values: { size: kLimit / 2 ** 20 } } }) } },
  ];

  // What the page must say of a row in a language: its status line after the read, and
  // its outcome.
  function expected(row, language) {
    const { key, next = [`next-${key}`] } = row.outcome;
    const values = typeof row.outcome.values === 'function' ? row.outcome.values() : row.outcome.values ?? {};
    const say = (...args) => h.words(language, ...args);
    const count = row.disks?.length;
    const found = row.disks?.[row.preselected] === 'unpatched';
    const read = row.disks ? say(count === 1 ? 'read-one' : 'read-many', { count, file: row.file }) : '';
    return {
      status: found ? read + say('sentence-gap') + say('read-player', { number: row.preselected + 1 }) : read,
      outcome: { key, role: key === 'patched' || key === 'already' ? 'status' : 'alert',
        text: say(`outcome-${key}`, values), next: say(...next), visible: true },
    };
  }

  // Everything a page may ask for: its own file and the blobs it makes.
  function foreign(requests, origin) {
    const own = origin === 'file://' ? [h.fileUrl(), 'blob:file://', 'blob:null/']
      : [`${origin}/mapmender.html`, `blob:${origin}/`];
    return requests.filter((url) => !own.some((prefix) => url.startsWith(prefix)));
  }

  async function checkQuiet(opened, origin) {
    assert.deepEqual(foreign(opened.requests, origin), [], 'requests outside the page');
    assert.deepEqual(await opened.page.evaluate(() => window.violations), [], 'CSP violations');
    assert.deepEqual(opened.errors, [], 'script errors');
  }

  test('the tables of texts have the same keys, each with the same values to fill in', () => {
    const names = (text) => [...text.matchAll(/\{(\w+)(?:\+1)?(?::\w+)?\}/g)].map((match) => match[1]).sort();
    assert.deepEqual(Object.keys(h.texts.ja).sort(), Object.keys(h.texts.en).sort());
    for (const key of Object.keys(h.texts.en)) {
      // The library's texts (d88-) may leave out a value that only English words ("track" or "tracks").
      if (key.startsWith('d88-'))
        assert.deepEqual(names(h.texts.ja[key]).filter((name) => !names(h.texts.en[key]).includes(name)), [], key);
      else
        assert.deepEqual(names(h.texts.ja[key]), names(h.texts.en[key]), key);
    }
  });

  test('every text the page names is in the tables, and the page holds no text of its own', () => {
    const source = ['web/page.html', 'web/page.js'].map((file) => fs.readFileSync(path.join(h.repo, file), 'utf8'));
    const named = new Set([...source.join('\n')
      .matchAll(/data-text="([\w-]+)"|say\([^,()]+(?:\([^)]*\))?, '([\w-]+)'|(?:span|phrase|fail)\('([\w-]+)'/g)]
      .map((match) => match[1] ?? match[2] ?? match[3]));
    assert.ok(named.size > 25, `${named.size} keys found`);
    // And every key of the tables is used: named as it is, or made from an outcome or a
    // mark (`outcome-${key}`); the console- keys are the programs' (cli/texts.h), the
    // repair- keys those that the module names (web_repair_faults), and the d88- keys
    // the library's (its lines, worded in the module).
    const build = fs.readFileSync(path.join(h.repo, 'web/make_page.mjs'), 'utf8');
    const unused = Object.keys(h.texts.en).filter((key) => !(source.join('\n') + build).match(`[.'"]${key}\\b`) &&
      !source[0].includes(`"${key}"`) && !/^(outcome|next|mark|console|repair|d88)-/.test(key));
    assert.deepEqual(unused, []);
    for (const key of named) assert.ok(key in h.texts.en, key);
    // Between the tags of the markup there is nothing to read but the marks the build fills.
    const words = source[0].replace(/<!--[\s\S]*?-->/g, '').replace(/<[^>]*>/g, '').replace(/\{\{\w+\}\}/g, '');
    assert.equal(words.trim(), '');
  });

  test('the page is one file under 370 KB, every inline block allowed by its hash alone', () => {
    const page = fs.readFileSync(h.pageFile, 'utf8');
    assert.ok(fs.statSync(h.pageFile).size < 370 * 1024, `${fs.statSync(h.pageFile).size} bytes`);
    const csp = page.match(/http-equiv="Content-Security-Policy" content="([^"]*)"/)[1];
    assert.doesNotMatch(csp, /unsafe-inline|'self'|\*/);
    const hash = (text) => `'sha256-${crypto.createHash('sha256').update(text).digest('base64')}'`;
    const blocks = (element, attributes) => [...page.matchAll(new RegExp(`<${element}${attributes}>([\\s\\S]*?)</${element}>`, 'g'))]
      .map((match) => hash(match[1]));
    const directive = (name) => csp.split('; ').find((part) => part.startsWith(`${name} `)).split(' ').slice(1);
    assert.deepEqual(directive('script-src'), [...blocks('script', ''), "'wasm-unsafe-eval'"]);
    assert.deepEqual(directive('style-src'), blocks('style', ''));
    assert.equal(directive('default-src').join(' '), "'none'");
    assert.doesNotMatch(page, /<(script|link|img|iframe)[^>]* (src|href)="(?!data:)/, 'nothing loaded from elsewhere');
  });

  for (const where of ['http', 'file']) {
    for (const language of ['en', 'ja']) {
      describe(`the page from ${where === 'http' ? 'a server on 127.0.0.1' : 'file://'}, in ${language}`,
        { timeout: 300000 }, () => {
          let server;
          let url;
          let origin;
          let opened; // one tab for the rows, each row on the page anew
          before(async () => {
            if (where === 'http') {
              server = await h.serve();
              ({ url, origin } = server);
            } else {
              url = h.fileUrl();
              origin = 'file://';
            }
            opened = await h.openPage(browser, url, { languages: [language] });
          });
          after(async () => {
            await opened?.close();
            await server?.close();
          });

          for (const row of rows) {
            test(row.name, async () => {
              await opened.reopen(url);
              {
                const { page } = opened;
                const want = expected(row, language);
                await h.choose(page, at(row.file));
                let seen = await h.shown(page);
                assert.equal(seen.lang, language);
                assert.equal(seen.status, want.status);
                if (row.disks) {
                  assert.equal(seen.diskListVisible, row.listed ?? true);
                  assert.deepEqual(seen.disks.map((disk) => disk.mark), row.disks);
                  assert.deepEqual(seen.disks.filter((disk) => disk.checked).map((disk) => disk.value),
                    [String(row.preselected)]);
                  assert.equal(seen.patchShown, !row.decided, 'Patch only where a disk can be patched');
                  assert.equal(await page.$eval('#step-disk', (heading) => heading.textContent),
                    h.words(language, row.decided ? 'step-disks' : 'step-disk'));
                  assert.equal(await page.$$eval('input[name=disk]', (radios) =>
                    radios.filter((radio) => radio.checkVisibility()).length), row.decided ? 0 : row.disks.length,
                  'radio buttons only where there is a choice');
                  if (!row.decided) {
                    assert.deepEqual([seen.lines, seen.details], [[], null], 'a good read prints nothing');
                    assert.equal(seen.outcome, null, 'no outcome before Patch');
                    assert.equal(seen.download, null);
                    await h.patch(page, row.chosen);
                    seen = await h.shown(page);
                    assert.equal(seen.patchEnabled, false, 'Patch waits for another disk or file');
                  }
                } else {
                  assert.equal(seen.diskListVisible, false);
                  assert.deepEqual(seen.disks, []);
                }
                assert.deepEqual(seen.outcome, want.outcome);
                const steps = [h.words(language, 'step-image')];
                if (seen.diskListVisible) steps.push(h.words(language, row.decided ? 'step-disks' : 'step-disk'));
                steps.push(h.words(language, 'step-result', { number: steps.length + 1 }));
                assert.deepEqual(seen.steps, steps);
                assert.deepEqual(h.stepNumbers(seen.steps), steps.map((_, i) => i + 1), 'the steps numbered without a gap');
                // The library's lines in the page's language, the tool's own as they are.
                const lines = row.lines.map((line) => h.library(language, line));
                assert.deepEqual(seen.lines, lines);
                assert.equal(seen.log, lines.map((line) => line + '\n').join(''));
                assert.deepEqual(seen.details, row.lines.length === 0 ? null : { open: row.outcome.key === 'damaged' },
                  'the lines under Details, open for a damaged image alone');

                const index = row.chosen ?? row.preselected ?? 0;
                const runs = row.disks ? row.runs ?? [index] : [];
                assert.deepEqual(seen.commands, runs.map((i) => h.words(language, 'run-command',
                  { number: i + 1, option: `-i ${i}`, command: `mapmender -i ${i} ${shellName(row.file)}` })),
                  'each run under Details names its -i value');
                if (row.output) {
                  assert.equal(seen.disks[index].mark, 'done', 'the card says the download holds it patched');
                  assert.equal(seen.download?.name, row.output);
                  assert.equal(seen.download.text, h.words(language, 'download', { file: row.output }));
                }
                if (row.native !== false) {
                  const native = h.runNative(at(row.file), row.file, index);
                  assert.deepEqual((row.runs ?? [index]).flatMap((i) => h.runNative(at(row.file), row.file, i).lines),
                    row.lines, 'the native tool prints the same lines');
                  assert.equal(native.stderr, '');
                  assert.equal(native.outputName, row.output);
                  if (row.output) {
                    const saved = await h.download(page, opened.downloads, row.output);
                    assert.ok(saved.equals(native.output), 'the download is the native output byte for byte');
                  }
                }
                if (!row.output) assert.equal(seen.download, null);
                await checkQuiet(opened, origin);
              }
            });
          }

          test('#lang= in the address chooses the language over the browser\'s', async () => {
            const other = language === 'en' ? 'ja' : 'en';
            for (const ask of [`#lang=${other}`, `?lang=${other}`]) {
              const opened = await h.openPage(browser, url + ask, { languages: [language] });
              try {
                const { page } = opened;
                assert.equal(await page.evaluate(() => document.documentElement.lang), other, ask);
                assert.equal(await page.title(), h.texts[other]['page-title']);
                assert.equal(await page.$eval('#step-image', (e) => e.textContent), h.texts[other]['step-image']);
                await checkQuiet(opened, origin);
              } finally {
                await opened.close();
              }
            }
          });
        });
    }
  }

  describe('in English and in Japanese', { timeout: 300000 }, () => {
    let server;
    before(async () => { server = await h.serve(); });
    after(() => server?.close());

    test('the browser\'s languages choose: Japanese when ja comes first of those the page has', async () => {
      const cases = [
        [['ja'], 'ja'], [['ja-JP', 'en-US'], 'ja'], [['fr', 'ja', 'en'], 'ja'], [['en-GB', 'ja'], 'en'],
        [['de', 'fr'], 'en'], [['jam'], 'en'],
      ];
      for (const [languages, chosen] of cases) {
        const opened = await h.openPage(browser, server.url, { languages });
        try {
          assert.equal(await opened.page.evaluate(() => document.documentElement.lang), chosen, languages.join());
        } finally {
          await opened.close();
        }
      }
    });

    test('the switch changes every text at once, with no reload and nothing stored', async () => {
      const opened = await h.openPage(browser, server.url, { languages: ['en'] });
      try {
        const { page } = opened;
        await h.choose(page, at('collection.d88'));
        await h.patch(page, 0);
        await page.evaluate(() => { window.stayed = true; });
        const texts = () => page.evaluate(() => ({
          lang: document.documentElement.lang,
          title: document.title,
          outcome: document.querySelector('#outcome-text').textContent,
          next: document.querySelector('#outcome-next').textContent,
          disk: document.querySelector('.disk-facts').textContent,
          pressed: [...document.querySelectorAll('button[data-lang]')].map((b) => b.getAttribute('aria-pressed')),
        }));
        const of = (language) => ({
          lang: language,
          title: h.texts[language]['page-title'],
          outcome: h.words(language, 'outcome-no-map', { number: 1 }),
          next: h.words(language, 'next-other-player', { other: 2 }),
          disk: h.words(language, 'facts', { media: '2HD', protection: { key: 'writable' },
            size: { key: 'bytes', values: { count: '1,281,968' } } }),
          pressed: language === 'en' ? ['true', 'false'] : ['false', 'true'],
        });
        assert.deepEqual(await texts(), of('en'));
        await page.click('button[data-lang=ja]');
        assert.deepEqual(await texts(), of('ja'));
        await page.click('button[data-lang=en]');
        assert.deepEqual(await texts(), of('en'));
        assert.equal(await page.evaluate(() => window.stayed), true, 'no reload');
        assert.deepEqual((await h.shown(page)).lines, ['ERROR: read sector 20/01/02', ...notModified]);
        assert.deepEqual(await page.evaluate(() => [localStorage.length, sessionStorage.length, document.cookie]),
          [0, 0, '']);
        // No text is left in the language before.
        await page.click('button[data-lang=ja]');
        const english = await page.evaluate(() => [...document.querySelectorAll('[data-text]')]
          .filter((element) => element.closest('[hidden]') === null && element.getAttribute('lang') !== 'en')
          .map((element) => element.textContent).filter((text) => /\b(the|disk|is|of)\b/i.test(text)));
        assert.deepEqual(english, []);
      } finally {
        await opened.close();
      }
    });

    test('the outcome is said in plain words, the Japanese as written', async () => {
      const opened = await h.openPage(browser, server.url, { languages: ['ja'] });
      try {
        const { page } = opened;
        await h.choose(page, at('orv-player.d88'));
        await h.patch(page);
        assert.equal(await page.$eval('#outcome-text', (e) => e.textContent), '1枚目のディスクのマップを修正しました。');
        await page.click('button[data-lang=en]');
        assert.equal(await page.$eval('#outcome-text', (e) => e.textContent), 'Disk 1 is patched.');
        assert.equal(await page.$eval('#map-changes', (e) => e.textContent), '6 bytes changed, at 0x32 to 0x37.');
        await page.click('button[data-lang=ja]');
        assert.equal(await page.$eval('#map-changes', (e) => e.textContent), '6バイトが変わりました（0x32～0x37）。');
      } finally {
        await opened.close();
      }
    });

    test('the footer shows the version as mapmender --version prints it', async () => {
      const opened = await h.openPage(browser, server.url);
      try {
        const printed = execFileSync(h.mapmender, ['--version'], { encoding: 'utf8' }).trimEnd();
        assert.match(printed, /^mapmender \d+\.\d+\.\d+$/);
        assert.equal(await opened.page.$eval('#version', (e) => e.textContent), printed);
      } finally {
        await opened.close();
      }
    });

    for (const language of ['en', 'ja']) {
      test(`360 px wide, nothing scrolls sideways, in ${language}`, async () => {
        const opened = await h.openPage(browser, `${server.url}#lang=${language}`, { width: 360, height: 740 });
        try {
          const { page } = opened;
          const sideways = () => page.evaluate(() =>
            document.documentElement.scrollWidth - document.documentElement.clientWidth);
          assert.equal(await sideways(), 0, 'the empty page');
          await h.choose(page, at('ten.d88'));
          await h.patch(page);
          assert.equal((await h.shown(page)).download?.name, 'ten.NEW.d88');
          assert.equal(await sideways(), 0, 'ten disks patched');
          await page.click('#details summary');
          await h.choose(page, at('a-rather-long-name-for-a-copy-of-the-player-disk-image-kept-aside.d88'));
          assert.equal((await h.shown(page)).lines.length, 4);
          assert.equal(await sideways(), 0, 'the long lines of a failed read');
          await h.choose(page, at('huge.d88'));
          assert.equal(await sideways(), 0, 'a refusal that names two sizes');
        } finally {
          await opened.close();
        }
      });
    }
  });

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

    test('a refusal takes the focus and is an alert; every control is at least 24 px high', async () => {
      const opened = await h.openPage(browser, server.url, { width: 360, height: 740 });
      try {
        const { page } = opened;
        const focus = () => page.evaluate(() => [document.activeElement.id, document.activeElement.getAttribute('role')]);
        await h.choose(page, at('orv-player.NEW.d88'));
        assert.deepEqual(await focus(), ['outcome', 'status'], 'said at once, without Patch');
        await h.choose(page, at('collection.d88'));
        await h.patch(page, 0);
        assert.deepEqual(await focus(), ['outcome', 'alert']);
        await page.click('#details summary');
        const low = await page.evaluate(() =>
          [...document.querySelectorAll('input, button, a[href], summary, select, textarea')]
            .filter((element) => element.checkVisibility())
            .map((element) => [element.id || element.tagName, element.getBoundingClientRect().height])
            .filter(([, height]) => height < 24));
        assert.deepEqual(low, []);
      } finally {
        await opened.close();
      }
    });

    test('screen readers find names for the outcome, the disk choices and the download', async () => {
      for (const language of ['en', 'ja']) {
        const opened = await h.openPage(browser, `${server.url}#lang=${language}`);
        try {
          const { page } = opened;
          await h.choose(page, at('collection.d88'));
          await h.patch(page);
          const nodes = [];
          const walk = (node) => { nodes.push(node); node.children?.forEach(walk); };
          walk(await page.accessibility.snapshot());
          const say = (...args) => h.words(language, ...args);
          const named = (role) => nodes.filter((node) => node.role === role).map((node) => node.name);
          assert.deepEqual(named('status').slice(-1), [say('outcome-patched', { number: 2 })], 'the outcome');
          const radios = named('radio');
          assert.equal(radios.length, 3);
          radios.forEach((name, i) => assert.ok(name.startsWith(say('disk', { number: i + 1, count: 3 })), name));
          assert.match(radios[1], /\[PLAYER \]/);
          assert.ok(radios[1].endsWith(say('mark-done')), radios[1]);
          assert.deepEqual(named('link'), [say('download', { file: 'collection.NEW.d88' }),
            say('download', { file: 'collection.NEW.hfe' })]);
          const text = nodes.filter((node) => node.role === 'StaticText').map((node) => node.name);
          assert.ok(text.includes(say('map-changed', { count: 6, places: [{ key: 'map-range',
            values: { first: '0x32', last: '0x37' } }] })), 'the map comparison in words');
          assert.ok(!text.some((name) => /^(0020|FF|1C)$/.test(name.trim())), 'the hex rows stay out');
          await h.choose(page, at('short.d88'));
          const refusal = [];
          const find = (node) => { if (node.role === 'alert') refusal.push(node); node.children?.forEach(find); };
          find(await page.accessibility.snapshot());
          assert.deepEqual(refusal.map((node) => node.name), [say('outcome-damaged')]);
        } finally {
          await opened.close();
        }
      }
    });

    test('choosing another disk or another file starts over', async () => {
      const opened = await h.openPage(browser, server.url);
      try {
        const { page } = opened;
        await h.choose(page, at('collection.d88'));
        assert.equal((await h.shown(page)).patchEnabled, true);
        await h.patch(page);
        let seen = await h.shown(page);
        assert.deepEqual([seen.outcome.key, seen.download?.name, seen.disks[1].mark], ['patched', 'collection.NEW.d88', 'done']);
        assert.equal(seen.patchEnabled, false, 'done for this disk');
        // Enter on a disk submits nothing while Patch waits.
        await page.focus('input[name=disk][value="1"]');
        await page.keyboard.press('Enter');
        assert.deepEqual((await h.shown(page)).lines, ['completed!']);
        await page.click('input[name=disk][value="0"]');
        seen = await h.shown(page);
        assert.deepEqual([seen.outcome, seen.download, seen.details, seen.disks[1].mark], [null, null, null, 'unpatched']);
        assert.equal(seen.patchEnabled, true, 'another disk chosen');
        assert.equal(await page.$eval('#map', (map) => map.checkVisibility()), false);
        await h.patch(page);
        assert.deepEqual([(await h.shown(page)).outcome.key, (await h.shown(page)).patchEnabled], ['no-map', false]);
        await h.choose(page, at('orv-player.d88'));
        assert.equal((await h.shown(page)).patchEnabled, true, 'another file chosen');
        await h.choose(page, at('short.d88'));
        seen = await h.shown(page);
        assert.deepEqual([seen.outcome.key, seen.download, seen.diskListVisible], ['damaged', null, false]);
        assert.equal(seen.lines.at(-1), "ERROR: read disk image 'short.d88'");
        await h.choose(page, at('collection.d88'));
        seen = await h.shown(page);
        assert.deepEqual([seen.outcome, seen.log, seen.download, seen.disks.length], [null, '', null, 3]);
        await checkQuiet(opened, server.origin);
      } finally {
        await opened.close();
      }
    });

    // The second download: the chosen disk alone as HFE, x.NEW.hfe, a plain link smaller
    // than the image's download and under it, with its sentence under it, in each
    // language; made when the link is taken, byte for byte what `d88 export x.NEW.d88
    // INDEX x.NEW.hfe` writes of the native tool's output. Another disk takes it away.
    test('after a patch, the patched disk as an HFE file, for a floppy emulator', async () => {
      for (const language of ['en', 'ja']) {
        const opened = await h.openPage(browser, `${server.url}#lang=${language}`, { width: 360, height: 740 });
        try {
          const { page } = opened;
          await h.choose(page, at('collection.d88'));
          await h.patch(page, 1);
          const hfe = await page.$eval('#hfe', (block) => {
            const box = (element) => element.getBoundingClientRect();
            const link = block.querySelector('a');
            const download = document.querySelector('#download');
            const note = block.querySelector('#hfe-note');
            const size = (element) => parseFloat(getComputedStyle(element).fontSize);
            return {
              visible: block.checkVisibility(),
              name: link.getAttribute('download'),
              link: link.textContent,
              note: note.textContent,
              button: link.classList.contains('button'),
              under: box(link).top >= box(download).bottom && box(note).top >= box(link).bottom,
              smaller: size(link) < size(download) && box(link).height < box(download).height,
            };
          });
          assert.deepEqual(hfe, {
            visible: true,
            name: 'collection.NEW.hfe',
            link: h.words(language, 'download', { file: 'collection.NEW.hfe' }),
            note: h.words(language, 'hfe-note'),
            button: false,
            under: true,
            smaller: true,
          });
          const made = () => page.evaluate(() => performance.getEntriesByName('mapmender:hfe').length);
          assert.equal(await made(), 0, 'no HFE file before its link is taken');
          await page.click('#download-hfe');
          const saved = await h.saved(opened.downloads, 'collection.NEW.hfe');
          assert.equal(await made(), 1);
          const native = h.runNative(at('collection.d88'), 'collection.d88', 1);
          const dir = h.tempDir('mapmender-hfe-');
          try {
            fs.writeFileSync(path.join(dir, 'x.d88'), native.output);
            execFileSync(path.join(h.nativeBuild, 'd88cmd/d88'), ['export', 'x.d88', '1', 'x.hfe'], { cwd: dir, stdio: 'ignore' });
            assert.ok(saved.equals(fs.readFileSync(path.join(dir, 'x.hfe'))), 'the HFE download is d88 export\'s');
          } finally {
            fs.rmSync(dir, { recursive: true, force: true });
          }
          // Taken again, the same file, made once.
          fs.rmSync(path.join(opened.downloads, 'collection.NEW.hfe'));
          await page.click('#download-hfe');
          assert.ok((await h.saved(opened.downloads, 'collection.NEW.hfe')).equals(saved));
          assert.equal(await made(), 1);
          await page.click('input[name=disk][value="0"]');
          assert.equal(await page.$eval('#hfe', (block) => block.checkVisibility()), false);
          await checkQuiet(opened, server.origin);
        } finally {
          await opened.close();
        }
      }
    });

    test('every patch starts from the chosen file, as in a fresh folder', async () => {
      const opened = await h.openPage(browser, server.url);
      try {
        const { page } = opened;
        await h.choose(page, at('collection.d88'));
        await h.patch(page, 0);
        assert.deepEqual((await h.shown(page)).lines, ['ERROR: read sector 20/01/02', ...notModified]);
        const native = h.runNative(at('collection.d88'), 'collection.d88', 1);
        for (let round = 0; round < 2; ++round) {
          if (round > 0) await page.click('input[name=disk][value="0"]'); // Patch waits for another disk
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
        // Marked by more than colour: underlined and bold too.
        const style = await page.$eval('#map-after mark', (mark) => {
          const computed = getComputedStyle(mark);
          return [computed.textDecorationLine, Number(computed.fontWeight) >= 700];
        });
        assert.deepEqual(style, ['underline', true]);
        assert.equal(await page.$eval('#map-changes', (p) => p.textContent), '6 bytes changed, at 0x32 to 0x37.');
        await checkQuiet(opened, server.origin);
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

    test('the chooser offers .d88 and .d77 in either case', async () => {
      const opened = await h.openPage(browser, server.url);
      try {
        const accepted = await opened.page.$eval('#image', (input) => input.accept.split(','));
        assert.deepEqual(accepted, ['.d88', '.D88', '.d77', '.D77', '.zip', '.ZIP'], 'the images first');
      } finally {
        await opened.close();
      }
    });

    test('disk names read as the d88 command lists them: Shift-JIS, decoded', async () => {
      // A disk named in Shift-JIS by the native d88 command, between two others.
      const named = at('named.d88');
      execFileSync(h.d88, ['create', '--overwrite', '2d', at('jp.d88'), '\u30D7\u30EC\u30A4\u30E4\u30FC']);
      execFileSync(h.d88, ['join', '--overwrite', named, at('orv-player.d88'), at('jp.d88')]);
      for (const language of ['en', 'ja']) {
        const opened = await h.openPage(browser, `${server.url}#lang=${language}`);
        try {
          const { page } = opened;
          await h.choose(page, named);
          const names = await page.$$eval('.disk-name', (all) => all.map((n) => n.textContent));
          assert.deepEqual(names, ['[PLAYER          ]', '[\u30D7\u30EC\u30A4\u30E4\u30FC      ]']);
        } finally {
          await opened.close();
        }
      }
    });

    // Half-width katakana in Shift-JIS (ﾃｽﾄ) and an escape byte, on a disk of media type
    // 0x30, which no reader takes. The library's lines show names decoded, as the d88
    // command lists them; until the library does so, the row waits (todo).
    const brokenName = (copy) => {
      copy.fill(0, 0, 17);
      Buffer.from([0xC3, 0xBD, 0xC4, 0x1B]).copy(copy, 0);
      copy[0x1B] = 0x30;
    };
    const decodedLines = readChain('broken-name.d88', 'illegal data: [\uFF83\uFF7D\uFF84\\x1B] disk type = 0x30');
    const decodes = () => {
      const file = path.join(h.tempDir('mapmender-name-'), 'broken-name.d88');
      const header = Buffer.alloc(700);
      header.writeInt32LE(header.length, 0x1C); // a disk size the file holds
      fs.writeFileSync(file, changed(header, brokenName));
      const decoded = h.runNative(file, 'broken-name.d88', 0).lines[0] === decodedLines[0];
      fs.rmSync(path.dirname(file), { recursive: true });
      return decoded;
    };
    test('the decoded name inside an error line, as the command line shows it',
      { todo: decodes() ? false : "the library's lines do not decode disk names yet" }, async () => {
      const file = at('broken-name.d88');
      fs.writeFileSync(file, changed(fs.readFileSync(at('orv-player.d88')), brokenName));
      const native = h.runNative(file, 'broken-name.d88', 0);
      const lines = decodedLines;
      assert.deepEqual(native.lines, lines, 'the command line decodes the name');
      const opened = await h.openPage(browser, server.url);
      try {
        await h.choose(opened.page, file);
        const seen = await h.shown(opened.page);
        assert.deepEqual(seen.lines, lines);
        assert.equal(seen.outcome.key, 'not-d88', 'no D88 image has that media byte');
      } finally {
        await opened.close();
      }
    });

    test('a file as large as the limit is read', async () => {
      const file = at('at-the-limit.d88');
      fs.writeFileSync(file, '');
      fs.truncateSync(file, kLimit);
      const opened = await h.openPage(browser, server.url);
      try {
        await h.choose(opened.page, file);
        const seen = await h.shown(opened.page);
        assert.deepEqual(seen.lines, h.runNative(file, 'at-the-limit.d88', 0).lines);
        assert.equal(seen.outcome.key, 'not-d88');
        assert.deepEqual(opened.errors, []);
      } finally {
        await opened.close();
        fs.rmSync(file);
      }
    });

    test('the page says what it does, and asks for nothing but its own file', async () => {
      const opened = await h.openPage(browser, server.url);
      try {
        const { page } = opened;
        assert.equal(await page.$eval('.lead', (p) => p.textContent), h.texts.en.lead);
        await h.choose(page, at('orv-player.d88'));
        await h.patch(page);
        assert.deepEqual([...new Set(server.asked)], ['/mapmender.html']);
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
        assert.deepEqual([seen.log, seen.disks, seen.download, seen.diskListVisible, seen.outcome],
          ['', [], null, false, null]);
        assert.equal(await page.$eval('#image', (input) => input.files.length), 0);
      } finally {
        await opened.close();
      }
    });

    test('the chooser takes the images on iPhones, iPads and Android, whose choosers grey out unknown extensions', async () => {
      const iPhone = 'Mozilla/5.0 (iPhone; CPU iPhone OS 18_5 like Mac OS X) AppleWebKit/605.1.15 ' +
        '(KHTML, like Gecko) Version/18.5 Mobile/15E148 Safari/604.1';
      const mac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) ' +
        'Version/18.5 Safari/605.1.15';
      const android = 'Mozilla/5.0 (Linux; Android 15; Pixel 9) AppleWebKit/537.36 (KHTML, like Gecko) ' +
        'Chrome/156.0.0.0 Mobile Safari/537.36';
      const cases = [
        ['an iPhone', { agent: iPhone, touch: 5 }, null],
        ['an iPad, which names itself a Mac with a touch screen', { agent: mac, touch: 5 }, null],
        ['a Mac', { agent: mac }, '.d88,.D88,.d77,.D77,.zip,.ZIP'],
        ['an Android phone, whose chooser filters by type', { agent: android, touch: 5 },
          '.d88,.D88,.d77,.D77,.zip,.ZIP,application/octet-stream'],
      ];
      for (const [name, options, accept] of cases) {
        const opened = await h.openPage(browser, server.url, options);
        try {
          const { page } = opened;
          assert.equal(await page.$eval('#image', (input) => input.getAttribute('accept')), accept, name);
          await h.choose(page, at('collection.d88'));
          assert.equal((await h.shown(page)).disks.length, 3, name);
        } finally {
          await opened.close();
        }
      }
    });
  });

  describe('disks numbered for people, answers at once, archives, and the answer in view', { timeout: 300000 }, () => {
    let server;
    before(async () => {
      server = await h.serve();
      h.writeZips(dir);
    });
    after(() => server?.close());

    test('disks are numbered from 1, the -i value of the command line under Details', async () => {
      for (const language of ['en', 'ja']) {
        const opened = await h.openPage(browser, `${server.url}#lang=${language}`);
        try {
          const { page } = opened;
          const say = (...args) => h.words(language, ...args);
          await h.choose(page, at('collection.d88'));
          assert.deepEqual(await page.$$eval('.disk-title', (titles) => titles.map((title) => title.textContent)),
            ['BLANK 2HD       ', 'PLAYER          ', 'BLANK 2HD       '].map((name, i) =>
              `${say('disk', { number: i + 1, count: 3 })} [${name}]`));
          assert.equal((await h.shown(page)).status, say('read-many', { count: 3, file: 'collection.d88' }) +
            say('sentence-gap') + say('read-player', { number: 2 }));
          await h.patch(page);
          const seen = await h.shown(page);
          assert.equal(seen.outcome.text, say('outcome-patched', { number: 2 }));
          assert.deepEqual(seen.commands, [say('run-command',
            { number: 2, option: '-i 1', command: 'mapmender -i 1 collection.d88' })]);
          assert.equal(await page.$eval('#map-caption', (caption) => caption.textContent),
            say('map-caption', { number: 2 }));
          assert.equal(await page.$eval('#details > p', (p) => p.textContent), say('details-what'));
        } finally {
          await opened.close();
        }
      }
      assert.equal(h.words('en', 'disk', { number: 1, count: 3 }), 'Disk 1 of 3');
      assert.equal(h.words('ja', 'disk', { number: 1, count: 3 }), '1枚目（全3枚）');
    });

    // What the choice comes to takes the focus and is scrolled to the top of the window:
    // the outcome, else the disk list under its status line, else the archive's list.
    const inView = [
      { name: 'a disk list', file: 'collection.d88', focused: 'disk-step', top: 'status' },
      { name: 'an image patched already', file: 'orv-player.NEW.d88', focused: 'outcome', top: 'outcome' },
      { name: 'a file with no player disk', file: 'no-player.d88', focused: 'outcome', top: 'outcome' },
      { name: 'a damaged image', file: 'short.d88', focused: 'outcome', top: 'outcome' },
      { name: 'a text file', file: 'readme.txt', focused: 'outcome', top: 'outcome' },
      { name: 'an archive of two images', file: 'two.zip', focused: 'archive', top: 'archive' },
      { name: 'an archive of one image', file: 'one.zip', focused: 'disk-step', top: 'archive' },
    ];
    for (const width of [360, 768, 1366]) {
      test(`after a choice, its answer is in view and focused, ${width} px wide`, async () => {
        const opened = await h.openPage(browser, server.url, { width, height: width === 360 ? 740 : 700 });
        try {
          const { page } = opened;
          for (const row of inView) {
            await page.evaluate(() => window.scrollTo(0, 0));
            await h.choose(page, at(row.file));
            assert.deepEqual(await page.evaluate(h.placed, row.top), { focused: row.focused, top: true, below: true },
              row.name);
          }
        } finally {
          await opened.close();
        }
      });
    }

    test('a ZIP file of one image: the image opened as if chosen, the download named after it', async () => {
      for (const language of ['en', 'ja']) {
        const opened = await h.openPage(browser, `${server.url}#lang=${language}`);
        try {
          const { page } = opened;
          const say = (...args) => h.words(language, ...args);
          await h.choose(page, at('one.zip'));
          let seen = await h.shown(page);
          assert.equal(await page.$eval('#archive-says', (p) => p.textContent),
            say('zip-one', { file: 'one.zip', image: 'orv-player.d88' }));
          assert.equal(seen.status, say('read-one', { count: 1, file: 'orv-player.d88' }) + say('sentence-gap') +
            say('read-player', { number: 1 }));
          await h.patch(page);
          seen = await h.shown(page);
          assert.deepEqual([seen.outcome.key, seen.lines, seen.download?.name],
            ['patched', ['completed!'], 'orv-player.NEW.d88']);
          const native = h.runNative(at('orv-player.d88'), 'orv-player.d88', 0);
          assert.ok((await h.download(page, opened.downloads, 'orv-player.NEW.d88')).equals(native.output));
          await checkQuiet(opened, server.origin);
        } finally {
          await opened.close();
        }
      }
    });

    test('a ZIP file of two images, stored and deflated, a name in Shift-JIS: both listed, the one chosen opened',
      async () => {
      const opened = await h.openPage(browser, server.url);
      try {
        const { page } = opened;
        await h.choose(page, at('two.zip'));
        let seen = await h.shown(page);
        assert.equal(await page.$eval('#archive-says', (p) => p.textContent),
          h.words('en', 'zip-many', { file: 'two.zip', count: 2 }));
        const sizes = ['collection.d88', 'orv-player.d88'].map((file) => fs.statSync(at(file)).size);
        assert.deepEqual(await page.$$eval('.archive-image', (buttons) => buttons.map((button) => button.textContent)),
          [['collection.d88', sizes[0]], ['プレイヤー.d88', sizes[1]]].map(([image, count]) =>
            h.words('en', 'zip-image', { image, size: { key: 'bytes', values: { count: count.toLocaleString('en-US') } } })));
        assert.deepEqual([seen.disks, seen.outcome, seen.diskListVisible], [[], null, false], 'nothing opened yet');
        await pick(page, 'li:nth-child(2) .archive-image');
        seen = await h.shown(page);
        assert.equal(seen.status, h.words('en', 'read-one', { count: 1, file: 'プレイヤー.d88' }) + ' ' +
          h.words('en', 'read-player', { number: 1 }));
        assert.equal(await page.evaluate(() => document.activeElement.id), 'disk-step');
        await h.patch(page);
        assert.equal((await h.shown(page)).download?.name, 'プレイヤー.NEW.d88');
        const native = h.runNative(at('orv-player.d88'), 'プレイヤー.d88', 0);
        assert.ok((await h.download(page, opened.downloads, 'プレイヤー.NEW.d88')).equals(native.output));
        // The other image, from the same list.
        await pick(page, 'li:nth-child(1) .archive-image');
        seen = await h.shown(page);
        assert.deepEqual([seen.disks.length, seen.outcome, seen.download], [3, null, null]);
        assert.deepEqual(await page.$$eval('.archive-image', (buttons) =>
          buttons.map((button) => button.getAttribute('aria-pressed'))), ['true', 'false']);
        await h.patch(page);
        assert.ok((await h.download(page, opened.downloads, 'collection.NEW.d88'))
          .equals(h.runNative(at('collection.d88'), 'collection.d88', 1).output));
        // The list and the command line, worded again in the other language.
        await page.click('button[data-lang=ja]');
        assert.equal(await page.$eval('#archive-says', (p) => p.textContent),
          h.words('ja', 'zip-many', { file: 'two.zip', count: 2 }));
        assert.deepEqual((await h.shown(page)).commands, [h.words('ja', 'run-command',
          { number: 2, option: '-i 1', command: 'mapmender -i 1 collection.d88' })]);
        await checkQuiet(opened, server.origin);
      } finally {
        await opened.close();
      }
    });

    // What a ZIP file that yields no image comes to, in plain words.
    const zipRefusals = [
      { name: 'no image in it', file: 'none.zip', key: 'zip-none', values: { file: 'none.zip' } },
      { name: 'cut short', file: 'short.zip', key: 'zip-damaged', values: { file: 'short.zip' } },
      { name: 'an image whose bytes fail their CRC', file: 'bad-crc.zip', key: 'zip-damaged',
        values: { file: 'bad-crc.zip' } },
      { name: 'an image packed with a method the browser lacks', file: 'bzip2.zip', key: 'zip-unsupported',
        values: { image: 'orv-player.d88' } },
      { name: 'the 64-bit records', file: 'zip64.zip', key: 'zip64', values: { file: 'zip64.zip' } },
      { name: 'an image that declares 4 GiB', file: 'declares-4g.zip', key: 'zip-too-large',
        values: () => ({ file: 'declares-4g.zip', image: 'orv-player.d88',
          size: { key: 'bytes', values: { count: (0xffffffff).toLocaleString('en-US') } },
          limit: { key: 'megabytes', values: { size: kLimit / 2 ** 20 } } }) },
    ];
    for (const row of zipRefusals) {
      test(`a ZIP file with ${row.name}`, async () => {
        for (const language of ['en', 'ja']) {
          const opened = await h.openPage(browser, `${server.url}#lang=${language}`);
          try {
            await h.choose(opened.page, at(row.file));
            const seen = await h.shown(opened.page);
            const values = typeof row.values === 'function' ? row.values() : row.values;
            assert.deepEqual(seen.outcome, { key: row.key, role: 'alert', text: h.words(language, `outcome-${row.key}`,
              values), next: h.words(language, `next-${row.key}`), visible: true });
            assert.deepEqual([seen.disks, seen.download, seen.lines], [[], null, []]);
            assert.deepEqual(seen.steps, [h.words(language, 'step-image'), h.words(language, 'step-result',
              { number: 2 })], 'the result is the second step');
          } finally {
            await opened.close();
          }
        }
      });
    }

    // Damaged files that the lenient reading repairs: what is wrong in plain words and
    // the offer, the repairs under Details, then a repaired copy patched, byte for byte
    // what `d88 repair` and mapmender write. (A file cut before its map sector, the row
    // 'a truncated image' above, is refused as damaged: no repair leads to the patch.)
    const repairable = [
      { name: 'a leaked pointer in the track table', file: 'leaked.d88', faults: ['repair-table'],
        strict: 'illegal data: [PLAYER          ] track 162 offset = 0x488DE896' },
      { name: 'unused entries at the disk\'s end', file: 'unused-at-end.d88', faults: ['repair-unused'],
        strict: 'illegal data: [PLAYER          ] track 80 offset = 0x000552B0' },
      { name: 'a file cut short', file: 'cut-short.d88', faults: ['repair-cut'],
        strict: 'illegal data: [PLAYER          ] disk size = 0x000552B0' },
      { name: 'a disk size of 0', file: 'no-size.d88', faults: ['repair-size'],
        strict: 'illegal data: [PLAYER          ] disk size = 0x00000000' },
    ];
    for (const row of repairable) {
      test(`a damaged file the page repairs: ${row.name}`, async () => {
        h.writeRepairable(dir);
        for (const language of ['en', 'ja']) {
          const opened = await h.openPage(browser, `${server.url}#lang=${language}`, { width: 360, height: 740 });
          try {
            const { page } = opened;
            const say = (...args) => h.words(language, ...args);
            await h.choose(page, at(row.file));
            let seen = await h.shown(page);
            const native = h.repairNative(at(row.file), row.file, 0);
            assert.deepEqual(seen.outcome, { key: 'repairable', role: 'alert',
              text: say('outcome-repairable', { faults: row.faults.map((key) => ({ key })) }),
              next: say('next-repairable'), visible: true });
            assert.equal(seen.repairShown, true);
            assert.deepEqual([seen.disks, seen.download], [[], null]);
            assert.deepEqual(h.stepNumbers(seen.steps), [1, 2]);
            const shownIn = (lines) => lines.map((line) => h.library(language, line));
            assert.deepEqual(seen.lines, shownIn([...readChain(row.file, row.strict), ...native.repairLines]));
            assert.ok(native.repairLines.length > 0 && native.repairLines.every((line) => line.startsWith('repair: ')));
            assert.deepEqual(await page.evaluate(h.placed, 'outcome'), { focused: 'outcome', top: true, below: true });
            await h.repair(page);
            seen = await h.shown(page);
            assert.deepEqual([seen.outcome?.key, seen.repairShown, seen.download?.name],
              ['patched', false, native.outputName]);
            assert.deepEqual([h.stepNumbers(seen.steps), seen.patchEnabled], [[1, 2, 3], false]);
            assert.deepEqual(seen.lines, shownIn([...native.repairLines, ...native.lines]));
            assert.deepEqual(native.lines, ['completed!']);
            assert.deepEqual(seen.commands, [say('run-repairs', { command: 'd88 repair' }),
              say('run-command', { number: 1, option: '-i 0', command: `mapmender -i 0 ${row.file}` })]);
            assert.ok((await h.download(page, opened.downloads, native.outputName)).equals(native.output),
              'the download is the repaired copy patched, byte for byte');
            await checkQuiet(opened, server.origin);
          } finally {
            await opened.close();
          }
        }
      });
    }

    test('a file that is not a D88 image: the next step says to unpack an archive first, but a ZIP file', () => {
      assert.match(h.texts.en['next-not-d88'], /LZH.*\(a ZIP file can be chosen as it is\)\.$/);
      assert.match(h.texts.ja['next-not-d88'], /LZHなどの圧縮ファイルは先に展開してください（ZIPはそのまま選べます）。$/);
    });

    // An entry of a ZIP file named as an image that is none: said as such, with the
    // lines of its run, as the native tool prints them for the same bytes.
    test('a ZIP file whose entry named .d88 is not a D88 image', async () => {
      for (const language of ['en', 'ja']) {
        const opened = await h.openPage(browser, `${server.url}#lang=${language}`);
        try {
          const { page } = opened;
          await h.choose(page, at('text-as-d88.zip'));
          const seen = await h.shown(page);
          const values = { file: 'text-as-d88.zip', image: 'notes.d88' };
          assert.deepEqual(seen.outcome, { key: 'zip-not-d88', role: 'alert',
            text: h.words(language, 'outcome-zip-not-d88', values), next: h.words(language, 'next-zip-not-d88'),
            visible: true });
          assert.doesNotMatch(seen.outcome.next, /unpack|展開/, 'the ZIP file needs no unpacking');
          const file = path.join(h.tempDir('mapmender-entry-'), 'notes.d88');
          try {
            fs.writeFileSync(file, 'hello\n'.repeat(200));
            const native = h.runNative(file, 'notes.d88', 0).lines;
            assert.deepEqual(seen.lines, native.map((line) => h.library(language, line)));
          } finally {
            fs.rmSync(path.dirname(file), { recursive: true, force: true });
          }
          assert.deepEqual([seen.disks, seen.download, seen.steps.length], [[], null, 2]);
          await checkQuiet(opened, server.origin);
        } finally {
          await opened.close();
        }
      }
    });
  });
}

// Clicks an image of an archive's list and waits until the page has read it.
async function pick(page, selector) {
  const since = await h.now(page);
  await page.click(selector);
  await h.markAfter(page, 'mapmender:read', since);
}
