// The song studio page: the editor, compiling as the user types, the piano roll,
// playing through an AudioWorklet, the chord keyboard, sharing and downloads. All
// the song work is done by the WebAssembly build of the programs' own sources
// (wasm/tarv_web.h); this file only moves bytes and draws.
import { EditorState } from '@codemirror/state';
import { EditorView, keymap, lineNumbers, highlightActiveLine } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { StreamLanguage, syntaxHighlighting, HighlightStyle } from '@codemirror/language';
import { linter, lintGutter, forEachDiagnostic } from '@codemirror/lint';
import { tags } from '@lezer/highlight';
import workletSource from './player.worklet.js';
import { songLanguage } from './song_language.js';
import { packText, unpackText } from './share.js';
import { wavFile } from './wav.js';

// The command line's defaults: `TarvRun --output song.wav song.trv` plays from
// tempo count 1024 at 44,100 passes and writes 44,100 samples a second, which
// is the downloaded WAV's rate too. Playing renders at the AudioContext's own
// rate, whatever it is. These three are the page's one mirror of the standard
// machine (song/tempo.h: kDefaultTempoCount, kStandardPassRate) and of the WAV
// rate (platform/internal/speaker_outputs.h: kFileSampleRate); the browser
// tests compare the page's renders with TarvRun's, which catches a difference.
const kTempo = 1024;
const kPassRate = 44100;
const kFileRate = 44100;
// The renderer's tones: 0 the line as played, 1 --tone=ideal.
const kTones = { exact: 0, ideal: 1 };

let M = null;  // the module
const studio = { ready: false, diagnostics: [], trv: null, timeline: null, playing: false };
window.tarvStudio = studio;

// --- The module -------------------------------------------------------------

