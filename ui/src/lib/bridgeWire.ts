// How the core's texts look on the way to the page, shared by the page's bridge and the worker
// that owns the serve back-end's socket. Every message of the core is one JSON text; an event
// of an event stream (a terminal's output) names its stream first, so the page can queue it by
// its stream without decoding it. The worker decodes such events itself, off the page's main
// thread, and hands them on as objects; everything else reaches the page as its text.

// How the core's frame text starts: an event of an event stream names its stream first.
const STREAM_PREFIX = '{"kind":"event","stream":';

/** The stream of a frame text of an event stream, else null. */
export function streamOf(text: string): number | null {
  if (!text.startsWith(STREAM_PREFIX)) return null;
  let id = 0;
  let at = STREAM_PREFIX.length;
  for (; at < text.length; at++) {
    const c = text.charCodeAt(at);
    if (c < 48 || c > 57) break;
    id = id * 10 + (c - 48);
  }
  // Stream numbers are small counters: more digits than a double holds exactly is no stream.
  const digits = at - STREAM_PREFIX.length;
  return digits > 0 && digits <= 15 ? id : null;
}

/** An event of an event stream, decoded from its text. */
export interface StreamEvent {
  kind: 'event';
  stream: number;
  n: number;
  event: string;
  payload: unknown;
  seq?: number;
}

/** What reaches the page's inbox: a text of the core, or a stream event decoded already. */
export type CoreMessage = string | StreamEvent;

/**
 * The text of a stream event decoded, when it is one and decodes as one (the same stream as
 * its text names, a number `n`, an event name); anything else stays a text, for the page to
 * read (and to drop, if it is not JSON) as it reads every other text.
 */
export function decodeStreamEvent(text: string): CoreMessage {
  const stream = streamOf(text);
  if (stream === null) return text;
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    return text;
  }
  const m = message as Partial<StreamEvent> | null;
  if (!m || typeof m !== 'object' || m.kind !== 'event' || m.stream !== stream || typeof m.n !== 'number' || typeof m.event !== 'string') return text;
  return m as StreamEvent;
}

/** The stream a message of the inbox belongs to, else null. */
export function streamOfMessage(message: CoreMessage): number | null {
  return typeof message === 'string' ? streamOf(message) : message.stream;
}
