// Helpers the browser tests measure with, independent of the page: a PNG reader
// for screenshots and a Goertzel filter for pitches.
import zlib from 'node:zlib';

// Decodes an 8-bit, non-interlaced RGB or RGBA PNG (what the browser's
// screenshots are) into {width, height, channels, pixels}.
export function readPng(buffer) {
  let at = 8;
  let width = 0, height = 0, channels = 0;
  const data = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('latin1', at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error('only 8-bit, non-interlaced PNG');
      channels = { 2: 3, 6: 4 }[body[9]];
      if (!channels) throw new Error('only RGB or RGBA PNG');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

// Pixels within `tolerance` (per channel) of the colour `[r, g, b]`.
export function countColour(image, [r, g, b], tolerance = 12) {
  let n = 0;
  for (let i = 0; i < image.pixels.length; i += image.channels) {
    const p = image.pixels;
    if (Math.abs(p[i] - r) <= tolerance && Math.abs(p[i + 1] - g) <= tolerance &&
        Math.abs(p[i + 2] - b) <= tolerance) ++n;
  }
  return n;
}

// The power of `samples` at `hz`, by the Goertzel recurrence, per sample.
export function goertzel(samples, rate, hz) {
  const w = 2 * Math.PI * hz / rate;
  const k = 2 * Math.cos(w);
  let s1 = 0, s2 = 0;
  for (const x of samples) {
    const s = x + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / samples.length / samples.length;
}

// Equal temperament from A4 = 440 Hz: the frequency of pitch class `pc` (C = 0)
// in octave `octave` (C4 is middle C).
export function noteHz(pc, octave) {
  return 440 * Math.pow(2, (pc - 9) / 12 + (octave - 4));
}

// The strongest of each pitch class over octaves 2-6: which classes sound.
export function pitchClassPower(samples, rate) {
  const power = [];
  for (let pc = 0; pc < 12; ++pc) {
    let best = 0;
    for (let octave = 2; octave <= 6; ++octave) best = Math.max(best, goertzel(samples, rate, noteHz(pc, octave)));
    power.push(best);
  }
  return power;
}