function fromBase64(b64) {
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

function withBytes(bytes, f) {
  const p = M._malloc(Math.max(1, bytes.length));
  M.HEAPU8.set(bytes, p);
  try { return f(p, bytes.length); } finally { M._free(p); }
}

// Compiles song text through the one compile call; gives {ok, trv, diagnostics,
// output, notes, facts}: notes is the note map ([word, voice, line, column,
// end_column] for each voice's note in each Duration word), facts the song's
// facts as TarvComp --info tells them.
function compile(text) {
  const bytes = new TextEncoder().encode(text);
  const status = withBytes(bytes, (p, n) => M._tarv_compile(p, n));
  const at = M._tarv_compiled_bytes();
  const trv = status === 0 ? M.HEAPU8.slice(at, at + M._tarv_compiled_size()) : null;
  return {
    ok: status === 0, trv,
    diagnostics: JSON.parse(M.UTF8ToString(M._tarv_diagnostics_json())),
    output: M.UTF8ToString(M._tarv_compiler_output()),
    notes: JSON.parse(M.UTF8ToString(M._tarv_note_map_json())),
    facts: JSON.parse(M.UTF8ToString(M._tarv_facts_json())),
  };
}

// A render of `trv` from tempo count `tempo`, started at pass `fromPass`; next(n)
// gives up to n 16-bit samples, an empty array once it ended.
function startRender(trv, tempo, sampleRate, tone, fromPass) {
  const status = withBytes(trv, (p, n) => M._tarv_render_start(p, n, tempo, kPassRate, sampleRate, tone, fromPass));
  if (status !== 0) throw new Error(M.UTF8ToString(M._tarv_render_error()));
  return {
    next(n) {
      const k = M._tarv_render_next(n);
      const at = M._tarv_render_samples() >> 1;
      return M.HEAP16.slice(at, at + k);
    },
  };
}

function renderAll(trv, tempo = kTempo, sampleRate = kFileRate, tone = kTones.exact, fromPass = 0) {
  const r = startRender(trv, tempo, sampleRate, tone, fromPass);
  const blocks = [];
  let total = 0;
  for (;;) {
    const b = r.next(1 << 16);
    if (!b.length) break;
    blocks.push(b);
    total += b.length;
  }
  const all = new Int16Array(total);
  let o = 0;
  for (const b of blocks) { all.set(b, o); o += b.length; }
  return all;
}

function timeline(trv, tempo = kTempo) {
  return withBytes(trv, (p, n) => JSON.parse(M.UTF8ToString(M._tarv_timeline_json(p, n, tempo))));
}

function midi(trv, tempo = kTempo) {
  return withBytes(trv, (p, n) => {
    const at = M._tarv_midi(p, n, tempo, kPassRate);
    return M.HEAPU8.slice(at, at + M._tarv_midi_size());
  });
}

// The chord keyboard's record as a song: its words after the tempo count.
function chordSong(record) {
  const words = studio.chords.chords[record];
  const trv = new Uint8Array(2 * (words.length - 1));
  for (let i = 1; i < words.length; ++i) {
    trv[2 * i - 2] = words[i] & 0xff;
    trv[2 * i - 1] = words[i] >> 8;
  }
  return { trv, tempo: words[0] };
}

Object.assign(studio, { compile, renderAll, timeline, midi, chordSong, wavFile, packText, unpackText,
  passRate: kPassRate, fileRate: kFileRate, tempo: kTempo, tones: kTones });

// The tone chosen in the page.
function tone() {
  return kTones[document.getElementById('tone').value] ?? kTones.exact;
}

// --- The editor -------------------------------------------------------------

const highlight = HighlightStyle.define([
  { tag: tags.comment, color: '#6a737d', fontStyle: 'italic' },
  { tag: tags.string, color: '#22863a' },
  { tag: tags.keyword, color: '#6f42c1', fontWeight: 'bold' },
  { tag: tags.atom, color: '#005cc5' },
  { tag: tags.number, color: '#b45309' },
  { tag: tags.labelName, color: '#d73a49', fontWeight: 'bold' },
  { tag: tags.invalid, color: '#b00020' },
]);

let view = null;
let lastCompiled = null;

function lintSong(v) {
  const text = v.state.doc.toString();
  const result = compile(text);
  studio.diagnostics = result.diagnostics;
  studio.lastResult = result;
  studio.lastText = text;
  showProblems(result);
  if (result.ok) songChanged(result.trv);
  saveToLink(text);
  const found = [];
  for (const d of result.diagnostics) {
    if (d.line < 1 || d.line > v.state.doc.lines) continue;
    const line = v.state.doc.line(d.line);
    const from = line.from + columnOffset(line.text, d.column);
    const to = Math.max(from, line.from + columnOffset(line.text, d.end_column));
    const notes = (d.notes || []).map((n) => (n.line ? `${n.line}:${n.column}: ` : '') + n.message);
    found.push({ from, to, severity: d.severity === 'error' ? 'error' : 'warning',
      message: [d.message, ...notes].join('\n'), source: d.code });
  }
  return found;
}

// The diagnostics count a line's characters (code points) from 1; the editor
// counts UTF-16 units from 0. Gives the editor's offset of `column` in `text`,
// held to the line's end.
function columnOffset(text, column) {
  let offset = 0;
  for (let c = 1; c < column && offset < text.length; ++c) {
    offset += text.codePointAt(offset) > 0xffff ? 2 : 1;
  }
  return Math.min(offset, text.length);
}

function showProblems(result) {
  const list = document.getElementById('problems');
  list.textContent = '';
  for (const d of result.diagnostics) {
    const li = document.createElement('li');
    li.className = d.severity;
    li.textContent = `${d.line}:${d.column}: ${d.severity}: ${d.message}`;
    list.appendChild(li);
  }
  setStatus(result.ok ? `compiled: ${result.trv.length / 2} words` : 'not compiled: see the error');
}

function setStatus(text) { document.getElementById('status').textContent = text; }

function makeEditor(text) {
  view = new EditorView({
    parent: document.getElementById('editor'),
    state: EditorState.create({
      doc: text,
      extensions: [
        lineNumbers(), highlightActiveLine(), history(),
        keymap.of([...defaultKeymap, ...historyKeymap]),
        songLanguage, syntaxHighlighting(highlight),
        lintGutter(), linter(lintSong, { delay: 250 }),
      ],
    }),
  });
  studio.view = view;
}

function setText(text) {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
}

// The lint marks the editor shows, as line and column from 1.
// Columns count code points, as the diagnostics do.
studio.marks = () => {
  const marks = [];
  const column = (text, offset) => [...text.slice(0, offset)].length + 1;
  forEachDiagnostic(view.state, (d, from, to) => {
    const line = view.state.doc.lineAt(from);
    marks.push({ severity: d.severity, line: line.number, column: column(line.text, from - line.from),
      end_column: column(line.text, to - line.from), message: d.message });
  });
  return marks;
};
studio.text = () => view.state.doc.toString();
studio.setText = setText;

// --- Sharing ------------------------------------------------------------------

let linkTimer = 0;
function saveToLink(text) {
  clearTimeout(linkTimer);
  linkTimer = setTimeout(async () => {
    const fragment = '#song=' + await packText(text);
    if (location.hash !== fragment) window.history.replaceState(null, '', fragment);
    studio.link = location.href;
  }, 200);
}
studio.linkFor = async (text) => location.href.split('#')[0] + '#song=' + await packText(text);

async function textFromLink() {
  const m = /^#song=(.+)$/.exec(location.hash);
  if (!m) return null;
  try { return await unpackText(m[1]); } catch (e) { setStatus('the link holds no song: ' + e.message); return null; }
}

// --- Piano roll ---------------------------------------------------------------

const roll = { passesPerPixel: 1, low: 0, high: 1, margin: 18 };

function songChanged(trv) {
  if (lastCompiled && lastCompiled.length === trv.length && lastCompiled.every((b, i) => b === trv[i])) return;
  lastCompiled = trv;
  studio.trv = trv;
  studio.timeline = timeline(trv);
  showVoiceColours(studio.timeline.voice_colours);
  drawRoll();
  fillFromMenu();
}

function pitchY(increment, canvas) {
  const l = Math.log2(increment);
  const h = canvas.height - roll.margin - 6;
  return roll.margin + h - (l - roll.low) / (roll.high - roll.low || 1) * h;
}

// The voices' colours are the module's (song/voice_colours.h, as TarvDump draws
// them): the legend takes them as CSS variables.
function showVoiceColours(colours) {
  colours.forEach((c, v) => document.documentElement.style.setProperty(`--voice-${v + 1}`, c));
}

// The nth marker of the song is Kn, as TarvRun --from Kn counts them (from 1).
const markerName = (index) => `K${index + 1}`;

function drawRoll() {
  const canvas = document.getElementById('roll');
  const g = canvas.getContext('2d');
  const t = studio.timeline;
  g.fillStyle = '#fff';
  g.fillRect(0, 0, canvas.width, canvas.height);
  if (!t) return;
  const total = Math.max(1, t.total_passes);
  roll.passesPerPixel = total / canvas.width;
  let lo = Infinity, hi = -Infinity;
  for (const v of t.voices) for (const [, , inc] of v) { lo = Math.min(lo, Math.log2(inc)); hi = Math.max(hi, Math.log2(inc)); }
  if (lo === Infinity) { lo = 8; hi = 12; }
  roll.low = lo - 0.1; roll.high = hi + 0.1;
  // Markers: dashed lines with their number; tempo changes: ticks along the top.
  g.font = '10px sans-serif';
  g.setLineDash([4, 3]);
  g.strokeStyle = '#999';
  t.markers.forEach(([pass], index) => {
    const x = pass / roll.passesPerPixel;
    g.beginPath(); g.moveTo(x + 0.5, roll.margin); g.lineTo(x + 0.5, canvas.height); g.stroke();
    g.fillStyle = '#555'; g.fillText(markerName(index), x + 2, roll.margin + 10);
  });
  g.setLineDash([]);
  g.fillStyle = '#444';
  for (const [pass, , after] of t.tempo_changes) {
    const x = pass / roll.passesPerPixel;
    g.fillRect(x, 0, 1.5, 8);
    g.fillText('T' + after, x + 2, 12);
  }
  // Voice 3 under 2 under 1.
  for (let v = 2; v >= 0; --v) {
    g.fillStyle = t.voice_colours[v];
    for (const [start, passes, inc] of t.voices[v]) {
      const x = start / roll.passesPerPixel;
      const w = Math.max(1, passes / roll.passesPerPixel - 1);
      g.fillRect(x, pitchY(inc, canvas) - 2.5, w, 5);
    }
  }
}

function drawCursor(pass) {
  const canvas = document.getElementById('cursor');
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  studio.cursorPass = pass;
  if (pass === null) return;
  const x = pass / roll.passesPerPixel;
  g.fillStyle = '#111';
  g.fillRect(x, 0, 2, canvas.height);
}

function fillFromMenu() {
  const from = document.getElementById('from');
  const keep = from.value;
  from.textContent = '';
  const add = (value, label) => { const o = document.createElement('option'); o.value = value; o.textContent = label; from.appendChild(o); };
  add(0, 'the start');
  studio.timeline.markers.forEach(([pass, , units], index) => {
    add(pass, `marker ${markerName(index)} (unit ${units}, ${(pass / kPassRate).toFixed(1)} s)`);
  });
  if ([...from.options].some((o) => o.value === keep)) from.value = keep;
}

// --- Playing ------------------------------------------------------------------

// One AudioContext and one player node for the page's life. The node runs its own
// instance of the module (the same bytes) in the audio thread; it is made at start,
// so that Play only sends the song.
let audio = null;  // {context, node, ready}
let current = null;  // {fromPass, pressed, firstSound}

function audioContext() {
  if (!audio) {
    const context = new AudioContext(studio.contextOptions);
    const source = studio.glue + '\n' + workletSource;
    // A data: URL, not a blob: one, which a page from file:// (origin "null")
    // cannot hand to a worklet.
    const url = 'data:text/javascript;charset=utf-8,' + encodeURIComponent(source);
    audio = { context, node: null };
    audio.ready = context.audioWorklet.addModule(url).then(() => new Promise((resolve, reject) => {
      const node = new AudioWorkletNode(context, 'tarv-player', {
        outputChannelCount: [1], processorOptions: { wasm: studio.wasmBytes },
      });
      node.port.onmessage = (e) => {
        if (e.data.ready) { audio.node = node; node.port.onmessage = fromPlayer; resolve(); }
        if (e.data.error) reject(new Error(e.data.error));
      };
      node.connect(context.destination);
    }));
    audio.ready.catch((e) => setStatus('no sound: ' + e.message));
  }
  return audio;
}

function fromPlayer(e) {
  const m = e.data;
  if (m.error) { setStatus('cannot play: ' + m.error); stop(); return; }
  if (!current) return;
  if (m.samples && studio.keepPlayed) studio.played.push(m.samples);
  if (m.played === undefined) return;
  if (!current.firstSound && m.played > 0) {
    current.firstSound = performance.now();
    studio.playLatencyMs = current.firstSound - current.pressed;
    // What the context adds between the worklet and the speaker.
    studio.outputLatencyMs = 1000 * ((audio.context.baseLatency || 0) + (audio.context.outputLatency || 0));
  }
  drawCursor(current.fromPass + m.played * kPassRate / audio.context.sampleRate);
  if (m.done) stop();
}

function stop() {
  if (audio && audio.node) audio.node.port.postMessage({ stop: true });
  current = null;
  studio.playing = false;
  drawCursor(null);
  document.getElementById('stop').disabled = true;
}

// Plays `trv` from pass `fromPass`; with studio.keepPlayed, the samples played are
// gathered in studio.played.
async function play(trv, tempo = kTempo, fromPass = 0, playTone = tone()) {
  const pressed = performance.now();
  stop();
  const { context, ready } = audioContext();
  const me = { fromPass, pressed, firstSound: 0 };
  current = me;
  studio.playing = true;
  studio.played = [];
  document.getElementById('stop').disabled = false;
  await Promise.all([ready, context.resume()]);
  if (current !== me) return;
  audio.node.port.postMessage({
    play: { trv, tempo, passRate: kPassRate, tone: playTone, fromPass, keep: !!studio.keepPlayed },
  });
}
studio.play = play;
// The rate Play renders at: the AudioContext's own.
studio.audioRate = () => audioContext().context.sampleRate;
// For the tests: a new AudioContext made with `options` (undefined: the browser's
// own rate), and its player.
studio.reopenAudio = async (options) => {
  stop();
  if (audio) await audio.context.close();
  audio = null;
  studio.contextOptions = options;
  await audioContext().ready;
};
studio.stop = stop;

// --- The chord keyboard -------------------------------------------------------

function chordKeys() {
  document.getElementById('legend').textContent = studio.chords.legend.join('\n');
  document.addEventListener('keydown', (e) => {
    if (!document.getElementById('chord-mode').checked) return;
    if (view && view.hasFocus) return;
    if (e.key === 'Escape') { stop(); return; }
    const record = studio.chords.keys[e.key];
    if (record === undefined || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    const { trv, tempo } = chordSong(record);
    studio.lastChord = { key: e.key, record };
    play(trv, tempo, 0);
  });
}

// --- Downloads ------------------------------------------------------------------

function download(name, bytes, type) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([bytes], { type }));
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

function songBase() {
  return (studio.name || 'song.sng').replace(/\.sng$/, '');
}

function downloads() {
  for (const b of document.querySelectorAll('[data-download]')) {
    b.addEventListener('click', () => {
      const kind = b.dataset.download;
      const base = songBase();
      if (kind === 'sng') return download(base + '.sng', new TextEncoder().encode(studio.text()), 'text/plain');
      // The text as it stands now, not the last one that compiled.
      const result = compile(studio.text());
      if (!result.ok) return setStatus('the song does not compile: nothing to download');
      if (kind === 'trv') return download(base + '.trv', result.trv, 'application/octet-stream');
      if (kind === 'wav') return download(base + '.wav', wavFile(renderAll(result.trv, kTempo, kFileRate, tone()), kFileRate), 'audio/wav');
      if (kind === 'mid') return download(base + '.mid', midi(result.trv), 'audio/midi');
    });
  }
}

// --- Start ------------------------------------------------------------------------

async function start(glue) {
  studio.glue = glue;
  const t0 = performance.now();
  studio.wasmBytes = fromBase64(window.TARV_WASM_BASE64);
  // The module's loader comes once, as text in this bundle, for the page and the worklet.
  const TarvModule = new Function(glue + '\nreturn TarvModule;')();
  M = await TarvModule({ wasmBinary: studio.wasmBytes });
  audioContext();
  studio.chords = JSON.parse(M.UTF8ToString(M._tarv_chords_json()));
  const songs = window.TARV_SONGS;
  studio.songs = songs;
  const menu = document.getElementById('songs');
  for (const [i, s] of songs.entries()) {
    const o = document.createElement('option');
    o.value = i; o.textContent = s.title;
    menu.appendChild(o);
  }
  const shared = await textFromLink();
  if (shared === null) studio.name = songs[0].name;
  else { menu.insertBefore(new Option('(from the link)', '-1'), menu.firstChild); menu.value = '-1'; studio.name = 'shared.sng'; }
  makeEditor(shared ?? songs[0].text);
  menu.addEventListener('change', () => {
    const s = songs[Number(menu.value)];
    if (!s) return;
    studio.name = s.name;
    setText(s.text);
  });
  document.getElementById('play').addEventListener('click', () => {
    const result = compile(studio.text());
    if (!result.ok) return setStatus('not compiled: see the error');
    play(result.trv, kTempo, Number(document.getElementById('from').value));
  });
  document.getElementById('stop').addEventListener('click', stop);
  document.getElementById('share').addEventListener('click', async () => {
    const link = await studio.linkFor(studio.text());
    window.history.replaceState(null, '', link.slice(link.indexOf('#')));
    try { await navigator.clipboard.writeText(link); setStatus('link copied'); } catch { setStatus('link in the address bar'); }
  });
  document.getElementById('roll').addEventListener('click', (e) => {
    if (!studio.trv) return;
    const canvas = e.currentTarget;
    const x = (e.offsetX / canvas.clientWidth) * canvas.width;
    play(studio.trv, kTempo, Math.round(x * roll.passesPerPixel));
  });
  chordKeys();
  downloads();
  const first = compile(studio.text());
  if (first.ok) songChanged(first.trv);
  showProblems(first);
  document.getElementById('play').disabled = false;
  studio.readyMs = performance.now() - t0;
  studio.loadToReadyMs = performance.now();
  studio.ready = true;
}

// Starts the page with the module's loader as text (the build puts it in).
export function startStudio(glue) {
  start(glue).catch((e) => { setStatus('cannot start: ' + e.message); studio.failed = String(e); });
}
