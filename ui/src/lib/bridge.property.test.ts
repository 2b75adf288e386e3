// The page sorts the core's frames into the streams' turns from their first bytes, without
// parsing them: whatever the frame, the stream it reads is the one the frame names, and a frame
// that is not a stream event never counts as one.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { streamOf } from './bridge';

const payload = fc.jsonValue();

describe('the stream a frame names', () => {
  it('is read from a stream event whatever its payload, and from nothing else', () => {
    fc.assert(
      fc.property(fc.nat({ max: 2 ** 32 }), fc.nat(), fc.string(), payload, (stream, n, event, value) => {
        // The core writes the stream and its number first (shell/bridge.cpp).
        const text = `{"kind":"event","stream":${stream},"n":${n},"event":${JSON.stringify(event)},"payload":${JSON.stringify(value) ?? 'null'}}`;
        expect(streamOf(text)).toBe(stream);
        // Ordinary events and replies, whatever their payload holds.
        expect(streamOf(JSON.stringify({ kind: 'event', event, payload: value, seq: n }))).toBeNull();
        expect(streamOf(JSON.stringify({ kind: 'reply', id: n, ok: true, value }))).toBeNull();
      }),
    );
  });

  it('never throws and reads a number only where one is', () => {
    fc.assert(
      fc.property(fc.oneof(fc.string(), fc.stringMatching(/^\d{10,30}[,}]?/)), (rest) => {
        const text = `{"kind":"event","stream":${rest}`;
        const id = streamOf(text);
        const digits = /^\d*/.exec(rest)![0];
        expect(id).toBe(digits.length > 0 && digits.length <= 15 ? Number(digits) : null);
      }),
    );
  });
});
