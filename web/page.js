// The page: hands the chosen file to the entry layer (entry.cpp, built into the
// module) and shows what it says. The disk list, the map states, the outcome, the
// lines and the patched bytes all come from there; this file only draws them, in the
// reader's language, from the tables of texts that the build puts into the page.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const utf8 = new TextDecoder();
  const kTexts = JSON.parse($('texts').textContent);

  // ---------------------------------------------------------------------------
  // Texts. Every text of the page is an element's, kept with its key and the values
  // it was made from, so that a change of language words it again. A value is a
  // string or a number, an element, a text of its own ({ key, values }), or a list
  // of those.

  const made = new WeakMap();
  let language = 'en';
  // The lines under Details, kept with each log; the library's lines in Japanese, by
  // the line as printed (the entry layer words them, web_said_*).
  const logLines = new WeakMap();
  const japaneseLines = new Map();
  const logText = (lines) => lines.map((line) =>
    (language === 'ja' ? japaneseLines.get(line) ?? line : line) + '\n').join('');

  // The text of key with its values in place: strings, with an element where a value
  // is one; neighbouring strings are joined, so that a screen reader reads one line.
  function parts(key, values = {}) {
    const result = [];
    kTexts[language][key].split(/\{(\w+)\}/).forEach((part, i) => {
      const next = i % 2 === 0 ? part : value(values[part]);
      if (typeof next === 'string' && typeof result.at(-1) === 'string') result[result.length - 1] += next;
      else if (next !== '') result.push(next);
    });
    return result;
  }

  function value(given) {
    if (Array.isArray(given)) return given.map(value).join(kTexts[language]['list-separator']);
    if (given instanceof Node) return given;
    if (given && typeof given === 'object') return parts(given.key, given.values).join('');
    return String(given);
  }

  const phrase = (key, values) => ({ key, values });

  function say(element, key, values = {}) {
    element.dataset.text = key;
    made.set(element, values);
    element.replaceChildren(...parts(key, values));
  }

  function unsay(element) {
    delete element.dataset.text;
    made.delete(element);
    element.replaceChildren();
  }

  // A span that says key, for a text of several sentences.
  function span(key, values) {
    const element = document.createElement('span');
    say(element, key, values);
    return element;
  }

  // The language asked for in the address (?lang=ja or #lang=ja), if the page has it.
  function askedLanguage() {
    const asked = new URLSearchParams(location.search).get('lang') ??
      new URLSearchParams(location.hash.slice(1)).get('lang');
    return asked !== null && Object.hasOwn(kTexts, asked) ? asked : null;
  }

  // Else the first of the browser's languages that the page has, else English.
  function browserLanguage() {
    for (const tag of navigator.languages ?? [navigator.language]) {
      const primary = String(tag).toLowerCase().split('-')[0];
      if (Object.hasOwn(kTexts, primary)) return primary;
    }
    return 'en';
  }

  function setLanguage(chosen) {
    language = chosen;
    document.documentElement.lang = chosen;
    document.title = kTexts[chosen]['page-title'];
    for (const element of document.querySelectorAll('[data-text]'))
      element.replaceChildren(...parts(element.dataset.text, made.get(element)));
    for (const log of document.querySelectorAll('#runs .log')) log.textContent = logText(logLines.get(log));
    for (const button of document.querySelectorAll('button[data-lang]'))
      button.setAttribute('aria-pressed', String(button.dataset.lang === chosen));
  }

  say($('step-result'), 'step-result', { number: 3 });
  setLanguage(askedLanguage() ?? browserLanguage());
  for (const button of document.querySelectorAll('button[data-lang]'))
    button.addEventListener('click', () => setLanguage(button.dataset.lang));
  window.addEventListener('hashchange', () => setLanguage(askedLanguage() ?? language));

  const grouped = (number) => String(number).replace(/\B(?=(\d{3})+$)/g, ','); // Intl's first use costs ~20 ms
  const bytesText = (count) => phrase('bytes', { count: grouped(count) });
  const megabytesText = (count) => phrase('megabytes', { size: grouped(Math.round(count / 2 ** 20)) });

  // ---------------------------------------------------------------------------
  // The module.

  // The lines the project's code prints while one call runs; emscripten hands them over
  // one by one, without their newline.
  let printed = null;
  let engine = null;
  let downloadUrl = null;
  let choices = 0; // a file chosen while the one before is still read wins

  // The module's WebAssembly, in base64 in the page: decoded by the browser where it
  // can, as it is faster than a loop.
  function wasmBinary() {
    const text = $('wasm').textContent;
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
    const decoded = atob(text);
    const bytes = new Uint8Array(decoded.length);
    for (let i = 0; i < decoded.length; ++i) bytes[i] = decoded.charCodeAt(i);
    return bytes;
  }

  const started = (() => {
    try {
      const module = createMapmender({
        wasmBinary: wasmBinary(),
        print: (line) => { if (printed) printed.push(line); },
        printErr: (line) => console.error(line),
        stdin: () => null, // never asked: every run has a fresh folder
        onAbort: () => fail('stopped'),
      });
      return Promise.resolve(typeof module.then === 'function' ? module : module.ready);
    } catch (error) {
      return Promise.reject(error);
    }
  })();

  function fail(key, values) {
    say($('status'), key, values);
    $('status').classList.add('error');
  }

  // Runs call() and returns its result with the lines it printed.
  function capture(call) {
    printed = [];
    try {
      return { result: call(), lines: printed };
    } finally {
      printed = null;
      for (let i = 0; i < engine._web_said_count(); ++i)
        japaneseLines.set(text(engine._web_said_line(i)), text(engine._web_said_japanese(i)));
    }
  }

  function text(pointer) {
    if (!pointer) return '';
    const heap = engine.HEAPU8;
    return utf8.decode(heap.subarray(pointer, heap.indexOf(0, pointer)));
  }

  function bytes(pointer, size) {
    return pointer ? engine.HEAPU8.slice(pointer, pointer + size) : null;
  }

  // ---------------------------------------------------------------------------
  // The result: the outcome, the download, the map comparison and the tool's lines.

  const hex = (number, digits) => number.toString(16).toUpperCase().padStart(digits, '0');

  // The result's step, numbered after the steps shown before it: the second where the
  // file alone decides, with no disk listed.
  function showResult() {
    $('result-step').hidden = !$('outcome').dataset.outcome && $('details').hidden;
    say($('step-result'), 'step-result', { number: $('disk-step').hidden ? 2 : 3 });
  }

  // The repairs of the file open, shown under Details before its runs; none for a file
  // that read as it is.
  let repairRuns = [];

  // A name as a command line takes it: in double quotes when a shell would split or
  // expand it, after "--" when it starts with "-".
  function commandName(name) {
    const quoted = /^[\p{L}\p{N}._+,@=\/-]+$/u.test(name) ? name : `"${name}"`;
    return name.startsWith('-') ? `-- ${quoted}` : quoted;
  }

  // What mapmender said, run by run: each run on a disk (index) under the command line
  // that makes the same run, with the -i value it takes; the lines of a read that found
  // no disk alone.
  function showRuns(runs, name) {
    const shown = [];
    for (const { index, lines, repairs } of [...repairRuns, ...runs]) {
      if (lines.length === 0) continue;
      if (repairs) {
        const heading = document.createElement('p');
        heading.className = 'command';
        const code = document.createElement('code');
        code.textContent = 'd88 repair';
        say(heading, 'run-repairs', { command: code });
        shown.push(heading);
      } else if (index !== undefined) {
        const command = document.createElement('p');
        command.className = 'command';
        const code = (text) => {
          const element = document.createElement('code');
          element.textContent = text;
          return element;
        };
        say(command, 'run-command', { number: index + 1, option: code(`-i ${index}`),
          command: code(`mapmender -i ${index} ${commandName(name)}`) });
        shown.push(command);
      }
      const log = document.createElement('pre');
      log.className = 'log';
      logLines.set(log, lines);
      log.textContent = logText(lines);
      shown.push(log);
    }
    $('runs').replaceChildren(...shown);
    $('details').hidden = shown.length === 0;
    showResult();
  }

  // Refusals are alerts; a patch, or a map patched already, is news.
  function showOutcome(key, values, next, nextValues) {
    const outcome = $('outcome');
    outcome.setAttribute('role', key === 'patched' || key === 'already' ? 'status' : 'alert');
    outcome.dataset.outcome = key;
    say($('outcome-text'), `outcome-${key}`, values);
    say($('outcome-next'), next ?? `next-${key}`, nextValues);
    $('details').open = key === 'damaged';
    showResult();
  }

  // For a disk that is not the player disk: where the player disk is. Patch is there
  // only when one disk is an unpatched player disk.
  function nextStepFrom(index) {
    const count = $('disks').children.length;
    for (let other = 0; other < count; ++other) {
      if (other !== index && engine._web_disk_map(other) === kUnpatched)
        return ['next-other-player', { other: other + 1 }];
    }
    return ['next-no-player', {}];
  }

  // The map window as the d88 command dumps bytes: the offset in the sector, then eight
  // bytes a row; bytes that differ from `before` are marked.
  function hexRows(pre, window, before) {
    pre.replaceChildren();
    for (let row = 0; row < window.length; row += 8) {
      pre.append(hex(engine._web_map_window_offset() + row, 4) + ' ');
      for (let i = row; i < Math.min(row + 8, window.length); ++i) {
        const cell = hex(window[i], 2);
        pre.append(' ');
        if (before && before[i] !== window[i]) {
          const mark = document.createElement('mark');
          mark.textContent = cell;
          pre.append(mark);
        } else {
          pre.append(cell);
        }
      }
      pre.append('\n');
    }
  }

  // The changed bytes in words, run by run: "6 bytes changed, at 0x32 to 0x37".
  function changes(before, after) {
    const start = engine._web_map_window_offset();
    const runs = [];
    let count = 0;
    for (let i = 0; i < after.length; ++i) {
      if (before[i] === after[i]) continue;
      ++count;
      const last = runs.at(-1);
      if (last && last.last === i - 1) last.last = i;
      else runs.push({ first: i, last: i });
    }
    const place = (offset) => '0x' + hex(start + offset, 2);
    const places = runs.map((run) => (run.first === run.last ? place(run.first)
      : phrase('map-range', { first: place(run.first), last: place(run.last) })));
    say($('map-changes'), count === 1 ? 'map-changed-one' : 'map-changed', { count, places });
  }

  function showMap(index) {
    const before = bytes(engine._web_disk_window(index), engine._web_map_window_size());
    const after = bytes(engine._web_patched_window(), engine._web_map_window_size());
    if (!before || !after) return;
    say($('map-caption'), 'map-caption', { number: index + 1 });
    changes(before, after);
    hexRows($('map-before'), before, null);
    hexRows($('map-after'), after, before);
    $('map').hidden = false;
  }

  function showDownload(index) {
    const output = text(engine._web_output_name());
    // The Blob takes its own copy of the bytes, straight from the module's memory.
    const pointer = engine._web_output_data();
    const patched = engine.HEAPU8.subarray(pointer, pointer + engine._web_output_size());
    downloadUrl = URL.createObjectURL(new Blob([patched], { type: 'application/octet-stream' }));
    const link = $('download');
    link.href = downloadUrl;
    link.setAttribute('download', output);
    say(link, 'download', { file: output });
    link.hidden = false;
    const mark = $('disks').children[index]?.querySelector('.mark');
    if (mark) setMark(mark, 'done');
  }

  // The second download, under the first: the patched disk alone as an HFE file, for a
  // Gotek or HxC floppy emulator on the real machine, with a sentence on who needs it;
  // index null takes it away. The file is made only when its link is taken: until then
  // the link holds no file, and its click makes one and points the link at it before
  // the browser follows it.
  let hfeUrl = null;
  let hfeIndex = null;
  function showHfe(index) {
    $('hfe').hidden = true;
    if (hfeUrl) URL.revokeObjectURL(hfeUrl);
    hfeUrl = null;
    hfeIndex = index;
    if (index === null) return;
    const link = $('download-hfe');
    const name = text(engine._web_hfe_name());
    link.href = '#';
    link.setAttribute('download', name);
    say(link, 'download', { file: name });
    $('hfe').hidden = false;
  }

  function makeHfe(event) {
    if (hfeUrl || hfeIndex === null) return;
    const size = engine._web_hfe(hfeIndex);
    if (size < 0) { // a disk that HFE cannot hold: nothing to download
      event.preventDefault();
      showHfe(null);
      return;
    }
    const pointer = engine._web_hfe_data();
    const file = engine.HEAPU8.subarray(pointer, pointer + size);
    hfeUrl = URL.createObjectURL(new Blob([file], { type: 'application/octet-stream' }));
    event.currentTarget.href = hfeUrl;
    performance.mark('mapmender:hfe');
  }

  // Back to before Patch: no outcome, no download, no lines, the cards as read.
  function clearResult() {
    const link = $('download');
    link.hidden = true;
    link.removeAttribute('href');
    link.setAttribute('download', '');
    unsay(link);
    if (downloadUrl) URL.revokeObjectURL(downloadUrl);
    downloadUrl = null;
    showHfe(null);
    $('patch').disabled = false;
    $('map').hidden = true;
    const outcome = $('outcome');
    delete outcome.dataset.outcome;
    outcome.removeAttribute('role');
    unsay($('outcome-text'));
    unsay($('outcome-next'));
    for (const mark of $('disks').querySelectorAll('.mark')) setMark(mark, mark.dataset.read);
    showRuns([]);
  }

  function startOver() {
    repairRuns = [];
    $('repair').hidden = true;
    clearResult();
    unsay($('status'));
    $('status').classList.remove('error');
    $('disk-step').hidden = true;
    $('disks').replaceChildren();
    $('disk-fieldset').disabled = false;
    $('patch').hidden = false;
    say($('step-disk'), 'step-disk');
  }

  // ---------------------------------------------------------------------------
  // The disks.

  const kUnpatched = 1;
  const kPatched = 2;
  const kMarks = { [kUnpatched]: 'unpatched', [kPatched]: 'patched' };

  function setMark(mark, state) {
    mark.className = `mark ${state}`;
    say(mark, `mark-${state}`);
  }

  function diskChoice(index, count, checked) {
    const label = document.createElement('label');
    label.className = 'disk';
    const radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'disk';
    radio.value = String(index);
    radio.checked = checked;
    const body = document.createElement('span');
    body.className = 'disk-body';
    const title = document.createElement('span');
    title.className = 'disk-title';
    const name = document.createElement('span');
    name.className = 'disk-name';
    name.textContent = '[' + text(engine._web_disk_name(index)) + ']';
    title.append(span('disk', { number: index + 1, count }), ' ', name);
    const facts = document.createElement('span');
    facts.className = 'disk-facts';
    say(facts, 'facts', {
      media: text(engine._web_disk_media(index)),
      protection: phrase(engine._web_disk_protected(index) ? 'write-protected' : 'writable'),
      size: bytesText(engine._web_disk_size(index)),
    });
    body.append(title, facts);
    const state = kMarks[engine._web_disk_map(index)];
    if (state) {
      const mark = document.createElement('span');
      mark.dataset.read = state;
      setMark(mark, state);
      body.append(mark);
    }
    label.append(radio, body);
    return label;
  }

  // ---------------------------------------------------------------------------
  // ZIP archives, as players download their images. The end record, at the end of the
  // file, points at the central directory, which names each entry and where its local
  // header is; the entry's data follows that header, stored as it is or deflated. All
  // numbers are little-endian. The 64-bit records (ZIP64), which an archive needs only
  // past 4 GB or 65,535 entries, far beyond what the page opens, are not read: an
  // archive that has them (some tools write them always) is one the page cannot unpack,
  // not a damaged one.

  const kZip = {
    localSignature: 0x04034b50, localSize: 30, localNameLength: 26, localExtraLength: 28,
    centralSignature: 0x02014b50, centralSize: 46, centralFlags: 8, centralMethod: 10, centralCrc: 16,
    centralPackedSize: 20, centralUnpackedSize: 24, centralNameLength: 28, centralExtraLength: 30,
    centralCommentLength: 32, centralLocalOffset: 42,
    endSignature: 0x06054b50, endSize: 22, endCount: 10, endDirectorySize: 12, endDirectoryOffset: 16,
    endCommentLength: 20, maxComment: 0xffff,
    zip64LocatorSignature: 0x07064b50, zip64LocatorSize: 20, zip64Count: 0xffff, zip64Value: 0xffffffff,
    zip64Extra: 0x0001,
    encrypted: 0x0001, utf8Name: 0x0800, stored: 0, deflated: 8,
  };

  // Thrown for an archive that cannot be read: reason is zip-damaged, zip64 or
  // zip-unsupported.
  class ZipError extends Error {
    constructor(reason) {
      super(reason);
      this.reason = reason;
    }
  }

  const isZip = (bytes) => bytes.length >= 4 && [kZip.localSignature, kZip.endSignature]
    .includes(new DataView(bytes.buffer, bytes.byteOffset, 4).getUint32(0, true));

  // A name as the entry stores it: UTF-8 when its flag says so or its bytes are; else
  // Shift-JIS, as Japanese systems write names without the flag.
  function entryName(raw, flags) {
    if (flags & kZip.utf8Name) return new TextDecoder().decode(raw);
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(raw);
    } catch {
      return new TextDecoder('shift_jis').decode(raw);
    }
  }

  // Whether the central directory's entry at `at` leaves a size or its offset to its
  // ZIP64 extra field: the field's value is 0xFFFFFFFF, and the extra field is there
  // (without it, the value is the entry's own, however large).
  function zip64Entry(view, at, nameLength) {
    const fields = [kZip.centralPackedSize, kZip.centralUnpackedSize, kZip.centralLocalOffset];
    if (!fields.some((field) => view.getUint32(at + field, true) === kZip.zip64Value)) return false;
    const extra = at + kZip.centralSize + nameLength;
    const extraEnd = extra + view.getUint16(at + kZip.centralExtraLength, true);
    for (let field = extra; field + 4 <= extraEnd; field += 4 + view.getUint16(field + 2, true))
      if (view.getUint16(field, true) === kZip.zip64Extra) return true;
    return false;
  }

  // The disk images an archive lists, each { name, path, flags, method, crc, packed,
  // size, local }, in its order: entries named .d88 or .d77, not folders, not the
  // resource forks that macOS adds (__MACOSX/, ._NAME).
  function zipImages(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const u16 = (at) => view.getUint16(at, true);
    const u32 = (at) => view.getUint32(at, true);
    let end = -1;
    for (let at = bytes.length - kZip.endSize; at >= 0 && bytes.length - at <= kZip.endSize + kZip.maxComment; --at) {
      if (u32(at) === kZip.endSignature && u16(at + kZip.endCommentLength) <= bytes.length - at - kZip.endSize) {
        end = at;
        break;
      }
    }
    if (end < 0) throw new ZipError('zip-damaged');
    const count = u16(end + kZip.endCount);
    const directorySize = u32(end + kZip.endDirectorySize);
    let at = u32(end + kZip.endDirectoryOffset);
    // ZIP64: its locator before the end record, or a field of the end record that
    // leaves its value to the 64-bit record.
    const locator = end - kZip.zip64LocatorSize;
    if ((locator >= 0 && u32(locator) === kZip.zip64LocatorSignature) || count === kZip.zip64Count ||
      directorySize === kZip.zip64Value || at === kZip.zip64Value) throw new ZipError('zip64');
    if (at > end || directorySize > end - at) throw new ZipError('zip-damaged');
    const images = [];
    for (let i = 0; i < count; ++i) {
      if (kZip.centralSize > end - at || u32(at) !== kZip.centralSignature) throw new ZipError('zip-damaged');
      const nameLength = u16(at + kZip.centralNameLength);
      const length = kZip.centralSize + nameLength + u16(at + kZip.centralExtraLength) +
        u16(at + kZip.centralCommentLength);
      if (length > end - at) throw new ZipError('zip-damaged');
      if (zip64Entry(view, at, nameLength)) throw new ZipError('zip64');
      const flags = u16(at + kZip.centralFlags);
      const path = entryName(bytes.subarray(at + kZip.centralSize, at + kZip.centralSize + nameLength), flags);
      const parts = path.split(/[/\\]/);
      const name = parts.at(-1);
      if (/\.d(88|77)$/i.test(name) && !name.startsWith('._') && !parts.includes('__MACOSX')) {
        images.push({
          name, path, flags,
          method: u16(at + kZip.centralMethod),
          crc: u32(at + kZip.centralCrc),
          packed: u32(at + kZip.centralPackedSize),
          size: u32(at + kZip.centralUnpackedSize),
          local: u32(at + kZip.centralLocalOffset),
        });
      }
      at += length;
    }
    return images;
  }

  let crcTable = null;
  function crc32(bytes) {
    if (!crcTable) {
      crcTable = new Uint32Array(256);
      for (let n = 0; n < 256; ++n) {
        let c = n;
        for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        crcTable[n] = c;
      }
    }
    let crc = 0xffffffff;
    for (const byte of bytes) crc = crcTable[(crc ^ byte) & 0xff] ^ (crc >>> 8);
    return (crc ^ 0xffffffff) >>> 0;
  }

  // Inflates a deflated entry through the browser's own decompressor, refusing more
  // bytes than the directory declares.
  async function inflate(packed, size) {
    if (typeof DecompressionStream === 'undefined') throw new ZipError('zip-unsupported');
    const reader = new Blob([packed]).stream().pipeThrough(new DecompressionStream('deflate-raw')).getReader();
    const out = new Uint8Array(size);
    let at = 0;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (value.length > size - at) throw new ZipError('zip-damaged');
        out.set(value, at);
        at += value.length;
      }
    } catch (error) {
      reader.cancel().catch(() => {});
      throw error instanceof ZipError ? error : new ZipError('zip-damaged');
    }
    if (at !== size) throw new ZipError('zip-damaged');
    return out;
  }

  // The bytes of one image of an archive, checked against the directory's size and CRC.
  async function unzip(bytes, image) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (image.local > bytes.length - kZip.localSize || view.getUint32(image.local, true) !== kZip.localSignature)
      throw new ZipError('zip-damaged');
    const start = image.local + kZip.localSize + view.getUint16(image.local + kZip.localNameLength, true) +
      view.getUint16(image.local + kZip.localExtraLength, true);
    if (start > bytes.length || image.packed > bytes.length - start) throw new ZipError('zip-damaged');
    if (image.flags & kZip.encrypted) throw new ZipError('zip-unsupported');
    const packed = bytes.subarray(start, start + image.packed);
    let data;
    if (image.method === kZip.stored) data = packed.slice();
    else if (image.method === kZip.deflated) data = await inflate(packed, image.size);
    else throw new ZipError('zip-unsupported');
    if (data.length !== image.size || crc32(data) !== image.crc) throw new ZipError('zip-damaged');
    return data;
  }

  // ---------------------------------------------------------------------------
  // A choice of a file, and a patch.

  // The archive chosen last, while its images are listed, and the name of the image
  // open.
  let archive = null;
  let imageName = '';

  function clearArchive() {
    archive = null;
    $('archive').hidden = true;
    unsay($('archive-says'));
    $('archive-images').replaceChildren();
  }

  // Marks name the steps of a choice and of a patch, for the tests and the benchmark
  // (bench/web_bench.mjs): choose, read; patch, ready. An image of an archive, chosen
  // from its list, is a choice too.
  function startChoice() {
    for (const step of ['choose', 'read', 'patch', 'ready']) performance.clearMarks(`mapmender:${step}`);
    performance.mark('mapmender:choose');
    startOver();
    return ++choices;
  }

  function endChoice(choice) {
    if (choice !== choices) return;
    reveal();
    performance.mark('mapmender:read');
  }

  async function choose(file) {
    clearArchive();
    const choice = startChoice();
    if (file) await read(file, choice);
    endChoice(choice);
  }

  // What the choice came to, in view and focused, so that a phone shows it too: the
  // outcome where the file decided, else the disk list under the lines that read it
  // (the archive's, then the image's), else the archive's list.
  function reveal() {
    let target = null;
    let top = null;
    if ($('outcome').dataset.outcome) {
      target = top = $('outcome');
    } else if (!$('disk-step').hidden) {
      target = $('disk-step');
      top = $('archive').hidden ? $('status') : $('archive');
    } else if (!$('archive').hidden) {
      target = top = $('archive');
    }
    if (!target) return;
    target.focus({ preventScroll: true });
    top.scrollIntoView({ block: 'start' });
  }

  function sayTooLarge(size) {
    showOutcome('too-large', { size: bytesText(size), limit: megabytesText(engine._web_size_limit()) });
  }

  // Whether a file of size bytes is over the page's limit, which it then says.
  function tooLarge(size) {
    if (size <= engine._web_size_limit()) return false;
    sayTooLarge(size);
    return true;
  }

  async function read(file, choice) {
    try {
      engine = await started;
    } catch {
      return; // said already
    }
    if (tooLarge(file.size)) return;
    let content;
    try {
      content = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      if (choice === choices) fail('read-failed', { error: error.message });
      return;
    }
    if (choice !== choices) return;
    if (isZip(content)) await openArchive(file.name, content, choice);
    else openImage(file.name, content);
  }

  function openArchive(name, content, choice) {
    const fileName = () => {
      const element = document.createElement('span');
      element.className = 'file-name';
      element.textContent = name;
      return element;
    };
    let images;
    try {
      images = zipImages(content);
    } catch (error) {
      showOutcome(error.reason, { file: fileName() });
      return null;
    }
    if (images.length === 0) {
      showOutcome('zip-none', { file: fileName() });
      return null;
    }
    archive = { name, content, images };
    $('archive').hidden = false;
    if (images.length === 1) {
      say($('archive-says'), 'zip-one', { file: fileName(), image: images[0].name });
      return openFromArchive(images[0], choice);
    }
    say($('archive-says'), 'zip-many', { file: fileName(), count: images.length });
    $('archive-images').replaceChildren(...images.map((image) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'archive-image';
      button.setAttribute('aria-pressed', 'false');
      say(button, 'zip-image', { image: image.name, size: bytesText(image.size) });
      button.addEventListener('click', async () => {
        for (const other of $('archive-images').querySelectorAll('button')) other.setAttribute('aria-pressed', 'false');
        button.setAttribute('aria-pressed', 'true');
        const next = startChoice();
        await openFromArchive(image, next);
        endChoice(next);
      });
      item.append(button);
      return item;
    }));
    return null;
  }

  // An image of the archive opened as if chosen itself, under its own name. Its size
  // is the one the archive declares, which the bytes may not bear out: past the limit,
  // the sentence says that the archive declares it.
  async function openFromArchive(image, choice) {
    if (image.size > engine._web_size_limit()) {
      showOutcome('zip-too-large', { file: archive.name, image: image.name, size: bytesText(image.size),
        limit: megabytesText(engine._web_size_limit()) });
      return;
    }
    let content;
    try {
      content = await unzip(archive.content, image);
    } catch (error) {
      if (choice !== choices) return;
      if (!(error instanceof ZipError)) throw error;
      showOutcome(error.reason, { file: archive.name, image: image.name });
      return;
    }
    if (choice === choices) openImage(image.name, content, archive.name);
  }

  // A file's bytes opened under its name; inArchive names the ZIP file it came from.
  function openImage(name, content, inArchive = null) {
    imageName = name;
    const size = content.length;
    const nameSize = engine.lengthBytesUTF8(name) + 1;
    const namePointer = engine._malloc(nameSize);
    const data = engine._malloc(Math.max(size, 1));
    if (!namePointer || !data) {
      engine._free(namePointer);
      engine._free(data);
      sayTooLarge(size);
      return;
    }
    engine.stringToUTF8(name, namePointer, nameSize);
    engine.HEAPU8.set(content, data); // after both allocations, which may move the heap
    content = null;
    const { result: count, lines } = capture(() => engine._web_open(namePointer, data, size)); // frees data
    engine._free(namePointer);
    if (count <= 0) {
      // With no disk there is nothing to choose: what the tool says of disk 0 is the
      // whole answer, and its run prints the reader's lines again itself.
      showRuns([{ lines: count < 0 ? lines : capture(() => engine._web_patch(0)).lines }], name);
      const outcome = text(engine._web_outcome());
      if (outcome === 'too-large') sayTooLarge(size);
      else if (outcome === 'not-d88' && inArchive !== null) showOutcome('zip-not-d88', { file: inArchive, image: name });
      else if (outcome !== 'damaged' || !offerRepair(lines)) showOutcome(outcome);
      return;
    }
    showRuns([{ lines }], name);
    showDisks(name, count);
  }

  // A damaged file that the lenient reading reads, with every disk one that mapmender
  // can then patch: what is wrong, in plain words, and the offer to repair and patch.
  function offerRepair(strictLines) {
    const { result, lines } = capture(() => engine._web_repairable());
    if (result <= 0) return false;
    // What the repairs are, each in plain words, as the module names them from the lines.
    const faults = text(engine._web_repair_faults()).split(',');
    repairRuns = [{ lines: strictLines }, { repairs: true, lines }];
    showRuns([], imageName);
    showOutcome('repairable', { faults: faults.map((key) => phrase(key)) });
    $('repair').hidden = false;
    return true;
  }

  // Repair and patch: the lenient reading, written in the standard layout, takes the
  // chosen file's place and is read as it would be chosen; its player disk, if it has
  // one, is patched at once.
  function repair() {
    performance.mark('mapmender:patch');
    const { result: count, lines } = capture(() => engine._web_repair());
    clearResult();
    $('repair').hidden = true;
    if (count <= 0) {
      showOutcome('failed');
      $('outcome').focus();
      performance.mark('mapmender:ready');
      return;
    }
    repairRuns = [{ repairs: true, lines }];
    showRuns([], imageName);
    const player = showDisks(imageName, count, true);
    if (player >= 0) patchDisk(player);
    else $('outcome').focus();
    performance.mark('mapmender:ready');
  }

  // The disks of the file open, listed; where the file decides, its outcome at once.
  // The unpatched player disk, or -1.
  function showDisks(name, count, repaired = false) {
    const fileName = document.createElement('span');
    fileName.className = 'file-name';
    fileName.textContent = name;
    say($('disks-in'), 'disks-in', { file: fileName.cloneNode(true) });
    const maps = Array.from({ length: count }, (_, i) => engine._web_disk_map(i));
    const player = maps.indexOf(kUnpatched);
    const patchedAt = maps.indexOf(kPatched);
    const preselected = player >= 0 ? player : Math.max(patchedAt, 0);
    $('disks').replaceChildren(...maps.map((_, i) => diskChoice(i, count, i === preselected)));
    const disksRead = span(count === 1 ? 'read-one' : 'read-many', { count, file: fileName });
    if (player >= 0) {
      $('disk-step').hidden = false;
      $('status').replaceChildren(disksRead, span('sentence-gap'),
        repaired ? span('read-repaired') : span('read-player', { number: player + 1 }));
      return player;
    }
    // Nothing to write: the file decides, and its runs say why. The disks of a file of
    // several stay listed, for what they are, with nothing to press.
    $('status').replaceChildren(disksRead);
    $('disk-step').hidden = count === 1;
    $('disk-fieldset').disabled = true;
    $('patch').hidden = true;
    say($('step-disk'), 'step-disks');
    const run = (index) => ({ index, lines: capture(() => engine._web_patch(index)).lines });
    if (patchedAt >= 0) {
      showRuns([run(patchedAt)], name);
      showOutcome('already', { number: patchedAt + 1 });
    } else if (count === 1) {
      showRuns([run(0)], name);
      showOutcome(text(engine._web_outcome()), { number: 1 }, 'next-no-player');
    } else {
      showRuns(maps.map((_, i) => run(i)), name);
      showOutcome('no-player', { count }, 'next-choose-player');
    }
    return -1;
  }

  function patch(event) {
    event.preventDefault();
    performance.mark('mapmender:patch');
    clearResult();
    const chosen = document.querySelector('input[name=disk]:checked');
    if (!chosen || !engine) return;
    patchDisk(Number(chosen.value));
    performance.mark('mapmender:ready');
  }

  function patchDisk(index) {
    const { lines } = capture(() => engine._web_patch(index));
    const outcome = text(engine._web_outcome());
    showRuns([{ index, lines }], imageName);
    if (outcome === 'patched') {
      showDownload(index);
      showHfe(index);
      showMap(index);
      showOutcome(outcome, { number: index + 1 });
    } else if (outcome === 'not-player' || outcome === 'no-map') {
      showOutcome(outcome, { number: index + 1 }, ...nextStepFrom(index));
    } else {
      showOutcome(outcome, { number: index + 1 });
    }
    // Done for this disk: Patch again once another disk or file is chosen.
    $('patch').disabled = true;
    ($('download').hidden ? $('outcome') : $('download')).focus();
  }

  started.then((instance) => {
    engine = instance;
    $('limit').dataset.bytes = String(engine._web_size_limit());
    say($('limit'), 'limit', { limit: megabytesText(engine._web_size_limit()) });
    $('version').textContent = capture(() => engine._web_version()).lines.join(' ');
    performance.mark('mapmender:started');
  }, (error) => fail('no-start', { error: String(error) }));

  // iOS and iPadOS grey out, in a chooser limited to a list of extensions, every file
  // whose extension they know no type for, .d88 and .d77 among them: there the chooser
  // takes any file, which the page then tells by its bytes. iPadOS names itself a Mac,
  // one with a touch screen. Android's chooser filters by type, and a file of an
  // extension it does not know is of type application/octet-stream, so that type joins
  // .zip's. Elsewhere the list offers the images (and archives) first.
  const agent = navigator.userAgent;
  if (/\b(iPhone|iPad|iPod)\b/.test(agent) || (/\bMacintosh\b/.test(agent) && navigator.maxTouchPoints > 1))
    $('image').removeAttribute('accept');
  else if (/\bAndroid\b/.test(agent))
    $('image').accept += ',application/octet-stream';

  // Emptied as its dialog opens, so that choosing the same file again starts over too.
  $('image').addEventListener('click', (event) => { event.target.value = ''; });
  $('image').addEventListener('change', (event) => choose(event.target.files[0]));
  $('disk-form').addEventListener('submit', patch);
  $('repair').addEventListener('click', repair);
  $('download-hfe').addEventListener('click', makeHfe);
  // Another disk chosen: what was said of the one before no longer holds.
  $('disks').addEventListener('change', clearResult);

  // A file dropped anywhere on the page is chosen as if through the input.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    $('drop').classList.add('over');
  });
  document.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget) $('drop').classList.remove('over');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    $('drop').classList.remove('over');
    const files = event.dataTransfer.files;
    if (files.length === 0) return;
    try {
      $('image').files = files; // so that the input names the file too
    } catch {
      // a browser that keeps its input's files to itself
    }
    choose(files[0]);
  });
})();
