// Streamed chat-completion bodies (server-sent events of the OpenAI format) turned into text
// tokens, whatever the chunking: a line or a multi-byte character cut between chunks is joined
// again. A service that ignored `stream` and answered one JSON body still yields its text.
//
// Bounded: an unfinished line past MAX_SSE_LINE, a reply past MAX_REPLY_CHARS or a raw body
// (kept for the fallback) past MAX_RAW_CHARS stops the parser; what it emitted stays with the
// caller, `limit` says which bound it was, and the caller ends the request.

export const MAX_SSE_LINE = 1024 * 1024;
export const MAX_REPLY_CHARS = 8 * 1024 * 1024;
export const MAX_RAW_CHARS = 8 * 1024 * 1024;

export type ParserLimit = 'line' | 'reply' | 'raw';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A text, or the text parts of a content list joined; empty when there is none. */
export function contentText(content: unknown): string {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  let out = '';
  for (const part of content) {
    if (!isRecord(part)) continue;
    if (typeof part.text === 'string') out += part.text;
    else if (part.type === 'text' && typeof part.content === 'string') out += part.content;
  }
  return out;
}

/**
 * The reply text of one event or body: per choice its delta's content, its message's content,
 * then its own `text` (the first non-empty one wins); then the reply's `output_text`, then its
 * `content`.
 */
export function extractReplyText(reply: unknown): string {
  if (!isRecord(reply)) return '';
  if (Array.isArray(reply.choices)) {
    for (const choice of reply.choices) {
      if (!isRecord(choice)) continue;
      const fromDelta = isRecord(choice.delta) ? contentText(choice.delta.content) : '';
      if (fromDelta) return fromDelta;
      const fromMessage = isRecord(choice.message) ? contentText(choice.message.content) : '';
      if (fromMessage) return fromMessage;
      if (typeof choice.text === 'string' && choice.text) return choice.text;
    }
  }
  const output = contentText(reply.output_text);
  if (output) return output;
  return contentText(reply.content);
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/**
 * Splits text into lines at "\n" across pushes, keeping the unfinished end, which must stay
 * within `maxLine` characters. Shared by the three stream formats.
 */
export class LineSplitter {
  private rest = '';
  constructor(private readonly maxLine: number = MAX_SSE_LINE) {}

  /** The complete lines in `text` (with what came before); null once the unfinished line is too long. */
  push(text: string): string[] | null {
    const joined = this.rest + text;
    const lines = joined.split('\n');
    this.rest = lines.pop() ?? '';
    if (this.rest.length > this.maxLine) {
      this.rest = '';
      return null;
    }
    return lines;
  }

  /** What is left after the last line break (and forgets it). */
  end(): string {
    const rest = this.rest;
    this.rest = '';
    return rest;
  }

  get pending(): number {
    return this.rest.length;
  }
}

export class ChatStreamParser {
  private readonly decoder = new TextDecoder('utf-8');
  private readonly lines = new LineSplitter();
  private raw = '';
  private emitted = false;
  private total = 0;
  private stopped: ParserLimit | null = null;

  constructor(private readonly onToken: (text: string) => void) {}

  /** Which bound stopped the parser, if one did. */
  get limit(): ParserLimit | null {
    return this.stopped;
  }

  /** Characters held back (the unfinished line and the raw body); within the bounds. */
  get buffered(): { line: number; raw: number } {
    return { line: this.lines.pending, raw: this.raw.length };
  }

  push(bytes: Uint8Array): void {
    if (this.stopped) return;
    this.consume(this.decoder.decode(bytes, { stream: true }));
  }

  consume(text: string): void {
    if (this.stopped || !text) return;
    if (!this.emitted) {
      this.raw += text;
      if (this.raw.length > MAX_RAW_CHARS) return this.stop('raw');
    }
    const lines = this.lines.push(text);
    if (lines === null) return this.stop('line');
    for (const line of lines) {
      this.handleLine(line.trim());
      if (this.stopped) return;
    }
  }

  /** Ends the stream; whether anything was emitted. */
  finish(): boolean {
    if (!this.stopped) {
      this.consume(this.decoder.decode());
      const last = this.lines.end().trim();
      if (!this.stopped && last.startsWith('data:')) this.handleLine(last);
      if (!this.stopped && !this.emitted) this.fallback();
    }
    return this.emitted;
  }

  private handleLine(line: string): void {
    if (!line.startsWith('data:')) return;
    const payload = line.slice(5).trimStart();
    if (!payload || payload === '[DONE]') return;
    const text = extractReplyText(parseJson(payload));
    if (text) this.emit(text);
  }

  // A whole body that was not a stream of events: its "data:" lines, else one JSON reply.
  private fallback(): void {
    const raw = this.raw;
    this.raw = '';
    let text = '';
    for (const line of raw.split(/\r?\n/)) {
      const trimmed = line.trim();
      if (!trimmed.startsWith('data:')) continue;
      const payload = trimmed.slice(5).trimStart();
      if (payload && payload !== '[DONE]') text += extractReplyText(parseJson(payload));
    }
    if (!text) text = extractReplyText(parseJson(raw.trim()));
    if (text) this.emit(text.slice(0, MAX_REPLY_CHARS));
  }

  private emit(text: string): void {
    this.emitted = true;
    this.raw = '';
    const room = MAX_REPLY_CHARS - this.total;
    const piece = text.length > room ? text.slice(0, room) : text;
    this.total += piece.length;
    if (piece) this.onToken(piece);
    if (text.length > room) this.stop('reply');
  }

  private stop(limit: ParserLimit): void {
    this.stopped = limit;
    this.raw = '';
    this.lines.end();
  }
}
