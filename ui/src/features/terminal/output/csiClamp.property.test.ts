// The widget with the count bounds in front of it, fed what a hostile server or file sends:
// every write returns at once, and the buffer never holds more than its rows and scrollback.
import { Terminal } from '@xterm/xterm';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { CLAMPED, countBound, installCsiClamp, screenSize } from './csiClamp';

const COLS = 80;
const ROWS = 24;
const SCROLLBACK = 500;
// A write of one hostile line takes microseconds once bounded; unbounded, minutes.
const WRITE_LIMIT_MS = 2000;

function widget(clamped = true): Terminal {
  const term = new Terminal({ cols: COLS, rows: ROWS, scrollback: SCROLLBACK, allowProposedApi: true });
  if (clamped) installCsiClamp(term);
  return term;
}

function write(term: Terminal, data: string): Promise<number> {
  const t0 = performance.now();
  return new Promise((done) => term.write(data, () => done(performance.now() - t0)));
}

function screenText(term: Terminal): string {
  const b = term.buffer.active;
  const lines: string[] = [];
  for (let y = 0; y < b.length; y++) lines.push(b.getLine(y)?.translateToString(true) ?? '');
  return lines.join('\n');
}

describe('count bounds in front of the terminal widget', () => {
  const huge = [2147483647, 999999999, 65536];
  it.each(CLAMPED.flatMap((c) => huge.map((n) => [`${c.intermediates ?? ''}${c.final}`, n] as const)))(
    'CSI %s with a count of %d returns at once',
    async (seq, n) => {
      const term = widget();
      const elapsed = await write(term, `AB\r\n\x1b[${n}${seq}after`);
      expect(elapsed).toBeLessThan(WRITE_LIMIT_MS);
      expect(term.buffer.active.length).toBeLessThanOrEqual(ROWS + SCROLLBACK);
      term.dispose();
    },
  );

  it('bounds a count, and changes nothing below the bound', async () => {
    // A repeat fills the screen and no more; a count within the screen repeats exactly.
    const term = widget();
    await write(term, 'A\x1b[2147483647b');
    const filled = screenText(term).replace(/\n/g, '');
    expect(filled.length).toBe(countBound('cells', COLS, ROWS) + 1);
    expect(filled).toMatch(/^A+$/);
    term.reset();
    await write(term, 'x\x1b[5b|\x1b[3D\x1b[2P');
    expect(screenText(term).split('\n')[0]).toBe('xxxx|');
    term.dispose();
  });

  it('keeps a recording’s own screen size sane', () => {
    expect([screenSize(120, 80), screenSize(1e9, 80), screenSize(0, 80), screenSize('7', 24), screenSize(NaN, 24)]).toEqual([120, 1000, 80, 24, 24]);
  });

  it('any mix of sequences and text: writes return in time, the buffer stays bounded', async () => {
    const csi = fc
      .tuple(
        fc.constantFrom(...CLAMPED.map((c) => `${c.intermediates ?? ''}${c.final}`), 'H', 'J', 'K', 'r', 'm', 'd', 'G', '?1049h', '?1049l'),
        fc.array(fc.oneof(fc.constant(2147483647), fc.integer({ min: 0, max: 100_000_000 }), fc.integer({ min: 0, max: 300 })), { maxLength: 3 }),
      )
      .map(([seq, params]) => (seq.startsWith('?') ? `\x1b[${seq}` : `\x1b[${params.join(';')}${seq}`));
    const piece = fc.oneof(csi, fc.string({ maxLength: 12 }), fc.constantFrom('\r\n', '\n', '\x1b7', '\x1b8', '\x1bc', '中文😀'));
    await fc.assert(
      fc.asyncProperty(fc.array(piece, { minLength: 1, maxLength: 40 }), async (pieces) => {
        const term = widget();
        const elapsed = await write(term, pieces.join(''));
        const length = term.buffer.active.length;
        term.dispose();
        expect(elapsed).toBeLessThan(WRITE_LIMIT_MS);
        expect(length).toBeLessThanOrEqual(ROWS + SCROLLBACK);
      }),
      { numRuns: 150 },
    );
  });
});
