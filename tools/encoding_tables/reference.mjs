// Decodes (and encodes) test tables with a reference implementation of the Encoding
// Standard, for the session library's encoding tests:
//
//   node reference.mjs polyfill|chromium <requests> <results>
//
// polyfill: the `text-encoding` package under node (decoders and, with its legacy flag,
// encoders); chromium: the browser's TextDecoder, driven through playwright-core (decoding
// only: its TextEncoder speaks UTF-8 alone).
//
// Requests: "MVREF1\n", u32 group count, then groups of
//   u8 kind (0 decode: records are bytes; 1 encode: records are u32 code points),
//   u8 label length, label, u32 record size, u32 record count, the records.
// Results: "MVRES1\n", then per record in order: u8 status (0 text or bytes follow,
// 1 the reference refused: an encoder error, 2 not available), u32 length, the bytes.
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiRequire = createRequire(path.join(here, '../../ui/package.json'));

const [, , mode, requestPath, resultPath] = process.argv;
if (!['polyfill', 'chromium'].includes(mode) || !requestPath || !resultPath) {
  console.error('usage: node reference.mjs polyfill|chromium <requests> <results>');
  process.exit(2);
}

function parseGroups(buf) {
  if (buf.subarray(0, 7).toString('latin1') !== 'MVREF1\n') throw new Error('bad request magic');
  let at = 7;
  const count = buf.readUInt32LE(at);
  at += 4;
  const groups = [];
  for (let g = 0; g < count; ++g) {
    const kind = buf[at++];
    const labelLength = buf[at++];
    const label = buf.subarray(at, at + labelLength).toString('latin1');
    at += labelLength;
    const size = buf.readUInt32LE(at);
    const records = buf.readUInt32LE(at + 4);
    at += 8;
    groups.push({ kind, label, size, records, data: buf.subarray(at, at + size * records) });
    at += size * records;
  }
  return groups;
}

class Results {
  constructor() {
    this.parts = [Buffer.from('MVRES1\n', 'latin1')];
  }
  add(status, bytes) {
    const head = Buffer.alloc(5);
    head[0] = status;
    head.writeUInt32LE(bytes.length, 1);
    this.parts.push(head, bytes);
  }
  write(file) {
    writeFileSync(file, Buffer.concat(this.parts));
  }
}

const groups = parseGroups(readFileSync(requestPath));
const results = new Results();

if (mode === 'polyfill') {
  const { TextDecoder, TextEncoder } = uiRequire('text-encoding');
  for (const g of groups) {
    if (g.kind === 0) {
      const decoder = new TextDecoder(g.label, { ignoreBOM: true });
      for (let r = 0; r < g.records; ++r) {
        const text = decoder.decode(g.data.subarray(r * g.size, (r + 1) * g.size));
        results.add(0, Buffer.from(text, 'utf8'));
      }
    } else {
      const encoder = new TextEncoder(g.label, { NONSTANDARD_allowLegacyEncoding: true });
      for (let r = 0; r < g.records; ++r) {
        const text = String.fromCodePoint(g.data.readUInt32LE(r * g.size));
        try {
          results.add(0, Buffer.from(encoder.encode(text)));
        } catch {
          results.add(1, Buffer.alloc(0));
        }
      }
    }
  }
  results.write(resultPath);
} else {
  const { chromium } = uiRequire('playwright-core');
  const executablePath = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
  const browser = await chromium.launch({ executablePath, headless: true, args: ['--disable-gpu'] });
  try {
    const page = await browser.newPage();
    for (const g of groups) {
      if (g.kind !== 0) {
        for (let r = 0; r < g.records; ++r) results.add(2, Buffer.alloc(0));
        continue;
      }
      // In batches, so that no message between node and the browser grows too large.
      const batch = Math.max(1, Math.floor((4 << 20) / g.size));
      for (let first = 0; first < g.records; first += batch) {
        const count = Math.min(batch, g.records - first);
        const input = g.data.subarray(first * g.size, (first + count) * g.size).toString('base64');
        const output = await page.evaluate(
          ({ label, size, count, input }) => {
            const bytes = Uint8Array.from(atob(input), (c) => c.charCodeAt(0));
            const decoder = new TextDecoder(label, { ignoreBOM: true });
            const encoder = new TextEncoder();
            const parts = [];
            let total = 0;
            for (let r = 0; r < count; ++r) {
              const text = encoder.encode(decoder.decode(bytes.subarray(r * size, (r + 1) * size)));
              const head = new Uint8Array(5);
              new DataView(head.buffer).setUint32(1, text.length, true);
              parts.push(head, text);
              total += 5 + text.length;
            }
            const all = new Uint8Array(total);
            let at = 0;
            for (const p of parts) {
              all.set(p, at);
              at += p.length;
            }
            let binary = '';
            for (let i = 0; i < all.length; i += 0x8000) {
              binary += String.fromCharCode.apply(null, all.subarray(i, i + 0x8000));
            }
            return btoa(binary);
          },
          { label: g.label, size: g.size, count, input },
        );
        results.parts.push(Buffer.from(output, 'base64'));
      }
    }
  } finally {
    await browser.close();
  }
  results.write(resultPath);
}
