import { describe, expect, it } from 'vitest';
import { ChatStreamParser, MAX_REPLY_CHARS, MAX_SSE_LINE, extractReplyText } from './streamParser';

const enc = new TextEncoder();

function delta(text: string): string {
  return `data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\n`;
}

/** The tokens of `body` fed in pieces cut at the given byte offsets, and what finish says. */
function parse(body: string | Uint8Array, cuts: number[] = []): { tokens: string[]; emitted: boolean; parser: ChatStreamParser } {
  const bytes = typeof body === 'string' ? enc.encode(body) : body;
  const tokens: string[] = [];
  const parser = new ChatStreamParser((t) => tokens.push(t));
  let at = 0;
  for (const cut of [...cuts, bytes.length]) {
    parser.push(bytes.subarray(at, cut));
    at = cut;
  }
  return { tokens, emitted: parser.finish(), parser };
}

describe('ChatStreamParser', () => {
  const stream = delta('你好') + delta(', world') + 'data: [DONE]\n\n';
  const firstData = stream.indexOf('data:') + 3;
  const insideChar = enc.encode(stream.slice(0, stream.indexOf('你'))).length + 1;

  it.each<[string, string | Uint8Array, number[], string[]]>([
    ['unsplit', stream, [], ['你好', ', world']],
    ['split inside "data:"', stream, [firstData], ['你好', ', world']],
    ['split inside a multi-byte character', stream, [insideChar, insideChar + 1], ['你好', ', world']],
    ['CR LF lines split between CR and LF', stream.replace(/\n/g, '\r\n'), [stream.indexOf('\n')], ['你好', ', world']],
    ['no final newline', delta('a') + 'data: ' + JSON.stringify({ choices: [{ delta: { content: 'b' } }] }), [], ['a', 'b']],
    ['"data:" without a space, comments and unknown lines', 'data:{"choices":[{"delta":{"content":"x"}}]}\n: ping\nevent: y\ndata: not json\n', [], ['x']],
    ['a service that ignored stream', JSON.stringify({ choices: [{ message: { content: 'whole' } }] }), [5], ['whole']],
    ['a one-body reply of data lines without blank lines', 'data: {"choices":[{"text":"p"}]}\r\ndata: {"output_text":"q"}', [], ['p', 'q']],
  ])('%s', (_name, body, cuts, expected) => {
    const { tokens, emitted } = parse(body, cuts);
    expect(tokens).toEqual(expected);
    expect(emitted).toBe(true);
  });

  it.each([
    ['only [DONE]', 'data: [DONE]\n\n'],
    ['an empty body', ''],
    ['empty deltas', delta('') + 'data: {"choices":[]}\n'],
  ])('%s emits nothing', (_name, body) => {
    expect(parse(body).emitted).toBe(false);
  });

  it('an unfinished line past 1 MiB stops the parser, keeping what was emitted', () => {
    const tokens: string[] = [];
    const parser = new ChatStreamParser((t) => tokens.push(t));
    parser.push(enc.encode(delta('kept')));
    parser.push(enc.encode('data: "' + 'x'.repeat(MAX_SSE_LINE)));
    expect(parser.limit).toBe('line');
    parser.push(enc.encode(delta('late')));
    expect(tokens).toEqual(['kept']);
    expect(parser.buffered).toEqual({ line: 0, raw: 0 });
  });

  it('a reply past 8 MiB is cut at the bound', () => {
    const tokens: string[] = [];
    const parser = new ChatStreamParser((t) => tokens.push(t));
    const big = 'y'.repeat(1024 * 1024);
    for (let i = 0; i < 9; i++) parser.push(enc.encode(delta(big)));
    expect(parser.limit).toBe('reply');
    expect(tokens.join('').length).toBe(MAX_REPLY_CHARS);
  });
});

describe('extractReplyText', () => {
  it.each<[string, unknown, string]>([
    ['delta before message', { choices: [{ delta: { content: 'd' }, message: { content: 'm' } }] }, 'd'],
    ['a later choice when the first is empty', { choices: [{ delta: { content: '' } }, { text: 't' }] }, 't'],
    ['content parts', { choices: [{ message: { content: [{ text: 'a' }, { type: 'image' }, { type: 'text', content: 'b' }] } }] }, 'ab'],
    ['output_text', { output_text: 'o' }, 'o'],
    ['top-level content', { content: [{ type: 'text', text: 'c' }] }, 'c'],
    ['nothing', { choices: 'no' }, ''],
    ['not an object', 'text', ''],
  ])('%s', (_name, reply, expected) => {
    expect(extractReplyText(reply)).toBe(expected);
  });
});
