// Runs in the AudioWorkletGlobalScope, after the module's loader (tarv.js), which
// the page puts in front of this text: renders the song with the module's own
// renderer (wasm/tarv_web.h), 128 samples a quantum at the context's rate, and
// tells the page how far it has played. Messages from the page:
//   {play: {trv, tempo, passRate, tone, fromPass, keep}}  start a render and play it
//   {stop: true}                                    fall silent
// To the page: {ready}, {error}, {played, done, from} about every 30 ms and at the
// end, and with `keep` every played block as {samples} (tests).
class TarvPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.m = null;
    this.playing = false;
    this.played = 0;
    this.lastReport = 0;
    this.kept = [];
    this.port.onmessage = (e) => this.command(e.data);
    TarvModule({ wasmBinary: options.processorOptions.wasm }).then((m) => {
      this.m = m;
      this.port.postMessage({ ready: true });
    }, (e) => this.port.postMessage({ error: String(e) }));
  }

  command(message) {
    const m = this.m;
    if (message.stop) this.playing = false;
    if (!message.play || !m) return;
    const { trv, tempo, passRate, tone, fromPass, keep } = message.play;
    const at = m._malloc(Math.max(1, trv.length));
    m.HEAPU8.set(trv, at);
    const status = m._tarv_render_start(at, trv.length, tempo, passRate, sampleRate, tone, fromPass);
    m._free(at);
    if (status !== 0) {
      this.playing = false;
      this.port.postMessage({ error: m.UTF8ToString(m._tarv_render_error()) });
      return;
    }
    this.playing = true;
    this.played = 0;
    this.keep = keep;
    this.lastReport = 0;
    this.port.postMessage({ played: 0, done: false });
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let i = 0;
    let done = false;
    if (this.playing) {
      const m = this.m;
      while (i < out.length) {
        const n = m._tarv_render_next(out.length - i);
        if (n === 0) { done = true; break; }
        const at = m._tarv_render_samples() >> 1;
        for (let k = 0; k < n; ++k) out[i + k] = m.HEAP16[at + k] / 32768;
        if (this.keep) this.kept.push(m.HEAP16.slice(at, at + n));
        i += n;
      }
      this.played += i;
    }
    out.fill(0, i);
    for (let c = 1; c < outputs[0].length; ++c) outputs[0][c].set(out);
    if (this.playing && (done || currentTime - this.lastReport > 0.03)) {
      this.lastReport = currentTime;
      if (this.kept.length) {
        const total = this.kept.reduce((s, b) => s + b.length, 0);
        const samples = new Int16Array(total);
        let o = 0;
        for (const b of this.kept) { samples.set(b, o); o += b.length; }
        this.kept = [];
        this.port.postMessage({ samples }, [samples.buffer]);
      }
      this.port.postMessage({ played: this.played, done });
      if (done) this.playing = false;
    }
    return true;
  }
}
registerProcessor('tarv-player', TarvPlayer);
