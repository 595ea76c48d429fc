// A mono 16-bit PCM WAV file, laid out as the command line's --output writes it:
// RIFF, a 16-byte fmt chunk, then the data chunk.
export function wavFile(samples, sampleRate) {
  const bytes = new Uint8Array(44 + 2 * samples.length);
  const d = new DataView(bytes.buffer);
  const text = (at, s) => { for (let i = 0; i < s.length; ++i) bytes[at + i] = s.charCodeAt(i); };
  text(0, 'RIFF'); d.setUint32(4, 36 + 2 * samples.length, true); text(8, 'WAVE');
  text(12, 'fmt '); d.setUint32(16, 16, true); d.setUint16(20, 1, true); d.setUint16(22, 1, true);
  d.setUint32(24, sampleRate, true); d.setUint32(28, 2 * sampleRate, true);
  d.setUint16(32, 2, true); d.setUint16(34, 16, true);
  text(36, 'data'); d.setUint32(40, 2 * samples.length, true);
  for (let i = 0; i < samples.length; ++i) d.setInt16(44 + 2 * i, samples[i], true);
  return bytes;
}
