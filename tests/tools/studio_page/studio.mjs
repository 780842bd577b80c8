// Test support: glimra-studio started on a copy of an example in a
// temporary directory, on 127.0.0.1 and a free port, and stopped by its
// process id; and headless Chromium to open its page in.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdtemp, mkdir, readdir, copyFile, symlink, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// Set by the run script; the defaults suit a run from the source tree
// after building in build/.
const sourceDirectory = process.env.GLIMRA_SOURCE_DIR ??
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const studioProgram = process.env.GLIMRA_STUDIO ?? path.join(sourceDirectory, 'build/glimra-studio');
const START_SECONDS = 180;   // the sanitized engine loads slowly on a busy machine

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The example's scripts copied, since the studio writes them; everything
// else linked.
async function copyExample(example, run) {
  const from = path.join(sourceDirectory, 'examples', example, 'data');
  await mkdir(path.join(run, 'data'), { recursive: true });
  for (const name of await readdir(from)) {
    const source = path.join(from, name);
    const target = path.join(run, 'data', name);
    if (name.endsWith('.glm')) await copyFile(source, target);
    else await symlink(source, target);
  }
}

// Resolves when the studio prints its address; rejects if it exits or
// says nothing in time, with what it wrote to standard error.
function waitForAddress(child, port, errors) {
  const address = `http://127.0.0.1:${port}/`;
  return new Promise((resolve, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error(`no address from the studio:\n${errors.join('')}`)),
      START_SECONDS * 1000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (output.includes(address)) {
        clearTimeout(timer);
        resolve(address);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the studio exited with ${code}:\n${errors.join('')}`));
    });
  });
}

// { url, runDirectory, pid, stop() }.
export async function startStudio(example) {
  const scratch = await mkdtemp(path.join(tmpdir(), 'glimra-studio-page-'));
  const runDirectory = path.join(scratch, 'run');
  await copyExample(example, runDirectory);
  const port = await freePort();
  const child = spawn(studioProgram, [runDirectory, '--port', String(port)], {
    env: { ...process.env, TMPDIR: scratch, SDL_AUDIODRIVER: 'dummy', ASAN_OPTIONS: 'detect_leaks=0' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const errors = [];
  child.stderr.on('data', (chunk) => errors.push(chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGTERM');
    const status = await exited;
    await rm(scratch, { recursive: true, force: true });
    return status;
  };
  try {
    const url = await waitForAddress(child, port, errors);
    return { url, runDirectory, pid: child.pid, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.GLIMRA_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}
