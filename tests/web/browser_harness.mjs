// What the browser tests share (the panel's, the site's and the league check's): their options,
// the fixture server, headless Chromium through playwright-core, a tally of checks, and the run
// of one test from its temporary folders to its exit code.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

export const CHROMIUM = '/usr/bin/chromium';

export function option(name) {
  const i = process.argv.indexOf(`--${name}`);
  if (i < 0 || !process.argv[i + 1]) {
    console.error(`missing --${name}`);
    process.exit(1);
  }
  return process.argv[i + 1];
}

// playwright-core from src/web/node_modules; exits 77 (skipped) when Chromium is not installed.
export function loadChromium(modules) {
  if (!fs.existsSync(CHROMIUM)) {
    console.log(`SKIPPED: ${CHROMIUM} is not installed (scripts/setup installs the chromium package).`);
    process.exit(77);
  }
  const require = createRequire(path.resolve(modules, 'package.json'));
  try {
    return require('playwright-core').chromium;
  } catch (error) {
    console.error(`playwright-core is missing in ${modules}/node_modules: run scripts/setup. ${error.message}`);
    process.exit(1);
  }
  return null;
}

export function launch(chromium, profile) {
  return chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1440, height: 1000 },
    locale: 'pt-BR',
    acceptDownloads: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

export class Checks {
  constructor() {
    this.passed = 0;
    this.failed = 0;
  }

  check(condition, what) {
    if (condition) {
      this.passed += 1;
      console.log(`ok - ${what}`);
    } else {
      this.failed += 1;
      console.log(`FAIL - ${what}`);
    }
    return condition;
  }
}

// A fixture server on an ephemeral port: resolves, once it prints its ready line, with the child
// and the line's named groups (port, as a number, and whatever else `ready` names).
export function startFixture(fixture, folder, extra = [],
  { ready = /PORT (?<port>\d+)/, timeoutMs = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(fixture, [folder, ...extra], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error('fixture server did not start')), timeoutMs);
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`fixture server exited with ${code}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(ready);
      if (m) {
        clearTimeout(timer);
        resolve({ ...m.groups, child, port: Number(m.groups.port) });
      }
    });
  });
}

export function stopFixture(server) {
  if (!server) return;
  server.child.removeAllListeners('exit');
  server.child.stdin.end();
  server.child.kill('SIGTERM');
}

// Pixels of a canvas close to the given colour.
export async function colouredPixels(page, selector, [r, g, b]) {
  return page.evaluate(({ selector, r, g, b }) => {
    const canvas = document.querySelector(selector);
    if (!canvas) return -1;
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let n = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - r) < 12 && Math.abs(data[i + 1] - g) < 14 &&
          Math.abs(data[i + 2] - b) < 14 && data[i + 3] > 200) n += 1;
    }
    return n;
  }, { selector, r, g, b });
}

// One browser test from start to exit: a temporary folder and a fixture started on it (when the
// test has a fixture), a Chromium profile, a page whose errors and dialogs are collected, the
// test's body, then all of it removed and the tally printed. Exits 0 when every check passed, 1
// otherwise, 77 when Chromium is missing.
//   body({ page, context, server, folder, seen: { errors, dialogs }, check, part })
// part(name, run): one part of the test; a part that throws is a failed check and the next runs.
export async function runBrowserTest({
  modules, prefix = 'pistaro-browser-', fixture = null, fixtureArgs = [], ready, readyTimeoutMs,
  pageTimeoutMs = 10000, ignoreConsole = () => false,
}, body) {
  const chromium = loadChromium(modules);
  const checks = new Checks();
  const check = (condition, what) => checks.check(condition, what);
  const part = async (name, run) => {
    try {
      await run();
    } catch (error) {
      check(false, `${name}: ${error.stack || error}`);
    }
  };
  const folder = fixture ? fs.mkdtempSync(path.join(os.tmpdir(), prefix)) : null;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pistaro-chromium-'));
  let server;
  let context;
  try {
    if (fixture) {
      server = await startFixture(fixture, folder, fixtureArgs, { ready, timeoutMs: readyTimeoutMs });
    }
    context = await launch(chromium, profile);
    const page = context.pages()[0] || await context.newPage();
    page.setDefaultTimeout(pageTimeoutMs);
    const seen = { errors: [], dialogs: 0 };
    page.on('dialog', (d) => { seen.dialogs += 1; d.dismiss().catch(() => {}); });
    page.on('pageerror', (e) => seen.errors.push(e.message));
    page.on('console', (m) => {
      if (m.type() === 'error' && !ignoreConsole(m.text())) seen.errors.push(m.text());
    });
    await body({ page, context, server, folder, seen, check, part });
  } catch (error) {
    check(false, `unexpected: ${error.stack || error}`);
  } finally {
    if (context) await context.close().catch(() => {});
    stopFixture(server);
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(`${checks.passed} passed, ${checks.failed} failed`);
  process.exit(checks.failed ? 1 : 0);
}
