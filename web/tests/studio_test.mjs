// The song studio in a real browser: Debian's chromium, driven by playwright-core.
// Every bundled song (the richer language's too) compiles to the native
// compiler's words and renders to the native player's WAV files, bit for bit, at
// 44,100 and 48,000 samples a second and in both tones; Play sounds the same
// samples at the AudioContext's rate; errors are marked where the compiler
// says; a shared link gives the same text back; chord keys sound their chords;
// the piano roll shows the three voices' colours; the marker menu counts K1, K2, ...
// as TarvRun --from does.
// Environment: TARV_STUDIO (the built page's folder), TARVCOMP, TARVRUN, TARVDUMP.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launch, openStudio } from './browser.mjs';
import { readPng, countColour, pitchClassPower } from './measure.mjs';

const studioDir = process.env.TARV_STUDIO;
const pageUrl = pathToFileURL(path.join(studioDir, 'index.html')).href;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarv-studio-test-'));
let browser, page, errors;

before(async () => {
  browser = await launch();
  ({ page, errors } = await openStudio(browser.context, pageUrl));
});
after(async () => {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
});

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

test('the page loads from file:// with the tutorial song and no script error', async () => {
  // (Playing from file:// is tested below, with the chord keys and the piano roll.)
  const state = await page.evaluate(() => ({
    name: tarvStudio.name, text: tarvStudio.text(), songs: tarvStudio.songs.length,
    trv: tarvStudio.trv && tarvStudio.trv.length,
  }));
  assert.equal(state.name, 'twinkle.sng');
  assert.match(state.text, /Twinkle, twinkle, little star/);
  assert.equal(state.songs, 1 + fs.readdirSync(path.join(process.env.TARV_SOURCE, 'songs')).filter((n) => n.endsWith('.sng')).length);
  assert.ok(state.trv > 0);
  assert.deepEqual(errors, []);
});

