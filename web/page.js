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
    for (const button of document.querySelectorAll('button[data-lang]'))
      button.setAttribute('aria-pressed', String(button.dataset.lang === chosen));
  }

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

  function showResult() {
    $('result-step').hidden = !$('outcome').dataset.outcome && $('details').hidden;
  }

  function showLog(lines) {
    $('log').textContent = lines.map((line) => line + '\n').join('');
    $('details').hidden = lines.length === 0;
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

  // For a disk that is not the player disk: where the player disk is, if anywhere.
  function nextStepFrom(index) {
    const count = $('disks').children.length;
    for (const wanted of [1, 2]) {
      for (let other = 0; other < count; ++other) {
        if (other !== index && engine._web_disk_map(other) === wanted)
          return [wanted === 1 ? 'next-other-player' : 'next-other-patched', { other }];
      }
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
    say($('map-caption'), 'map-caption', { index });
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

  // The second download: the patched disk alone as an HFE file, for a Gotek or HxC
  // floppy emulator on the real machine, with a sentence on when to use it; index null
  // takes it away.
  let hfeUrl = null;
  function showHfe(index) {
    let block = $('hfe');
    if (!block) {
      block = document.createElement('p');
      block.id = 'hfe';
      const link = document.createElement('a');
      link.id = 'download-hfe';
      link.className = 'button';
      const note = document.createElement('span');
      note.id = 'hfe-note';
      block.append(link, ' ', note);
      $('download').parentElement.after(block);
    }
    block.hidden = true;
    if (hfeUrl) URL.revokeObjectURL(hfeUrl);
    hfeUrl = null;
    const size = index === null ? -1 : engine._web_hfe(index);
    if (size < 0) return;
    const pointer = engine._web_hfe_data();
    const file = engine.HEAPU8.subarray(pointer, pointer + size);
    hfeUrl = URL.createObjectURL(new Blob([file], { type: 'application/octet-stream' }));
    const link = $('download-hfe');
    link.href = hfeUrl;
    link.setAttribute('download', text(engine._web_hfe_name()));
    say(link, 'download', { file: text(engine._web_hfe_name()) });
    say($('hfe-note'), 'hfe-note');
    block.hidden = false;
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
    $('map').hidden = true;
    const outcome = $('outcome');
    delete outcome.dataset.outcome;
    outcome.removeAttribute('role');
    unsay($('outcome-text'));
    unsay($('outcome-next'));
    for (const mark of $('disks').querySelectorAll('.mark')) setMark(mark, mark.dataset.read);
    showLog([]);
  }

  function startOver() {
    clearResult();
    unsay($('status'));
    $('status').classList.remove('error');
    $('disk-step').hidden = true;
    $('disks').replaceChildren();
  }

  // ---------------------------------------------------------------------------
  // The disks.

  const kMarks = { 1: 'unpatched', 2: 'patched' };

  function setMark(mark, state) {
    mark.className = `mark ${state}`;
    say(mark, `mark-${state}`);
  }

  function diskChoice(index, checked) {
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
    title.append(span('disk', { index }), ' ', name);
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
  // A choice of a file, and a patch.

  // Marks name the steps of a choice and of a patch, for the tests and the benchmark
  // (bench/web_bench.mjs): choose, read; patch, ready.
  async function choose(file) {
    for (const step of ['choose', 'read', 'patch', 'ready']) performance.clearMarks(`mapmender:${step}`);
    performance.mark('mapmender:choose');
    const choice = ++choices;
    startOver();
    if (file) await read(file, choice);
    if (choice === choices) performance.mark('mapmender:read');
  }

  async function read(file, choice) {
    try {
      engine = await started;
    } catch {
      return; // said already
    }
    const limit = engine._web_size_limit();
    const sizes = { size: bytesText(file.size), limit: megabytesText(limit) };
    if (file.size > limit) {
      showOutcome('too-large', sizes);
      return;
    }
    let content;
    try {
      content = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      if (choice === choices) fail('read-failed', { error: error.message });
      return;
    }
    if (choice !== choices) return;
    const nameSize = engine.lengthBytesUTF8(file.name) + 1;
    const name = engine._malloc(nameSize);
    const data = engine._malloc(Math.max(content.length, 1));
    if (!name || !data) {
      engine._free(name);
      engine._free(data);
      showOutcome('too-large', sizes);
      return;
    }
    engine.stringToUTF8(file.name, name, nameSize);
    engine.HEAPU8.set(content, data); // after both allocations, which may move the heap
    content = null;
    const { result: count, lines } = capture(() => engine._web_open(name, data, file.size)); // frees data
    engine._free(name);
    if (count <= 0) {
      // With no disk there is nothing to choose: what the tool says of disk 0 is the
      // whole answer, and its run prints the reader's lines again itself.
      showLog(count < 0 ? lines : capture(() => engine._web_patch(0)).lines);
      showOutcome(text(engine._web_outcome()), sizes);
      return;
    }
    showLog(lines);
    const fileName = document.createElement('span');
    fileName.className = 'file-name';
    fileName.textContent = file.name;
    say($('disks-in'), 'disks-in', { file: fileName.cloneNode(true) });
    const preselected = engine._web_preselected();
    const rows = [];
    for (let i = 0; i < count; ++i) rows.push(diskChoice(i, i === preselected));
    $('disks').replaceChildren(...rows);
    $('disk-step').hidden = false;
    const found = engine._web_disk_map(preselected) === 1;
    $('status').replaceChildren(span(count === 1 ? 'read-one' : 'read-many', { count, file: fileName }),
      span('sentence-gap'), span(found ? 'read-player' : 'read-no-player', { index: preselected }));
  }

  function patch(event) {
    event.preventDefault();
    performance.mark('mapmender:patch');
    clearResult();
    const chosen = document.querySelector('input[name=disk]:checked');
    if (!chosen || !engine) return;
    const index = Number(chosen.value);
    const { lines } = capture(() => engine._web_patch(index));
    const outcome = text(engine._web_outcome());
    showLog(lines);
    if (outcome === 'patched') {
      showDownload(index);
      showHfe(index);
      showMap(index);
      showOutcome(outcome, { index });
    } else if (outcome === 'not-player' || outcome === 'no-map') {
      showOutcome(outcome, { index }, ...nextStepFrom(index));
    } else {
      showOutcome(outcome, { index });
    }
    ($('download').hidden ? $('outcome') : $('download')).focus();
    performance.mark('mapmender:ready');
  }

  started.then((instance) => {
    engine = instance;
    $('limit').dataset.bytes = String(engine._web_size_limit());
    say($('limit'), 'limit', { limit: megabytesText(engine._web_size_limit()) });
    $('version').textContent = capture(() => engine._web_version()).lines.join(' ');
    performance.mark('mapmender:started');
  }, (error) => fail('no-start', { error: String(error) }));

  // Emptied as its dialog opens, so that choosing the same file again starts over too.
  $('image').addEventListener('click', (event) => { event.target.value = ''; });
  $('image').addEventListener('change', (event) => choose(event.target.files[0]));
  $('disk-form').addEventListener('submit', patch);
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
