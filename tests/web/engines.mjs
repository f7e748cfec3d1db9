// The two engines besides Chromium that players open the page in, behind one small
// interface (a tab: goto, choose, pick, patch, repair, shown, download of either link,
// quiet, close):
// - Gecko: Debian's firefox-esr, through the same puppeteer-core over WebDriver BiDi;
// - WebKit: WebKitGTK's MiniBrowser, through WebKitWebDriver and the small W3C
//   WebDriver client below, under xvfb-run when there is no display.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import puppeteer from 'puppeteer-core';

import * as h from './harness.mjs';

const onPath = (name) => (process.env.PATH ?? '').split(path.delimiter)
  .map((dir) => path.join(dir, name)).find((file) => fs.existsSync(file)) ?? null;

function findMiniBrowser() {
  if (process.env.MINIBROWSER) return fs.existsSync(process.env.MINIBROWSER) ? process.env.MINIBROWSER : null;
  for (const lib of ['/usr/lib', '/usr/libexec']) {
    if (!fs.existsSync(lib)) continue;
    for (const arch of ['', ...fs.readdirSync(lib)]) {
      const dir = path.join(lib, arch);
      if (!fs.existsSync(dir) || !fs.statSync(dir).isDirectory()) continue;
      for (const webkit of fs.readdirSync(dir).filter((name) => /^webkit2?gtk-[\d.]+$/.test(name)).sort().reverse()) {
        const file = path.join(dir, webkit, 'MiniBrowser');
        if (fs.existsSync(file)) return file;
      }
    }
  }
  return null;
}

const waitFor = async (check, what, timeout = 20000) => {
  for (const start = Date.now(); Date.now() - start < timeout;) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`timed out waiting for ${what}`);
};

// A download of `size` bytes saved under `name` in folder: its bytes.
async function savedWhole(folder, name, size) {
  const file = path.join(folder, name);
  await waitFor(() => fs.existsSync(file) && fs.statSync(file).size === size, `${name} in ${folder}`);
  const bytes = fs.readFileSync(file);
  fs.rmSync(file);
  return bytes;
}

// --- Firefox -----------------------------------------------------------------------

const firefox = {
  name: 'firefox',
  binary: () => process.env.FIREFOX ?? onPath('firefox-esr') ?? onPath('firefox'),
  missing() {
    return this.binary() ? [] : ['firefox-esr (Debian: apt-get install firefox-esr, or set FIREFOX)'];
  },
  async start() {
    const browser = await puppeteer.launch({ browser: 'firefox', executablePath: this.binary(), headless: true });
    return {
      async open(url) {
        const opened = await h.openPage(browser, url);
        return {
          // The page anew, in a window of size [width, height] when given, else of the
          // tests' own size.
          async goto(to, size) {
            const [width, height] = size ?? [1000, 900];
            await opened.page.setViewport({ width, height });
            await opened.reopen(to);
          },
          choose: (file) => h.choose(opened.page, file),
          // Clicks the element and waits until the page has read what it chose.
          async pick(selector) {
            const since = await h.now(opened.page);
            await opened.page.click(selector);
            await h.markAfter(opened.page, 'mapmender:read', since);
          },
          patch: () => h.patch(opened.page),
          repair: () => h.repair(opened.page),
          shown: () => h.shown(opened.page),
          evaluate: (fn, ...args) => opened.page.evaluate(fn, ...args),
          async download(name, size, link = '#download') {
            await opened.page.click(link);
            return savedWhole(opened.downloads, name, size);
          },
          quiet: async () => ({
            requests: opened.requests,
            violations: await opened.page.evaluate(() => window.violations),
            errors: opened.errors,
          }),
          close: () => opened.close(),
        };
      },
      close: () => browser.close(),
    };
  },
};

// --- WebKit ------------------------------------------------------------------------

const freePort = () => new Promise((resolve, reject) => {
  const server = net.createServer();
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
  server.on('error', reject);
});

// What the page's own listeners cannot see before WebDriver gets its first word in:
// from then on, its CSP violations and script errors.
function listen() {
  window.violations = [];
  window.errors = [];
  document.addEventListener('securitypolicyviolation', (event) =>
    window.violations.push(`${event.violatedDirective} ${event.blockedURI}`));
  window.addEventListener('error', (event) => window.errors.push(String(event.message)));
}

