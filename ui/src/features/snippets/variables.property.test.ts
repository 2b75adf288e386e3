// The snippet variable parser against generated snippets: any text is read without fault,
// and a snippet made of text and placeholders gives back its parameters and fills to the
// text with the values in place.
import { fc, test } from '@fast-check/vitest';
import { describe, expect } from 'vitest';
import { applyHostPlaceholders, BUILT_INS, detectParams, fillSnippet, hostPlaceholders } from './variables';

const NOW = new Date(2024, 0, 2, 3, 4, 5);

/** Snippet text around the placeholders: no markers in it. */
const literal = fc.string({ unit: 'grapheme', maxLength: 8 }).filter((s) => !/[{}[\]]/.test(s));
const name = fc
  .string({ unit: 'grapheme', minLength: 1, maxLength: 8 })
  .filter((s) => s === s.trim() && s !== '' && !/[{}[\]:$]/.test(s) && !BUILT_INS.includes(s.toLowerCase()));
const pad = fc.constantFrom('', ' ', '  ');

const placeholder = fc.record({
  name,
  form: fc.constantFrom('brace', 'bracket'),
  // No "}" (it would end the placeholder) and no "{[" (it would open a bracket placeholder inside
  // the default, and the text would read two ways).
  defaultValue: fc.option(fc.string({ maxLength: 6 }).filter((s) => !s.includes('}') && !s.includes('{[')), { nil: undefined }),
  before: pad,
  after: pad,
});
type Placeholder = typeof placeholder extends fc.Arbitrary<infer T> ? T : never;

function token(p: Placeholder): string {
  const inner = `${p.before}${p.name}${p.after}`;
  if (p.form === 'bracket') return `{[${inner}]}`;
  return p.defaultValue === undefined ? `{{${inner}}}` : `{{${inner}:${p.defaultValue}}}`;
}

const snippet = fc.array(fc.tuple(literal, placeholder), { maxLength: 6 }).chain((parts) =>
  fc.tuple(fc.constant(parts), literal, fc.dictionary(name, fc.string({ minLength: 1, maxLength: 6 }).filter((s) => !/[{}]/.test(s)))),
);

describe('snippet variables', () => {
  test.prop([fc.string({ maxLength: 200 }), fc.array(fc.anything(), { maxLength: 3 })], { numRuns: 500 })(
    'reads any text and stored list into distinct named parameters',
    (content, params) => {
      const found = detectParams(content, params);
      if (params.some((p) => p && typeof p === 'object' && (p as { name?: unknown }).name)) return;
      const names = found.map((p) => p.name);
      expect(new Set(names).size).toBe(names.length);
      for (const p of found) {
        expect(p.name).not.toBe('');
        expect(BUILT_INS).not.toContain(p.name.toLowerCase());
      }
      expect(() => fillSnippet(content, Object.fromEntries(names.map((n) => [n, 'v'])), NOW)).not.toThrow();
    },
  );

  test.prop([snippet])('gives back the parameters of a snippet and fills every placeholder', ([parts, tail, given]) => {
    const content = parts.map(([text, p]) => text + token(p)).join('') + tail;
    const expected: Array<{ name: string; defaultValue: string }> = [];
    for (const form of ['brace', 'bracket']) {
      for (const [, p] of parts) {
        if (p.form !== form || expected.some((e) => e.name === p.name)) continue;
        expected.push({ name: p.name, defaultValue: form === 'brace' ? (p.defaultValue ?? '') : '' });
      }
    }
    expect(detectParams(content)).toEqual(expected);

    const values = Object.fromEntries(parts.map(([, p]) => [p.name, Object.hasOwn(given, p.name) ? given[p.name] : `<${p.name}>`]));
    const filled = parts.map(([text, p]) => text + values[p.name]).join('') + tail;
    expect(fillSnippet(content, values, NOW)).toBe(filled);
  });

  // Names of Object's own members among them: a value table must not answer for them.
  const hostToken = fc.oneof(
    fc.string({ maxLength: 8 }).filter((s) => !s.includes(']')),
    fc.constantFrom('constructor', 'toString', '__proto__', 'hasOwnProperty:x'),
  );
  test.prop([fc.array(fc.tuple(literal, hostToken), { maxLength: 6 }), literal, fc.boolean()])(
    'asks once per host placeholder and fills each token with its value',
    (parts, tail, keep) => {
      const command = parts.map(([text, t]) => `${text}{[$${t}]}`).join('') + tail;
      const distinct = [...new Set(parts.map(([, t]) => t))];
      expect(hostPlaceholders(command)).toEqual(
        distinct.map((t) => ({ text: t, defaultValue: t.includes(':') ? t.slice(t.indexOf(':') + 1) : '' })),
      );
      // Every other placeholder gets a value; the rest stay as they were when asked to.
      const values = Object.fromEntries(distinct.filter((_, i) => i % 2 === 0).map((t) => [t, `=${t}=`]));
      const expected = parts.map(([text, t]) => text + (Object.hasOwn(values, t) ? values[t] : keep ? `{[$${t}]}` : '')).join('') + tail;
      expect(applyHostPlaceholders(command, values, keep)).toBe(expected);
    },
  );
});
