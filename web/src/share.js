// The song text in a link: deflated (raw DEFLATE through the browser's own
// CompressionStream), then base64url, so that it fits the URL's fragment.
async function through(stream, bytes) {
  const out = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(out).arrayBuffer());
}

export async function packText(text) {
  const packed = await through(new CompressionStream('deflate-raw'), new TextEncoder().encode(text));
  let bin = '';
  for (const b of packed) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export async function unpackText(packed) {
  const bin = atob(packed.replace(/-/g, '+').replace(/_/g, '/'));
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
  return new TextDecoder().decode(await through(new DecompressionStream('deflate-raw'), bytes));
}
