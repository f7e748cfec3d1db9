// The page: hands the chosen file to the entry layer (entry.cpp, built into
// mapmender.js) and shows what it says. The disk list, the map states, the lines and
// the patched bytes all come from there; this file only draws them.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const utf8 = new TextDecoder();

  // The lines the project's code prints while one call runs; emscripten hands them over
  // one by one, without their newline.
  let printed = null;
  let engine = null;
  let downloadUrl = null;
  let choices = 0; // a file chosen while the one before is still read wins

  const started = (() => {
    try {
      const made = createMapmender({
        print: (line) => { if (printed) printed.push(line); },
        printErr: (line) => console.error(line),
        stdin: () => null, // never asked: every run has a fresh folder
        onAbort: () => fail('The page stopped working (most likely out of memory). Reload it to start again.'),
      });
      return Promise.resolve(typeof made.then === 'function' ? made : made.ready);
    } catch (error) {
      return Promise.reject(error);
    }
  })();

  function fail(message) {
    $('status').textContent = message;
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

  function showLog(lines) {
    $('log').textContent = lines.map((line) => line + '\n').join('');
    $('result-step').hidden = lines.length === 0 && $('download').hidden;
  }

  // The map window as the d88 command dumps bytes: the offset in the sector, then eight
  // bytes a row; bytes that differ from `before` are marked.
  function hex(pre, window, before) {
    pre.replaceChildren();
    for (let row = 0; row < window.length; row += 8) {
      pre.append((engine._web_map_window_offset() + row).toString(16).toUpperCase().padStart(4, '0') + ' ');
      for (let i = row; i < Math.min(row + 8, window.length); ++i) {
        const cell = window[i].toString(16).toUpperCase().padStart(2, '0');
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

  function clearDownload() {
    const link = $('download');
    link.hidden = true;
    $('download-hint').hidden = true;
    link.removeAttribute('href');
    link.setAttribute('download', '');
    if (downloadUrl) URL.revokeObjectURL(downloadUrl);
    downloadUrl = null;
    $('map').hidden = true;
  }

  function startOver() {
    clearDownload();
    $('status').textContent = '';
    $('status').classList.remove('error');
    $('disk-step').hidden = true;
    $('disks').replaceChildren();
    showLog([]);
  }

  const kMarks = {
    1: ['unpatched', 'player disk, map not patched yet'],
    2: ['patched', 'map already patched'],
  };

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
    title.append('Disk ' + index + ' ', name);
    const facts = document.createElement('span');
    facts.className = 'disk-facts';
    // Grouped by hand: the first use of Intl costs a one-disk choice two thirds of its time.
    const size = String(engine._web_disk_size(index)).replace(/\B(?=(\d{3})+$)/g, ',');
    facts.textContent = [text(engine._web_disk_media(index)),
      engine._web_disk_protected(index) ? 'write-protected' : 'writable', size + ' bytes'].join(' \u00b7 ');
    body.append(title, facts);
    const mark = kMarks[engine._web_disk_map(index)];
    if (mark) {
      const badge = document.createElement('span');
      badge.className = 'mark ' + mark[0];
      badge.textContent = mark[1];
      body.append(badge);
    }
    label.append(radio, body);
    return label;
  }

  // Marks name the steps of a choice and of a patch, for the tests and the benchmark
  // (bench/web_bench.mjs): choose, read; patch, ready.
  async function choose(file) {
    performance.clearMarks();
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
    let content;
    try {
      content = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      if (choice === choices) fail('Your browser could not read this file: ' + error.message);
      return;
    }
    if (choice !== choices) return;
    const nameSize = engine.lengthBytesUTF8(file.name) + 1;
    const name = engine._malloc(nameSize);
    const data = engine._malloc(Math.max(content.length, 1));
    if (!name || !data) {
      engine._free(name);
      engine._free(data);
      fail('This file is too large to be read here.');
      return;
    }
    engine.stringToUTF8(file.name, name, nameSize);
    engine.HEAPU8.set(content, data); // after both allocations, which may move the heap
    const { result: count, lines } = capture(() => engine._web_open(name, data, content.length));
    engine._free(data);
    engine._free(name);
    if (count <= 0) {
      // With no disk there is nothing to choose: what the tool says of disk 0 is the
      // whole answer, and its run prints the reader's lines again itself.
      showLog(count < 0 ? lines : capture(() => engine._web_patch(0)).lines);
      fail('This file is not a D88 disk image that mapmender can use; it says why below.');
      return;
    }
    showLog(lines);
    $('file-name').textContent = file.name;
    const preselected = engine._web_preselected();
    const rows = [];
    for (let i = 0; i < count; ++i) rows.push(diskChoice(i, i === preselected));
    $('disks').replaceChildren(...rows);
    $('disk-step').hidden = false;
    const found = engine._web_disk_map(preselected) === 1;
    $('status').textContent = (count === 1 ? 'One disk' : count + ' disks') + ' in ' + file.name + '. ' +
      (found ? 'Disk ' + preselected + ' is the player disk; it is chosen for you.'
        : 'No disk holds the map unpatched, so disk 0 is chosen; Patch shows what mapmender says of it.');
  }

  function patch(event) {
    event.preventDefault();
    performance.mark('mapmender:patch');
    clearDownload();
    const chosen = document.querySelector('input[name=disk]:checked');
    if (!chosen || !engine) return;
    const index = Number(chosen.value);
    const { result: status, lines } = capture(() => engine._web_patch(index));
    const size = engine._web_output_size();
    if (status === 0 && size > 0) {
      const output = text(engine._web_output_name());
      const patched = bytes(engine._web_output_data(), size);
      downloadUrl = URL.createObjectURL(new Blob([patched], { type: 'application/octet-stream' }));
      const link = $('download');
      link.href = downloadUrl;
      link.setAttribute('download', output);
      link.textContent = 'Download ' + output;
      link.hidden = false;
      $('download-hint').hidden = false;
      const before = bytes(engine._web_disk_window(index), engine._web_map_window_size());
      const after = bytes(engine._web_patched_window(), engine._web_map_window_size());
      if (before && after) {
        $('map-disk').textContent = String(index);
        hex($('map-before'), before, null);
        hex($('map-after'), after, before);
        $('map').hidden = false;
      }
    }
    showLog(lines);
    ($('download').hidden ? $('log') : $('download')).focus();
    performance.mark('mapmender:ready');
  }

  started.then((instance) => { engine = instance; },
    (error) => fail('This browser could not start the page (' + error + '). It needs WebAssembly.'));

  // Emptied as its dialog opens, so that choosing the same file again starts over too.
  $('image').addEventListener('click', (event) => { event.target.value = ''; });
  $('image').addEventListener('change', (event) => choose(event.target.files[0]));
  $('disk-form').addEventListener('submit', patch);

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
