// Runs in the AudioWorkletGlobalScope: plays the samples the page renders with
// the song studio's module, block by block as they arrive, and tells the page how
// far it has played. The page renders ahead; a gap is played as silence.
class TarvPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];
    this.offset = 0;
    this.played = 0;
    this.ended = false;
    this.stopped = false;
    this.lastReport = 0;
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m.samples) this.queue.push(m.samples);
      if (m.end) this.ended = true;
      if (m.stop) this.stopped = true;
    };
  }
  process(inputs, outputs) {
    const out = outputs[0][0];
    let i = 0;
    while (i < out.length && this.queue.length && !this.stopped) {
      const block = this.queue[0];
      const n = Math.min(out.length - i, block.length - this.offset);
      out.set(block.subarray(this.offset, this.offset + n), i);
      i += n;
      this.offset += n;
      this.played += n;
      if (this.offset === block.length) {
        this.queue.shift();
        this.offset = 0;
      }
    }
    out.fill(0, i);
    for (let c = 1; c < outputs[0].length; ++c) outputs[0][c].set(out);
    const done = this.stopped || (this.ended && this.queue.length === 0);
    if (done || currentTime - this.lastReport > 0.03) {
      this.lastReport = currentTime;
      this.port.postMessage({ played: this.played, done });
    }
    return !done;
  }
}
registerProcessor('tarv-player', TarvPlayer);
