// Starts the real program in a fresh temporary folder and drives Debian's Chromium against it.
// Used by the browser tests and by screenshots.mjs.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { cp, mkdtemp, rm, copyFile, chmod } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const kRepo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const kChromium = '/usr/bin/chromium';

// Missing tools fail the run with a sentence that says what to install, never a skip.
export async function LoadPlaywright() {
  if (!existsSync(kChromium)) {
    throw new Error(`${kChromium} is missing: install Debian's chromium package (scripts/setup.sh does).`);
  }
  try {
    return await import('playwright-core');
  } catch (e) {
    throw new Error(`playwright-core is not installed: run "npm ci" at the repository root (scripts/setup.sh does). ${e.message}`);
  }
}

export async function LaunchBrowser() {
  const { chromium } = await LoadPlaywright();
  return chromium.launch({
    executablePath: kChromium,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--no-first-run', '--disable-quic'],
  });
}

// exe: the built zendra-loan-book. Its ui folder (copied there by the build) goes along; when
// it is missing, the source ui folder and the font from node_modules stand in.
export async function StartProgram(exe) {
  if (!exe || !existsSync(exe)) throw new Error(`program not found: ${exe}`);
  const dir = await mkdtemp(path.join(tmpdir(), 'zendra-ui-'));
  const program = path.join(dir, 'zendra-loan-book');
  await copyFile(exe, program);
  await chmod(program, 0o755);
  const builtUi = path.join(path.dirname(exe), 'ui');
  if (existsSync(path.join(builtUi, 'index.html'))) {
    await cp(builtUi, path.join(dir, 'ui'), { recursive: true });
  } else {
    await cp(path.join(kRepo, 'ui'), path.join(dir, 'ui'), { recursive: true });
  }
  const font = path.join(kRepo, 'node_modules/@fortawesome/fontawesome-free/webfonts/fa-solid-900.ttf');
  if (!existsSync(path.join(dir, 'ui', 'fontawesome.ttf')) && existsSync(font)) {
    await copyFile(font, path.join(dir, 'ui', 'fontawesome.ttf'));
  }

  const child = spawn(program, [], {
    cwd: dir,
    env: { ...process.env, ZENDRA_HEADLESS: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    const onData = (chunk) => {
      output += chunk;
      const m = /listening at (http:\/\/[^\s/]+\/)/.exec(output);
      if (m) resolve(m[1]);
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code, signal) => reject(new Error(`the program ended before listening (code ${code}, signal ${signal}):\n${output}`)));
    child.on('error', reject);
  });

  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    url,
    dir,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const result = await exited;
      await rm(dir, { recursive: true, force: true });
      return result;
    },
  };
}

// JSON calls straight to the API, for setting up a book and for checking what the page did.
export async function Api(base, method, route, body, token) {
  const url = new URL(route, base);
  if (token) url.searchParams.set('_znd_tok', token);
  const res = await fetch(url, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const data = await res.json();
  return { status: res.status, data };
}
