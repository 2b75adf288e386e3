import { fc, test } from '@fast-check/vitest';
import { expect } from 'vitest';
import { ChatStreamParser, MAX_RAW_CHARS, MAX_SSE_LINE } from './streamParser';

const enc = new TextEncoder();

function tokensOf(bytes: Uint8Array, cuts: number[]): string[] {
  const tokens: string[] = [];
  const parser = new ChatStreamParser((t) => tokens.push(t));
  let at = 0;
  for (const cut of [...cuts.filter((c) => c <= bytes.length).sort((a, b) => a - b), bytes.length]) {
    parser.push(bytes.subarray(at, cut));
    at = cut;
  }
  parser.finish();
  return tokens;
}

const streamBytes = fc
  .array(fc.record({ text: fc.string({ unit: 'grapheme', minLength: 1, maxLength: 8 }), crlf: fc.boolean() }), { minLength: 1, maxLength: 12 })
  .map((events) => {
    const body = events
      .map(({ text, crlf }) => `data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}${crlf ? '\r\n\r\n' : '\n\n'}`)
      .join('');
    return { bytes: enc.encode(body + 'data: [DONE]\n'), joined: events.map((e) => e.text).join('') };
  });

test.prop([streamBytes, fc.array(fc.nat(), { maxLength: 20 })])('any chunking gives the unsplit stream\u2019s tokens', ({ bytes, joined }, cuts) => {
  const whole = tokensOf(bytes, []);
  expect(whole.join('')).toBe(joined);
  expect(tokensOf(bytes, cuts)).toEqual(whole);
});

test.prop([fc.uint8Array({ maxLength: 4096 }), fc.array(fc.nat({ max: 4096 }), { maxLength: 8 })])(
  'arbitrary bytes never throw and stay within the bounds',
  (bytes, cuts) => {
    const parser = new ChatStreamParser(() => {});
    let at = 0;
    for (const cut of [...cuts.filter((c) => c <= bytes.length).sort((a, b) => a - b), bytes.length]) {
      parser.push(bytes.subarray(at, cut));
      at = cut;
      expect(parser.buffered.line).toBeLessThanOrEqual(MAX_SSE_LINE);
      expect(parser.buffered.raw).toBeLessThanOrEqual(MAX_RAW_CHARS);
    }
    expect(typeof parser.finish()).toBe('boolean');
  },
);
