// Writes the page as one file: page.html with its style, its texts, the module (its
// JavaScript, and its WebAssembly in base64) and its script put in place, under a
// Content-Security-Policy that allows exactly these inline blocks, by their hashes.
//
//   node make_page.mjs OUT TEMPLATE STYLE SCRIPT MODULE WASM TEXTS.json...
//
// Each TEXTS file is one language's table, named by its language (en.json); every
// table must have the keys of the first. The library's texts (d88-*) are the
// module's, built into it, and are left out of the page's.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const [out, template, style, script, module, wasm, ...tableFiles] = process.argv.slice(2);
if (!out || tableFiles.length === 0) {
  console.error('usage: node make_page.mjs OUT TEMPLATE STYLE SCRIPT MODULE WASM TEXTS.json...');
  process.exit(2);
}

function fail(message) {
  console.error(`make_page.mjs: ${message}`);
  process.exit(1);
}

// The HTML parser turns CR LF and CR into LF before a hash is taken; so does this.
const read = (file) => fs.readFileSync(file, 'utf8').replace(/\r\n?/g, '\n');

// Raw text ends at the first "</script" or "</style", and "<!--" in a script changes
// how the parser looks for that end: neither may occur inside.
function inline(file, element) {
  const text = read(file);
  if (text.toLowerCase().includes(`</${element}`) || (element === 'script' && text.includes('<!--')))
    fail(`${file} holds text that would end its <${element}> early`);
  return text;
}

const escapeHtml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
  .replace(/"/g, '&quot;');
const hash = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;

const tables = {};
for (const file of tableFiles) {
  tables[path.basename(file, '.json')] = Object.fromEntries(Object.entries(JSON.parse(read(file)))
    .filter(([key]) => !key.startsWith('d88-')));
}
const [first, ...others] = Object.keys(tables);
const keys = Object.keys(tables[first]).sort().join('\n');
for (const language of others) {
  if (Object.keys(tables[language]).sort().join('\n') !== keys)
    fail(`the texts of ${language} have other keys than those of ${first}`);
}

const blocks = {
  style: inline(style, 'style'),
  module: inline(module, 'script'),
  script: inline(script, 'script'),
  // Data blocks, which no policy governs; "<" escaped so that nothing in the texts
  // ends theirs, and base64 holds none.
  texts: JSON.stringify(tables).replace(/</g, '\\u003c'),
  wasm: fs.readFileSync(wasm).toString('base64'),
};
const csp = [
  "default-src 'none'",
  `script-src ${hash(blocks.module)} ${hash(blocks.script)} 'wasm-unsafe-eval'`,
  `style-src ${hash(blocks.style)}`,
  'img-src data:',
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');
const fills = {
  ...blocks,
  csp,
  title: escapeHtml(tables[first]['page-title']),
  // Without scripts no table can be chosen from: the message in every language.
  noscript: Object.entries(tables).map(([language, table]) =>
    `<p class="noscript" lang="${language}">${escapeHtml(table.noscript)}</p>`).join(''),
};

// One pass, so that nothing filled in is taken for a mark.
const page = read(template);
const marks = (page.match(/\{\{[a-z]+\}\}/g) ?? []).map((mark) => mark.slice(2, -2));
if (marks.sort().join() !== Object.keys(fills).sort().join())
  fail(`${template} must hold each of ${Object.keys(fills).map((name) => `{{${name}}}`).join(' ')} once`);
const filled = page.replace(/\{\{([a-z]+)\}\}/g, (mark, name) => fills[name]);

fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(`${out}.tmp`, filled);
fs.renameSync(`${out}.tmp`, out);
