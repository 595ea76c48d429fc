// Starts Debian's chromium through playwright-core, with no browser download:
// headless, as root without the sandbox, with a fresh profile that is removed
// after. Shared by the browser tests and the benchmark.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const kChromium = process.env.TARV_CHROMIUM || '/usr/bin/chromium';

export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarv-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: kChromium,
    headless: true,
    viewport: { width: 1400, height: 900 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      // The tests start playing from script as well as by clicks.
      '--autoplay-policy=no-user-gesture-required'],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page at `url` and waits until the studio says it is ready.
export async function openStudio(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => window.tarvStudio && (window.tarvStudio.ready || window.tarvStudio.failed), null, { timeout: 30000 });
  const failed = await page.evaluate(() => window.tarvStudio.failed);
  if (failed) throw new Error('the page did not start: ' + failed);
  return { page, errors };
}
