// Debian's Chromium, headless, driven by playwright-core, as the page's tests and its benchmark
// start it: a new empty profile, and nothing that reaches past this machine.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const executablePath = process.env.VELT_CHROMIUM || '/usr/bin/chromium';

// A browser context on a profile of its own made under profileParent; viewport as playwright takes it.
export async function launchChromium({ profileParent = os.tmpdir(), viewport } = {}) {
  assert.ok(fs.existsSync(executablePath), `${executablePath} is missing: scripts/setup installs Debian's chromium`);
  return chromium.launchPersistentContext(fs.mkdtempSync(path.join(profileParent, 'velt-chromium-')), {
    executablePath,
    headless: true,
    ...(viewport ? { viewport } : {}),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
}

// The errors a page writes to its console or throws, gathered from now on into the array given back.
export function gatherErrors(page) {
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(String(error)));
  return errors;
}

// Chromium at the page of a running `velt-play serve` (its base and token, as startServer gives
// them), the page's console errors gathered from the start: {context, page, errors}.
export async function openServedPage(server, { profileParent, viewport = { width: 1400, height: 900 } } = {}) {
  const context = await launchChromium({ profileParent, viewport });
  const page = context.pages()[0] || await context.newPage();
  const errors = gatherErrors(page);
  await page.goto(`${server.base}/#token=${server.token}`);
  return { context, page, errors };
}

// The folder the tests leave their screenshots in for people to look at, made when missing.
export function screenshotDir() {
  const dir = process.env.VELT_SCREENSHOT_DIR || path.join(process.env.VELT_SOURCE_DIR, 'build/serve-screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}
