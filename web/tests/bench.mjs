// The song studio's figures for bench/run, one "name|figure|target" line each:
// what the page transfers, load to ready, compiling the largest bundled song,
// rendering in the browser against the native player in the same run, and the
// time from pressing Play to sound: to the first samples the worklet played, plus
// the context's own output latency.
// Environment: TARV_STUDIO (the built page), TARVRUN (the native player).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { pathToFileURL } from 'node:url';
import { launch, openStudio } from './browser.mjs';

const studioDir = process.env.TARV_STUDIO;
const pageFiles = ['index.html', 'studio.css', 'tarv-wasm.js', 'songs.js', 'studio.js'];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const kb = (n) => `${(n / 1024).toFixed(0)} KB`;
const rows = [];

let raw = 0, packed = 0;
for (const f of pageFiles) {
  const bytes = fs.readFileSync(path.join(studioDir, f));
  raw += bytes.length;
  packed += zlib.gzipSync(bytes, { level: 9 }).length;
}
rows.push(['web page, total transfer', `${kb(raw)} (${kb(packed)} gzipped)`, '']);
const wasm = fs.readFileSync(path.join(studioDir, 'tarv.wasm'));
rows.push(['web .wasm', `${kb(wasm.length)} (${kb(zlib.gzipSync(wasm, { level: 9 }).length)} gzipped)`, '<= 1 MB, uncompressed']);

const browser = await launch();
const url = pathToFileURL(path.join(studioDir, 'index.html')).href;
const ready = [];
let page;
for (let i = 0; i < 5; ++i) {
  if (page) await page.close();
  ({ page } = await openStudio(browser.context, url));
  ready.push(await page.evaluate(() => tarvStudio.loadToReadyMs));
}
rows.push(['web page, load to ready (file://)', `${median(ready).toFixed(0)} ms`, '']);

// The largest bundled song by text, and the longest by playing time.
const songs = await page.evaluate(() => tarvStudio.songs.map((s) => ({ name: s.name, text: s.text })));
const largest = songs.reduce((a, b) => (b.text.length > a.text.length ? b : a));
const compileMs = await page.evaluate((text) => {
  const times = [];
  for (let i = 0; i < 21; ++i) {
    const t = performance.now();
    tarvStudio.compile(text);
    times.push(performance.now() - t);
  }
  return times.sort((a, b) => a - b)[10];
}, largest.text);
rows.push([`web compile, largest song (${largest.name})`, `${compileMs.toFixed(2)} ms`, '']);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarv-web-bench-'));
let webSeconds = 0, nativeSeconds = 0, songSeconds = 0;
for (const song of songs) {
  const r = await page.evaluate((text) => {
    const trv = tarvStudio.compile(text).trv;
    const t = performance.now();
    const n = tarvStudio.renderAll(trv).length;
    return { ms: performance.now() - t, n };
  }, song.text);
  webSeconds += r.ms / 1000;
  songSeconds += r.n / 44100;
  fs.writeFileSync(path.join(work, 'song.sng'), song.text, 'latin1');
  execFileSync(path.resolve(process.env.TARVCOMP), ['song.sng', 'song.trv'], { cwd: work, stdio: 'ignore' });
  const t = process.hrtime.bigint();
  execFileSync(path.resolve(process.env.TARVRUN), ['--output', 'song.wav', 'song.trv'], { cwd: work, stdio: 'ignore' });
  nativeSeconds += Number(process.hrtime.bigint() - t) / 1e9;
}
fs.rmSync(work, { recursive: true, force: true });
// Both sides at the command line's default rate; the native time is the whole
// run of TarvRun, file written.
rows.push(['web render, all bundled songs to 44,100 Hz',
  `${(songSeconds / webSeconds).toFixed(0)} x real time = ${(nativeSeconds / webSeconds).toFixed(2)} x native (${(songSeconds / nativeSeconds).toFixed(0)} x real time)`, '']);

const latency = [];
for (let i = 0; i < 5; ++i) {
  await page.evaluate(() => { tarvStudio.stop(); delete tarvStudio.playLatencyMs; });
  await page.click('#play');
  await page.waitForFunction(() => tarvStudio.playLatencyMs !== undefined);
  latency.push(await page.evaluate(() => tarvStudio.playLatencyMs + tarvStudio.outputLatencyMs));
}
await page.evaluate(() => tarvStudio.stop());
const rate = await page.evaluate(() => tarvStudio.audioRate());
rows.push([`web Play to sound (at the context's ${rate} Hz)`, `${median(latency).toFixed(0)} ms (median of 5; the first, which starts the audio, ${latency[0].toFixed(0)} ms)`, '<= 100 ms']);
await browser.close();

for (const r of rows) console.log(r.join('|'));
