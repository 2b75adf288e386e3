// The sample reader against what a host may print: any text, and real samples damaged, cut
// anywhere or with sections repeated. Nothing may throw past the reader's guard, every list
// stays within its cap, and no figure of the record or the view is NaN or infinite.
import { fc, test } from '@fast-check/vitest';
import { describe, expect } from 'vitest';
import { MAX_ADDRESSES, MAX_CORES, MAX_DISKS, MAX_FREQUENCIES, MAX_GPUS, MAX_INTERFACES, MONITOR_MARKER, buildMonitorView, parseMonitorOutput } from './monitorParser';

const D = MONITOR_MARKER;
const REAL = [
  `${D}\ncpu  738493 0 106201 594304 11984 0 2454 535 0 0\ncpu0 51818 0 6530 37580 405 0 568 30 0 0\ncpu1 47984 0 6957 40525 1003 0 420 39 0 0\n` +
    `${D}\nMemTotal:       24678068 kB\nMemFree:          221292 kB\nMemAvailable:    7504024 kB\nBuffers:           23584 kB\nCached:          7291856 kB\nSwapTotal:             0 kB\nSwapFree:              0 kB\n` +
    `${D}\n/dev/vda       270553174016 54058790912 48686489600      53% /\n` +
    `${D}\n    lo:    3267      29    0    0    0     0          0         0     3267      29    0    0    0     0       0          0\n  eth0: 802748913   28587    0    0    0     0          0         0  4076628   23722    0    0    0     0       0          0\n` +
    `${D}\nCORES|logical=2|physical=2\n${D}\neth0|192.0.2.2/24\n${D}\n0\n${D}\n0\n${D}\n\n${D}\n14.86 10.89 6.41\n` +
    `${D}\nvm|969.61|7.3.0|192.0.2.2|Linux vm 7.3.0 x86_64 GNU/Linux|192.0.2.1\n${D}\nEOF\n`,
  `${D}\ncpu 1 2 3 4 5 6 7 8\n${D}\nMemTotal: 0 kB\n${D}\nnone 0 0 0 0% none\n${D}\nlo: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n${D}\nCORES|logical=0|physical=0\n${D}\n${D}\n2400000\n0\n${D}\n0\n` +
    `${D}\nBASIC|0|VGA compatible controller: Cirrus Logic\n0, Tesla T4, [N/A], 10, 20, 30, 40, 70.5\n${D}\n0 0 0\n${D}\nhost||||\n${D}\nEOF\n`,
];

/** Every number reachable from `value` (records, lists, nested objects). */
function numbers(value: unknown, out: number[] = []): number[] {
  if (typeof value === 'number') out.push(value);
  else if (Array.isArray(value)) for (const v of value) numbers(v, out);
  else if (value && typeof value === 'object') for (const v of Object.values(value)) numbers(v, out);
  return out;
}

function checkBounded(text: string, previousText?: string) {
  const r = parseMonitorOutput(text);
  expect(r.parseErrors).toEqual([]);
  expect(r.cpuCoresRaw.length).toBeLessThanOrEqual(MAX_CORES);
  expect(r.disks.length).toBeLessThanOrEqual(MAX_DISKS);
  expect(r.network.length).toBeLessThanOrEqual(MAX_INTERFACES);
  expect(Object.keys(r.networkIpMap).length).toBeLessThanOrEqual(MAX_ADDRESSES);
  expect(r.cpuFrequencies.length).toBeLessThanOrEqual(MAX_FREQUENCIES);
  expect(r.gpus.length).toBeLessThanOrEqual(MAX_GPUS);
  const previous = previousText === undefined ? undefined : parseMonitorOutput(previousText);
  const v = buildMonitorView(r, previous, 4);
  expect(v.cpu.cores.length).toBeLessThanOrEqual(MAX_CORES);
  for (const n of [...numbers(r), ...numbers(v)]) expect(Number.isFinite(n)).toBe(true);
  for (const c of v.cpu.cores) expect(c.usage).toBeGreaterThanOrEqual(0);
  for (const c of v.cpu.cores) expect(c.usage).toBeLessThanOrEqual(100);
}

// Text that looks like a sample's pieces, so that the sections are reached.
const piece = fc.oneof(
  fc.constant(`\n${D}\n`),
  fc.constantFrom('cpu', 'cpu7', 'CORES|logical=', '|physical=', 'BASIC|', 'MemTotal:', ' kB', '%', ':', '|', ',', '/', '@', 'EOF', '\n', ' ', '\t', '\r\n'),
  fc.stringMatching(/^[+-]?\d{1,400}(\.\d{0,3})?(e[+-]?\d{1,4})?$/),
  fc.string({ maxLength: 12 }),
  fc.constantFrom('__proto__', 'constructor', 'toString', 'NaN', 'Infinity', '1e999', '-0', '9007199254740993'),
);

describe('parseMonitorOutput on what a host may print', () => {
  test.prop([fc.string({ maxLength: 2000 })])('any text', (text) => checkBounded(text));

  test.prop([fc.array(piece, { maxLength: 300 }).map((p) => p.join('')), fc.array(piece, { maxLength: 300 }).map((p) => p.join(''))])(
    'sample-like pieces in any order, against each other',
    (a, b) => checkBounded(a, b),
  );

  test.prop([fc.constantFrom(...REAL), fc.nat(), fc.nat()])('a real sample cut anywhere', (text, from, to) => {
    const a = from % (text.length + 1);
    const b = to % (text.length + 1);
    checkBounded(text.slice(Math.min(a, b), Math.max(a, b)), text);
    checkBounded(text, text.slice(0, a));
  });

  test.prop([fc.constantFrom(...REAL), fc.array(fc.tuple(fc.nat(), fc.nat({ max: 40 }), piece), { minLength: 1, maxLength: 20 })])(
    'a real sample with pieces replaced',
    (text, edits) => {
      let damaged = text;
      for (const [at, length, insert] of edits) {
        const i = at % (damaged.length + 1);
        damaged = damaged.slice(0, i) + insert + damaged.slice(i + length);
      }
      checkBounded(damaged, text);
    },
  );

  test.prop([fc.constantFrom(...REAL), fc.integer({ min: 2, max: 400 })])('a section repeated many times', (text, times) => {
    const sections = text.split(D);
    const k = times % sections.length;
    sections.splice(k, 0, ...Array.from({ length: times }, () => sections[k]));
    checkBounded(sections.join(D));
  });
});