const webkit = {
  name: 'webkit',
  driver: () => process.env.WEBKIT_DRIVER ?? onPath('WebKitWebDriver'),
  missing() {
    const lacks = [];
    if (!this.driver()) lacks.push('WebKitWebDriver (Debian: apt-get install webkit2gtk-driver)');
    if (!findMiniBrowser()) lacks.push('MiniBrowser (Debian: apt-get install libwebkit2gtk-4.1-0)');
    if (!process.env.DISPLAY && !onPath('xvfb-run')) lacks.push('xvfb-run (Debian: apt-get install xvfb xauth)');
    return lacks;
  },
  async start() {
    const port = await freePort();
    // Its own home, where MiniBrowser saves downloads and keeps its data.
    const home = h.tempDir('mapmender-webkit-');
    const command = [this.driver(), `--port=${port}`];
    if (!process.env.DISPLAY) command.unshift(onPath('xvfb-run'), '-a');
    const driver = spawn(command[0], command.slice(1),
      { stdio: ['ignore', 'ignore', 'inherit'], detached: true, env: { ...process.env, HOME: home } });
    const stop = () => {
      try {
        process.kill(-driver.pid); // the driver, the browser and the X server
      } catch {
        // gone already
      }
    };
    const base = `http://127.0.0.1:${port}`;
    async function call(method, where, body) {
      const response = await fetch(base + where, {
        method, headers: { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const { value } = await response.json();
      if (value?.error) throw new Error(`WebDriver ${method} ${where}: ${value.error}: ${value.message}`);
      return value;
    }
    try {
      await waitFor(() => call('GET', '/status').then((status) => status.ready !== false, () => false),
        'WebKitWebDriver');
    } catch (error) {
      stop();
      throw error;
    }
    return {
      async open(url) {
        const { sessionId } = await call('POST', '/session', { capabilities: { alwaysMatch: {
          'webkitgtk:browserOptions': { binary: findMiniBrowser(), args: ['--automation'] } } } });
        const session = (where) => `/session/${sessionId}${where}`;
        const run = (fn, ...args) => call('POST', session('/execute/sync'),
          { script: `return (${fn}).apply(null, arguments);`, args });
        const element = async (selector) =>
          Object.values(await call('POST', session('/element'), { using: 'css selector', value: selector }))[0];
        const now = () => run(() => performance.now());
        const markAfter = (name, since) => waitFor(() => run((name, since) =>
          performance.getEntriesByName(name).some((mark) => mark.startTime > since), name, since), name);
        const tab = {
          // MiniBrowser's window is never narrower than its toolbar, some 450 px: a page
          // of another size, from the tests' server, is in an iframe of that size there
          // (h.serve), where WebDriver then works.
          async goto(to, size) {
            await call('POST', session('/frame'), { id: null });
            if (to.includes('#') || size) await call('POST', session('/url'), { url: 'about:blank' });
            if (size) {
              // From the page's own server, so that the frame may take the focus.
              const frame = new URL('/frame.html', to);
              frame.search = new URLSearchParams({ page: to, width: size[0], height: size[1] });
              await call('POST', session('/url'), { url: frame.href });
              await waitFor(() => call('POST', session('/frame'), { id: 0 }).then(() => true, () => false), 'the frame');
            } else {
              await call('POST', session('/url'), { url: to });
            }
            await waitFor(() => run(() => performance.getEntriesByName('mapmender:started').length > 0), 'the page');
            // The frame's document has the focus, as a page of its own would.
            if (size) await run(() => window.focus());
            await run(listen);
          },
          async choose(file) {
            const since = await now();
            await call('POST', session(`/element/${await element('#image')}/value`), { text: file });
            await markAfter('mapmender:read', since);
          },
          async pick(selector) {
            const since = await now();
            await call('POST', session(`/element/${await element(selector)}/click`), {});
            await markAfter('mapmender:read', since);
          },
          async patch() {
            const since = await now();
            await call('POST', session(`/element/${await element('#patch')}/click`), {});
            await markAfter('mapmender:ready', since);
          },
          async repair() {
            const since = await now();
            await call('POST', session(`/element/${await element('#repair')}/click`), {});
            await markAfter('mapmender:ready', since);
          },
          shown: () => run(h.shownInPage),
          evaluate: run,
          async download(name, size, link = '#download') {
            await call('POST', session(`/element/${await element(link)}/click`), {});
            return savedWhole(home, name, size);
          },
          // WebDriver classic reports no requests.
          quiet: async () => ({ requests: null, ...(await run(() => ({ violations, errors }))) }),
          close: () => call('DELETE', session('')),
        };
        await tab.goto(url);
        return tab;
      },
      async close() {
        stop();
        fs.rmSync(home, { recursive: true, force: true });
      },
    };
  },
};

export const engines = [firefox, webkit];