test('the page works and plays from a static server too', async () => {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = http.createServer((req, res) => {
    const name = path.join(studioDir, path.normalize(decodeURIComponent(req.url.split(/[?#]/)[0])).replace(/^\/+$/, 'index.html'));
    if (!name.startsWith(studioDir) || !fs.existsSync(name) || fs.statSync(name).isDirectory()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(name)] || 'application/octet-stream' });
    res.end(fs.readFileSync(name));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  try {
    const served = await openStudio(browser.context, `http://127.0.0.1:${server.address().port}/index.html`);
    assert.ok(await served.page.evaluate(() => tarvStudio.trv.length > 0));
    // It plays there as well.
    await served.page.click('#play');
    await served.page.waitForFunction(() => tarvStudio.playLatencyMs !== undefined);
    await served.page.click('#stop');
    assert.deepEqual(served.errors, []);
    await served.page.close();
  } finally {
    server.close();
  }
});

// The renders compared with the command line's: [sample rate, tone, TarvRun's options].
const kRenders = [
  [44100, 'exact', []],
  [48000, 'exact', ['--sample-rate', '48000']],
  [48000, 'ideal', ['--sample-rate=48000', '--tone=ideal']],
];

test('every bundled song: the same words, WAVs and MIDI as the command line', async () => {
  const songs = await page.evaluate(() => tarvStudio.songs.map((s) => ({ name: s.name, text: s.text })));
  // The richer language is among them, through the page's own expansion.
  assert.ok(songs.some((s) => s.text.startsWith('! tarv 2 !')), 'a song in the richer language');
  for (const song of songs) {
    const dir = fs.mkdtempSync(path.join(work, 'song-'));
    fs.writeFileSync(path.join(dir, 'song.sng'), song.text, 'latin1');
    execFileSync(process.env.TARVCOMP, ['song.sng', 'song.trv'], { cwd: dir, stdio: 'ignore' });
    execFileSync(process.env.TARVDUMP, ['--midi', 'song.mid', 'song.trv'], { cwd: dir, stdio: 'ignore' });
    const trv = fs.readFileSync(path.join(dir, 'song.trv'));
    const web = await page.evaluate((text) => {
      const r = tarvStudio.compile(text);
      return r.ok ? { trv: Array.from(r.trv), mid: Array.from(tarvStudio.midi(r.trv)) } : { error: r.output };
    }, song.text);
    assert.equal(web.error, undefined, `${song.name}: ${web.error}`);
    assert.deepEqual(Buffer.from(web.trv), trv, `${song.name}: words`);
    assert.deepEqual(Buffer.from(web.mid), fs.readFileSync(path.join(dir, 'song.mid')), `${song.name}: MIDI`);
    for (const [rate, tone, options] of kRenders) {
      const what = `${song.name} at ${rate} Hz, ${tone} tone`;
      execFileSync(process.env.TARVRUN, [...options, '--output', 'song.wav', 'song.trv'], { cwd: dir, stdio: 'ignore' });
      const native = fs.readFileSync(path.join(dir, 'song.wav'));
      const got = await page.evaluate(async ([text, rate, tone]) => {
        const hex = async (bytes) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
          .map((b) => b.toString(16).padStart(2, '0')).join('');
        const r = tarvStudio.compile(text);
        const wav = tarvStudio.wavFile(tarvStudio.renderAll(r.trv, tarvStudio.tempo, rate, tarvStudio.tones[tone]), rate);
        return { length: wav.length, hash: await hex(wav) };
      }, [song.text, rate, tone]);
      assert.equal(got.length, native.length, `${what}: WAV length`);
      if (got.hash !== sha256(native)) {
        // Say how far apart the samples are before failing.
        const samples = await page.evaluate(([text, rate, tone]) => Array.from(tarvStudio.renderAll(
          tarvStudio.compile(text).trv, tarvStudio.tempo, rate, tarvStudio.tones[tone])), [song.text, rate, tone]);
        let worst = 0, first = -1;
        for (let i = 0; i < samples.length; ++i) {
          const d = Math.abs(samples[i] - native.readInt16LE(44 + 2 * i));
          if (d && first < 0) first = i;
          worst = Math.max(worst, d);
        }
        assert.fail(`${what}: WAV differs: first at sample ${first}, at most ${worst} LSB`);
      }
    }
  }
});

test('Play sounds the very samples of the command line, rendered in the AudioWorklet', async () => {
  const text = '$scale$\nV1 O3 L16 C D E F G A B >C\nV2 O2 L8 C G C G\n! end !\n';
  const dir = fs.mkdtempSync(path.join(work, 'play-'));
  fs.writeFileSync(path.join(dir, 'song.sng'), text);
  execFileSync(process.env.TARVCOMP, ['song.sng', 'song.trv'], { cwd: dir, stdio: 'ignore' });
  // At the AudioContext's own rate, whatever the browser gives, and at 48,000
  // samples a second asked of the context; in both tones.
  const cases = [[undefined, 'exact'], [{ sampleRate: 48000 }, 'exact'], [{ sampleRate: 48000 }, 'ideal']];
  for (const [options, tone] of cases) {
    await page.evaluate((o) => tarvStudio.reopenAudio(o), options);
    const rate = await page.evaluate(() => tarvStudio.audioRate());
    if (options) assert.equal(rate, options.sampleRate);
    execFileSync(process.env.TARVRUN, ['--sample-rate', String(rate), `--tone=${tone}`, '--output', 'song.wav', 'song.trv'],
      { cwd: dir, stdio: 'ignore' });
    const wav = fs.readFileSync(path.join(dir, 'song.wav'));
    await page.evaluate(([t, tone]) => {
      tarvStudio.keepPlayed = true;
      tarvStudio.play(tarvStudio.compile(t).trv, tarvStudio.tempo, 0, tarvStudio.tones[tone]);
    }, [text, tone]);
    await page.waitForFunction(() => !tarvStudio.playing, null, { timeout: 20000 });
    const played = await page.evaluate(() => {
      tarvStudio.keepPlayed = false;
      return tarvStudio.played.flatMap((b) => Array.from(b));
    });
    assert.equal(played.length, (wav.length - 44) / 2, `${rate} Hz, ${tone}`);
    const native = Array.from({ length: played.length }, (_, i) => wav.readInt16LE(44 + 2 * i));
    assert.deepEqual(played, native, `${rate} Hz, ${tone}`);
  }
  await page.evaluate(() => tarvStudio.reopenAudio(undefined));
});

test('the download buttons give the command line\'s files', async () => {
  await page.selectOption('#songs', { label: "Twinkle (the tutorial's song)" });
  await page.waitForFunction(() => tarvStudio.lastText === tarvStudio.text() && tarvStudio.lastResult.ok);
  const text = await page.evaluate(() => tarvStudio.text());
  const dir = fs.mkdtempSync(path.join(work, 'download-'));
  fs.writeFileSync(path.join(dir, 'twinkle.sng'), text);
  execFileSync(process.env.TARVCOMP, ['twinkle.sng', 'twinkle.trv'], { cwd: dir, stdio: 'ignore' });
  execFileSync(process.env.TARVRUN, ['--output', 'twinkle.wav', 'twinkle.trv'], { cwd: dir, stdio: 'ignore' });
  execFileSync(process.env.TARVDUMP, ['--midi', 'twinkle.mid', 'twinkle.trv'], { cwd: dir, stdio: 'ignore' });
  for (const kind of ['sng', 'trv', 'wav', 'mid']) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(`[data-download=${kind}]`)]);
    assert.equal(download.suggestedFilename(), `twinkle.${kind}`);
    const got = fs.readFileSync(await download.path());
    assert.ok(got.equals(fs.readFileSync(path.join(dir, `twinkle.${kind}`))), `.${kind} differs`);
  }
});

// The native compiler's place of the first error in `text`: from its JSON
// diagnostics, or for a marked text from its "file:line:column: error:" form.
function nativeError(text) {
  const dir = fs.mkdtempSync(path.join(work, 'error-'));
  fs.writeFileSync(path.join(dir, 'e.sng'), text);
  let report = '';
  try {
    execFileSync(process.env.TARVCOMP, ['--diagnostics=json', 'e.sng', 'e.trv'], { cwd: dir, stdio: 'pipe' });
  } catch (e) {
    report = e.stdout.toString() + e.stderr.toString();
  }
  for (const line of report.split('\n')) {
    // (A song's message may stand in front of it on the same line.)
    const json = line.indexOf('{"file"');
    if (json >= 0) {
      const d = JSON.parse(line.slice(json));
      if (d.severity === 'error') return d;
    }
    const m = /^e\.sng:(\d+):(\d+): error: /.exec(line);
    if (m) return { line: Number(m[1]), column: Number(m[2]) };
  }
  assert.fail(`no error from the native compiler: ${report}`);
}

test('an error typed in the editor is marked at its line and column', async () => {
  const cases = [
    // [text typed, line, column, message]
    ['V1 O4 L4\nC D E F\nV9 C C\n! end !\n', 3, 1, /illegal voice/],
    ['V1 O4 L4\nC D\nE F\nC D L0 C\n! end !\n', 4, 5, /illegal default note length/],
    // Past a character of two bytes: columns count characters.
    ['V1 O4 L4 $été$ C V7 C\n! end !\n', 1, 18, /illegal voice/],
    // The richer language: the expander's own error, and one it leaves to the
    // classic compiler, both where the user wrote them.
    ['! tarv 2 !\nV1 O4 L4\nC D E F X\n! end !\n', 3, 9, /no command/],
    ['! tarv 2 !\nV1 O4 L4\nC D E F\nC D L0 C\n! end !\n', 4, 5, /L needs a number/],
  ];
  for (const [text, line, column, message] of cases) {
    // The native compiler names the same place.
    const native = nativeError(text);
    assert.deepEqual([native.line, native.column], [line, column], `native: ${JSON.stringify(text)}`);

    await page.click('.cm-content');
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Delete');
    // Typed as a user would; the editor may indent nothing here.
    await page.keyboard.type(text);
    await page.waitForFunction((l) => tarvStudio.marks().some((m) => m.severity === 'error' && m.line === l), line, { timeout: 10000 });
    const marks = await page.evaluate(() => tarvStudio.marks().filter((m) => m.severity === 'error'));
    assert.equal(marks.length, 1, JSON.stringify(marks));
    assert.equal(marks[0].line, line, JSON.stringify(text));
    assert.equal(marks[0].column, column, JSON.stringify(text));
    assert.match(marks[0].message, message);
    if (native.end_column) assert.equal(marks[0].end_column, native.end_column);
    // The underline is in the page, on that place's text.
    const underlined = await page.locator('.cm-lintRange-error').first().textContent();
    assert.equal(underlined, [...text.split('\n')[line - 1]].slice(column - 1, marks[0].end_column - 1).join(''));
  }
});

test('a marked text\'s classic warning is placed on the note the user wrote', async () => {
  // The same notes in the classic language: the native compiler's place there is
  // the place in the marked text, one line further down (the mark's line).
  const classic = 'V1 O4 L4\nC D E F\nO7 C B\n! end !\n';
  const dir = fs.mkdtempSync(path.join(work, 'warning-'));
  fs.writeFileSync(path.join(dir, 'w.sng'), classic);
  const run = spawnSync(process.env.TARVCOMP, ['--warnings', '--diagnostics=json', 'w.sng', 'w.trv'], { cwd: dir });
  const report = run.stdout.toString() + run.stderr.toString();
  const native = JSON.parse(report.slice(report.indexOf('{"file"')).split('\n')[0]);
  assert.equal(native.code, 'pitch-overflow');
  await page.evaluate((t) => tarvStudio.setText(t), '! tarv 2 !\n' + classic);
  await page.waitForFunction(() => tarvStudio.marks().some((m) => m.severity === 'warning'), null, { timeout: 10000 });
  const marks = await page.evaluate(() => tarvStudio.marks().filter((m) => m.severity === 'warning'));
  assert.deepEqual(marks.map((m) => [m.line, m.column, m.end_column]),
    [[native.line + 1, native.column, native.end_column]]);
  assert.match(marks[0].message, /does not fit 13 bits/);
});

test('the module gives the diagnostics of TarvComp and TarvRun, at the same places', async () => {
  const mark = '! tarv 2 !\n';
  const rows = [
    ['classic error', 'V1 C4\nV4 C\n'],
    ['classic warning', 'V1 O8 C4 R\n'],
    ['marked: the expander\'s error', mark + 'V1 O0 C\n'],
    ['marked: a classic error in the expansion', mark + '! c !\n\n  C4 V1 C'],
    ['marked: a classic warning in the expansion', mark + 'V1 O8\n   C4 R'],
  ];
  for (const [name, text] of rows) {
    const dir = fs.mkdtempSync(path.join(work, 'same-'));
    fs.writeFileSync(path.join(dir, 'song.sng'), text);
    const comp = spawnSync(process.env.TARVCOMP, ['--warnings', '--diagnostics=json', 'song.sng'], { cwd: dir });
    const run = spawnSync(process.env.TARVRUN, ['--warnings', '--diagnostics=json', '--output', 'song.wav', 'song.sng'],
      { cwd: dir, env: { ...process.env, SDL_AUDIODRIVER: 'dummy' } });
    const native = comp.stderr.toString().split('\n').filter((l) => l).map((l) => JSON.parse(l));
    assert.ok(native.length > 0, name);
    assert.deepEqual(run.stderr.toString().split('\n').filter((l) => l).map((l) => JSON.parse(l)), native, name);
    await page.evaluate((t) => tarvStudio.setText(t), text);
    await page.waitForFunction((t) => tarvStudio.lastText === t, text, { timeout: 10000 });
    assert.deepEqual(await page.evaluate(() => tarvStudio.lastResult.diagnostics), native, name);
  }
});

test('the note map places each sounding note on the text that wrote it', async () => {
  const text = '! tarv 2 !\nV1 O4 L4 [C D]2\nV2 O3 E1\n! end !\n';
  await page.evaluate((t) => tarvStudio.setText(t), text);
  await page.waitForFunction((t) => tarvStudio.lastText === t, text, { timeout: 10000 });
  const { notes, facts } = await page.evaluate(() => tarvStudio.lastResult);
  const lines = text.split('\n');
  const written = notes.map(([, voice, line, column, end]) => [voice, [...lines[line - 1]].slice(column - 1, end - 1).join('')]);
  // The repeat's two passes both point at the notes written once.
  assert.deepEqual(written.filter(([v]) => v === 0).map(([, t]) => t), ['C', 'D', 'C', 'D']);
  assert.ok(written.filter(([v]) => v === 1).every(([, t]) => t === 'E1'));
  assert.equal(facts.units, 64);
  assert.deepEqual(facts.voices.map((v) => v.notes), [4, 1, 0]);
  assert.equal(facts.voices[0].low, 'C5');
});

test('a shared link opens the same song', async () => {
  const text = '! shared: äöü « » # % & ? / =\t!\n$A title$\nV1 O3 L8 C D E F G A B >C\n! end !\n';
  const link = await page.evaluate((t) => tarvStudio.linkFor(t), text);
  assert.match(link, /#song=[A-Za-z0-9_-]+$/);
  const other = await openStudio(browser.context, link);
  assert.equal(await other.page.evaluate(() => tarvStudio.text()), text);
  // Typing in the page keeps the link up to date.
  await other.page.evaluate(() => tarvStudio.setText('V1 C D E\n! end !\n'));
  await other.page.waitForFunction(() => location.hash && tarvStudio.link === location.href);
  const again = await openStudio(browser.context, await other.page.evaluate(() => location.href));
  assert.equal(await again.page.evaluate(() => tarvStudio.text()), 'V1 C D E\n! end !\n');
  await other.page.close();
  await again.page.close();
});

test('chord keys sound their chords', async () => {
  // [key, pitch classes of the chord (C = 0)]
  const cases = [
    ['4', [0, 4, 7]],         // C major
    ['r', [0, 3, 7]],         // C minor
    ['1', [9, 1, 4]],         // A major
    ['!', [9, 1, 7]],         // A seventh (Shift): root, third and seventh, one a voice
  ];
  await page.check('#chord-mode');
  for (const [key, chord] of cases) {
    await page.evaluate(() => { tarvStudio.stop(); tarvStudio.keepPlayed = true; document.activeElement.blur(); });
    await page.keyboard.press(key);
    await page.waitForFunction(() => tarvStudio.played && tarvStudio.played.reduce((n, b) => n + b.length, 0) >= 16384);
    // The chord's first 0.33 s, after its first 2,000 samples.
    const samples = await page.evaluate(() => tarvStudio.played.flatMap((b) => Array.from(b)).slice(2000, 16384));
    const power = pitchClassPower(samples, await page.evaluate(() => tarvStudio.audioRate()));
    const weakestIn = Math.min(...chord.map((pc) => power[pc]));
    const strongestOut = Math.max(...power.filter((_, pc) => !chord.includes(pc)));
    assert.ok(weakestIn > 4 * strongestOut, `key ${key}: chord ${chord} in ${power.map((p) => p.toExponential(1))}`);
  }
  await page.evaluate(() => { tarvStudio.stop(); tarvStudio.keepPlayed = false; });
  await page.uncheck('#chord-mode');
});

test('the marker menu names the markers K1, K2, ... and plays from where TarvRun --from Kn does', async () => {
  const text = 'V1 O4 L8 C D K E F K G A K B >C\nV2 O3 L4 C E G C\n! end !\n';
  await page.click('.cm-content');
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.type(text);
  await page.waitForFunction((t) => tarvStudio.lastText === t && tarvStudio.lastResult.ok, text);
  const labels = await page.locator('#from option').allTextContents();
  assert.deepEqual(labels.map((l) => l.replace(/ \(.*/, '')), ['the start', 'marker K1', 'marker K2', 'marker K3']);
  // The second marker, picked with the keyboard, is where TarvRun --from K2 starts.
  await page.focus('#from');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  const from = await page.evaluate(() => document.getElementById('from').selectedOptions[0].textContent);
  assert.match(from, /^marker K2 /);
  const dir = fs.mkdtempSync(path.join(work, 'markers-'));
  fs.writeFileSync(path.join(dir, 'song.sng'), text);
  execFileSync(process.env.TARVCOMP, ['song.sng', 'song.trv'], { cwd: dir, stdio: 'ignore' });
  execFileSync(process.env.TARVRUN, ['--from', 'K2', '--output', 'song.wav', 'song.trv'], { cwd: dir, stdio: 'ignore' });
  const native = fs.readFileSync(path.join(dir, 'song.wav'));
  const samples = await page.evaluate(() => Array.from(tarvStudio.renderAll(tarvStudio.trv, tarvStudio.tempo,
    tarvStudio.fileRate, tarvStudio.tones.exact, Number(document.getElementById('from').value))));
  assert.equal(samples.length, (native.length - 44) / 2, 'samples from K2');
  assert.ok(samples.every((s, i) => s === native.readInt16LE(44 + 2 * i)), 'the samples from K2');
});

test('the piano roll shows the three voices in their colours, and a cursor while playing', async () => {
  await page.selectOption('#songs', { label: "Twinkle (the tutorial's song)" });
  await page.waitForFunction(() => tarvStudio.lastText === tarvStudio.text() && tarvStudio.lastResult.ok);
  const image = readPng(await page.locator('#roll').screenshot());
  // TarvDump's picture's colours, voices 1 to 3; the legend shows them too.
  const colours = [[31, 119, 180], [255, 127, 14], [44, 160, 44]];
  for (const colour of colours) {
    assert.ok(countColour(image, colour) > 500, `colour ${colour}`);
  }
  const legend = await page.evaluate(() => ['.v1', '.v2', '.v3'].map((s) => getComputedStyle(document.querySelector(s)).color));
  assert.deepEqual(legend, colours.map(([r, g, b]) => `rgb(${r}, ${g}, ${b})`));
  // Playing from the second marker moves the cursor from there.
  const markers = await page.evaluate(() => tarvStudio.timeline.markers.map((m) => m[0]));
  assert.ok(markers.length >= 2);
  await page.selectOption('#from', String(markers[1]));
  await page.click('#play');
  await page.waitForFunction((from) => tarvStudio.cursorPass > from, markers[1]);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const cursor = readPng(await page.locator('#cursor').screenshot());
  let column = -1;
  for (let x = 0; x < cursor.width && column < 0; ++x) {
    const i = (10 * cursor.width + x) * cursor.channels;
    if (cursor.pixels[i] < 60 && cursor.pixels[i + 1] < 60 && cursor.pixels[i + 2] < 60) column = x;
  }
  const total = await page.evaluate(() => tarvStudio.timeline.total_passes);
  assert.ok(column >= Math.floor(markers[1] / total * cursor.width) - 2, `cursor at ${column}`);
  await page.click('#stop');
});
