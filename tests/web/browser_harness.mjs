// What the browser tests of the web panel share: their options, the fixture panel, headless
// Chromium through playwright-core, and a tally of checks.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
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

// The fixture panel on an ephemeral port; resolves with the child and its port.
export function startFixture(fixture, folder, extra = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(fixture, [folder, ...extra], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error('fixture server did not start')), 20000);
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`fixture server exited with ${code}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/PORT (\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve({ child, port: Number(m[1]) });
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
