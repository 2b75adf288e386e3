import { afterEach, describe, expect, it, vi } from 'vitest';
import { BridgeClient, Channel, FLOW_HELLO, MessageInbox, streamOf, bridgeSocketUrl, webSocketTransport, webkitTransport, type EventCallback, type SocketWorker, type Transport, type TransportHandlers } from './bridge';
import { serveBridgeSocket, type FromSocketWorker, type SocketLike, type WorkerScope } from './bridgeSocketWorker';
import { decodeStreamEvent, type CoreMessage } from './bridgeWire';

class FakeTransport implements Transport {
  handlers!: TransportHandlers;
  sent: unknown[] = [];
  start(handlers: TransportHandlers) {
    this.handlers = handlers;
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  open() {
    this.handlers.onOpen();
  }
  deliver(message: unknown): boolean {
    return this.handlers.onMessage(JSON.stringify(message));
  }
}

function setup() {
  const transport = new FakeTransport();
  let id = 1;
  const client = new BridgeClient(transport, () => id++);
  return { transport, client };
}

describe('bridge framing and queueing', () => {
  it('queues calls until the transport opens, then sends them in order', () => {
    const { transport, client } = setup();
    void client.invoke('greet', { name: 'a' });
    void client.emit('calvex:goto-tab', { tab: 'HOSTS' });
    void client.invoke('show_main_window');
    expect(transport.sent).toEqual([]);
    transport.open();
    expect(transport.sent).toEqual([
      { kind: 'invoke', id: 1, cmd: 'greet', args: { name: 'a' } },
      { kind: 'emit', event: 'calvex:goto-tab', payload: { tab: 'HOSTS' } },
      { kind: 'invoke', id: 2, cmd: 'show_main_window', args: {} },
    ]);
    void client.emit('no-payload');
    expect(transport.sent.at(-1)).toEqual({ kind: 'emit', event: 'no-payload', payload: null });
  });

  it('settles each call by its reply id, with the value or the error as sent', async () => {
    const { transport, client } = setup();
    transport.open();
    const first = client.invoke('greet', { name: 'x' });
    const second = client.invoke('read_text_file', { path: '/nope' });
    transport.deliver({ kind: 'reply', id: 2, ok: false, error: '读取文件失败: /nope' });
    transport.deliver({ kind: 'reply', id: 1, ok: true, value: 'Hello, x!' });
    await expect(first).resolves.toBe('Hello, x!');
    await expect(second).rejects.toBe('读取文件失败: /nope');
    // an error record comes back as the object itself
    const third = client.invoke('x');
    transport.deliver({ kind: 'reply', id: 3, ok: false, error: { code: 'E', message: 'm' } });
    await expect(third).rejects.toEqual({ code: 'E', message: 'm' });
  });

  it('reports a reply nobody waits for as not taken, and drops junk', () => {
    const { transport, client } = setup();
    transport.open();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(transport.deliver({ kind: 'reply', id: 99, ok: true, value: 1 })).toBe(false);
    expect(transport.handlers.onMessage('not json')).toBe(true);
    expect(transport.deliver({ kind: 'unknown' })).toBe(true);
    void client;
  });

  it('delivers events to their listeners until unlistened; a failing listener spares the others', () => {
    const { transport, client } = setup();
    transport.open();
    const seen: unknown[] = [];
    vi.spyOn(console, 'error').mockImplementation(() => {});
    client.listen('session-data', () => {
      throw new Error('listener bug');
    });
    const stop = client.listen('session-data', (event) => seen.push(event.payload));
    client.listen('other', (event) => seen.push(['other', event.payload]));
    transport.deliver({ kind: 'event', event: 'session-data', payload: { id: 's1', data: 'ls\r\n' } });
    stop();
    transport.deliver({ kind: 'event', event: 'session-data', payload: { id: 's1', data: 'late' } });
    transport.deliver({ kind: 'event', event: 'other', payload: 3 });
    expect(seen).toEqual([{ id: 's1', data: 'ls\r\n' }, ['other', 3]]);
  });

  it('asks for kept events with the first listener of a name and takes each number once', () => {
    const { transport, client } = setup();
    const seen: unknown[] = [];
    client.listen('db-init-progress', (event) => seen.push(event.payload));
    client.listen('db-init-progress', () => {});
    transport.open();
    expect(transport.sent).toEqual([{ kind: 'listen', event: 'db-init-progress' }]);
    // The same start-up step may arrive live and again in the replay: it counts once.
    transport.deliver({ kind: 'event', event: 'db-init-progress', payload: 10, seq: 2 });
    transport.deliver({ kind: 'event', event: 'db-init-progress', payload: 0, seq: 1 });
    transport.deliver({ kind: 'event', event: 'db-init-progress', payload: 10, seq: 2 });
    transport.deliver({ kind: 'event', event: 'db-init-progress', payload: 15, seq: 3 });
    // Ordinary events carry no number and are never dropped.
    transport.deliver({ kind: 'event', event: 'db-init-progress', payload: 'plain' });
    transport.deliver({ kind: 'event', event: 'db-init-progress', payload: 'plain' });
    expect(seen).toEqual([10, 15, 'plain', 'plain']);
  });

  it('puts the access token in the bridge socket URL only', () => {
    expect(bridgeSocketUrl({ protocol: 'http:', host: '127.0.0.1:9', search: '?token=ab%2Bc&x=1' })).toBe(
      'ws://127.0.0.1:9/__bridge?token=ab%2Bc',
    );
    expect(bridgeSocketUrl({ protocol: 'http:', host: 'localhost:9', search: '' })).toBe('ws://localhost:9/__bridge?token=');
  });

  // The token is read once, then leaves the address bar and the history entry; a reload of
  // the tab (an address without it) still finds it, and a new link's token replaces it.
  it('takes the token out of the address and keeps it for reloads of the tab', async () => {
    const token = 'ab'.repeat(32);
    const fresh = async () => {
      vi.resetModules();
      return import('./bridge');
    };
    window.sessionStorage.clear();
    window.history.replaceState({ tab: 1 }, '', `/app?x=1&token=${token}#h`);
    const first = await fresh();
    expect(first.serveToken()).toBe(token);
    expect(window.location.pathname + window.location.search + window.location.hash).toBe('/app?x=1#h');
    expect(window.history.state).toEqual({ tab: 1 });
    expect(first.bridgeSocketUrl()).toBe(`ws://${window.location.host}/__bridge?token=${token}`);
    expect(first.serveToken()).toBe(token);

    const reloaded = await fresh();
    expect(reloaded.serveToken()).toBe(token);

    window.history.replaceState(null, '', '/?token=cd');
    const relaunched = await fresh();
    expect(relaunched.serveToken()).toBe('cd');
    expect(window.location.search).toBe('');
    expect(window.sessionStorage.getItem(relaunched.SERVE_TOKEN_KEY)).toBe('cd');
    window.sessionStorage.clear();
    window.history.replaceState(null, '', '/');
  });

  it('passes channels as "__CHANNEL__:<n>" and routes channel messages to them', () => {
    const { transport, client } = setup();
    transport.open();
    const received: unknown[] = [];
    const first = new Channel<string>((m) => received.push(['first', m]), client);
    const second = new Channel<string>(undefined, client);
    second.onmessage = (m) => received.push(['second', m]);
    void client.invoke('ai_chat_stream', { onEvent: first, nested: { other: second } });
    expect(transport.sent[0]).toMatchObject({
      args: { onEvent: `__CHANNEL__:${first.id}`, nested: { other: `__CHANNEL__:${second.id}` } },
    });
    expect(first.id).not.toBe(second.id);
    transport.deliver({ kind: 'channel', channel: second.id, message: 'b' });
    transport.deliver({ kind: 'channel', channel: first.id, message: 'a' });
    first.close();
    transport.deliver({ kind: 'channel', channel: first.id, message: 'after close' });
    expect(received).toEqual([
      ['second', 'b'],
      ['first', 'a'],
    ]);
    // A byte buffer arrives as the bytes it was, whatever they are.
    const bytes: Uint8Array[] = [];
    const binary = new Channel<Uint8Array>((m) => bytes.push(m), client);
    transport.deliver({ kind: 'channel', channel: binary.id, bytes: Buffer.from([0, 0xe4, 0xb8, 0xff, 10]).toString('base64') });
    transport.deliver({ kind: 'channel', channel: binary.id, bytes: '' });
    expect(bytes.map((b) => [...b])).toEqual([[0, 0xe4, 0xb8, 0xff, 10], []]);
  });

  it('on a dropped connection rejects what waits and every later call, without reconnecting', async () => {
    const { transport, client } = setup();
    const queued = client.invoke('queued_before_open');
    transport.open();
    const waiting = client.invoke('waiting');
    transport.handlers.onClose('The connection to the Marvolt core was closed (code 1006)');
    await expect(queued).rejects.toThrow('The connection to the Marvolt core was closed (code 1006)');
    await expect(waiting).rejects.toThrow('closed (code 1006)');
    await expect(client.invoke('later')).rejects.toThrow('closed (code 1006)');
    await expect(client.emit('later')).rejects.toThrow('closed (code 1006)');
    const sentBefore = transport.sent.length;
    transport.open();
    expect(transport.sent.length).toBe(sentBefore);
  });

  it('rejects a call whose arguments cannot be written as JSON', async () => {
    const { transport, client } = setup();
    transport.open();
    await expect(client.invoke('x', { big: 1n })).rejects.toThrow();
    expect(transport.sent).toEqual([]);
  });
});

// One message loop turn: the transports hand the core's messages on one per task.
const nextTask = () => new Promise<void>((done) => setTimeout(done, 0));
async function settle(turns = 20) {
  for (let i = 0; i < turns; i++) await nextTask();
}

describe('stream acknowledgements', () => {
  const flood = (stream: number, n: number, data = 'x') => ({ kind: 'event', event: 'session-data', payload: { id: 's', data }, stream, n });
  const streamAcks = (sent: unknown[]) =>
    sent.filter((m) => (m as { streams?: unknown }).streams).flatMap((m) => (m as { streams: Array<[number, number]> }).streams);

  it('acknowledges a stream event once every listener that held it let go, in the stream order', async () => {
    const { transport, client } = setup();
    transport.open();
    const releases: Array<() => void> = [];
    client.listen('session-data', (event) => releases.push(event.hold()));
    client.listen('session-data', () => {}); // holds nothing
    for (let n = 1; n <= 3; n++) transport.deliver(flood(7, n));
    await settle(2);
    expect(streamAcks(transport.sent)).toEqual([]);
    // The second is let go first: nothing moves until the first goes too.
    releases[1]();
    await settle(2);
    expect(streamAcks(transport.sent)).toEqual([]);
    releases[0]();
    releases[0](); // a second call changes nothing
    await settle(2);
    expect(streamAcks(transport.sent)).toEqual([[7, 2]]);
    releases[2]();
    await settle(2);
    expect(streamAcks(transport.sent)).toEqual([[7, 2], [7, 3]]);
  });

  it('acknowledges at once what nobody holds, streams apart, one message per task', async () => {
    const { transport, client } = setup();
    transport.open();
    client.listen('other', () => {});
    transport.deliver(flood(1, 1));
    transport.deliver(flood(2, 1));
    transport.deliver(flood(1, 2));
    transport.deliver({ kind: 'event', event: 'other', payload: 1 });
    await settle(2);
    const acks = transport.sent.filter((m) => (m as { streams?: unknown }).streams);
    expect(acks).toEqual([{ kind: 'ack', streams: [[1, 2], [2, 1]] }]);
  });
});

describe('the message inbox', () => {
  // "a1": frame 1 of stream a; "E1": an ordinary event; "R1": a reply (as in page_queue_test).
  const text = (token: string) => {
    if (token[0] === 'E') return JSON.stringify({ kind: 'event', event: 'e', payload: token });
    if (token[0] === 'R') return JSON.stringify({ kind: 'reply', id: 1, ok: true, value: token });
    return `{"kind":"event","stream":${token.charCodeAt(0) - 96},"n":${token.slice(1)},"event":"session-data","payload":"${token}"}`;
  };
  const tokenOf = (t: CoreMessage) => {
    const m = typeof t === 'string' ? JSON.parse(t) : t;
    return m.payload ?? m.value;
  };

  it.each([
    ['streams take turns, one text each', 'a1 a2 a3 b1 b2', 'a1 b1 a2 b2 a3'],
    ['an ordinary event waits for the stream texts that came before it', 'a1 a2 E1 b1', 'a1 a2 E1 b1'],
    ['a later stream text does not pass an ordinary event', 'a1 E1 a2 b1', 'a1 E1 b1 a2'],
    ['a reply goes at once', 'a1 a2 a3 R1', 'R1 a1 a2 a3'],
    ['an echo overtakes a flood waiting here', 'a1 a2 a3 a4 a5 b1', 'a1 b1 a2 a3 a4 a5'],
  ])('%s', async (_name, arrivals, handled) => {
    // The same order whether the stream events come as texts or decoded by the socket's worker.
    for (const decoded of [false, true]) {
      const order: string[] = [];
      const inbox = new MessageInbox((t) => order.push(tokenOf(t)));
      for (const token of arrivals.split(' ')) inbox.push(decoded ? decodeStreamEvent(text(token)) : text(token));
      expect(order).toEqual([]);
      await settle();
      expect(order.join(' ')).toBe(handled);
    }
  });

  it('reads the stream a frame names first, and nothing else as one', () => {
    expect(streamOf('{"kind":"event","stream":42,"n":7,"event":"session-data","payload":{}}')).toBe(42);
    expect(streamOf('{"kind":"event","event":"session-data","payload":{"stream":3}}')).toBeNull();
    expect(streamOf('{"kind":"reply","id":1}')).toBeNull();
  });

  it.each([
    ['a stream event', '{"kind":"event","stream":4,"n":9,"event":"session-data","payload":{"id":"s","data":"x"}}', { kind: 'event', stream: 4, n: 9, event: 'session-data', payload: { id: 's', data: 'x' } }],
    ['an ordinary event', '{"kind":"event","event":"session-exit","payload":{"id":"s"}}', null],
    ['a reply', '{"kind":"reply","id":1,"ok":true,"value":2}', null],
    ['a stream event cut short', '{"kind":"event","stream":4,"n":9,"event":"session-da', null],
    ['a stream event without its number', '{"kind":"event","stream":4,"event":"session-data","payload":null}', null],
    ['a stream event naming two streams', '{"kind":"event","stream":4,"n":1,"event":"e","payload":null,"stream":5}', null],
  ])('decodes %s ahead of the page only when it is a whole stream event', (_name, wire, decoded) => {
    expect(decodeStreamEvent(wire)).toEqual(decoded ?? wire);
  });

  it('yields once a task has used its time budget, and a failing handler spares the rest', async () => {
    let clock = 0;
    const order: string[] = [];
    const inbox = new MessageInbox(
      (t) => {
        const token = tokenOf(t);
        order.push(`handled ${token}`);
        queueMicrotask(() => order.push(`task of ${token} ended`));
        clock += 2; // each text takes 2 ms
        if (token === 'E2') throw new Error('a failing handler spares the rest');
      },
      3,
      () => clock,
    );
    vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const token of ['E1', 'E2', 'E3', 'E4', 'E5']) inbox.push(text(token));
    await settle();
    // Two texts (4 ms) per task of a 3 ms budget; the microtasks of a task run before the next.
    expect(order).toEqual(['handled E1', 'handled E2', 'task of E1 ended', 'task of E2 ended', 'handled E3', 'handled E4', 'task of E3 ended', 'task of E4 ended', 'handled E5', 'task of E5 ended']);
  });
});

// The window's transport (a stand-in for the web view's message handler) and the serve
// back-end's (a stand-in WebSocket) speak the same flow-control protocol.
class FakeSocket extends EventTarget {
  static OPEN = 1;
  static last: FakeSocket;
  readyState = 0;
  sent: string[] = [];
  constructor(readonly url: string) {
    super();
    FakeSocket.last = this;
  }
  send(text: string) {
    this.sent.push(text);
  }
}

interface Rig {
  client: BridgeClient;
  /** Texts the page sent to the core, parsed. */
  sent(): unknown[];
  /** The core sends one text. */
  deliver(message: unknown): void;
}

const transports: Array<[string, () => Rig]> = [
  [
    'web view',
    () => {
      const posted: string[] = [];
      window.webkit = { messageHandlers: { marvolt: { postMessage: (text: string) => posted.push(text) } } };
      const client = new BridgeClient(webkitTransport());
      return { client, sent: () => posted.map((t) => JSON.parse(t)), deliver: (m) => window.__marvoltReceive!(JSON.stringify(m)) };
    },
  ],
  [
    'WebSocket',
    () => {
      vi.stubGlobal('WebSocket', FakeSocket);
      const client = new BridgeClient(webSocketTransport('ws://127.0.0.1:1/__bridge'));
      const socket = FakeSocket.last;
      socket.readyState = FakeSocket.OPEN;
      socket.dispatchEvent(new Event('open'));
      return {
        client,
        sent: () => socket.sent.map((t) => JSON.parse(t)),
        deliver: (m) => socket.dispatchEvent(new MessageEvent('message', { data: JSON.stringify(m) })),
      };
    },
  ],
];

// The worker that owns the bridge socket, run here with a stand-in of its port: what each side
// posts reaches the other at once (the worker's batches still wait for the end of its burst).
function socketWorkerPair(options: { failsToStart?: boolean } = {}) {
  const toPage: Array<(event: { data?: unknown }) => void> = [];
  const errors: Array<() => void> = [];
  const posted: FromSocketWorker[] = [];
  const scope: WorkerScope = {
    onmessage: null,
    postMessage: (message) => {
      posted.push(message);
      for (const listener of toPage) listener({ data: message });
    },
  };
  serveBridgeSocket(scope, (url) => new FakeSocket(url) as unknown as SocketLike);
  let terminated = false;
  const worker: SocketWorker = {
    postMessage: (message) => {
      if (options.failsToStart) queueMicrotask(() => errors.forEach((e) => e()));
      else if (!terminated) scope.onmessage!({ data: message });
    },
    addEventListener: (type, listener) => (type === 'message' ? toPage.push(listener) : errors.push(() => listener({}))),
    terminate: () => (terminated = true),
  };
  return { worker, posted, terminated: () => terminated };
}

function openSocket(): FakeSocket {
  const socket = FakeSocket.last;
  socket.readyState = FakeSocket.OPEN;
  socket.dispatchEvent(new Event('open'));
  return socket;
}

transports.push([
  'WebSocket owned by a worker',
  () => {
    const client = new BridgeClient(webSocketTransport('ws://127.0.0.1:1/__bridge', socketWorkerPair().worker));
    const socket = openSocket();
    return {
      client,
      sent: () => socket.sent.map((t) => JSON.parse(t)),
      deliver: (m) => socket.dispatchEvent(new MessageEvent('message', { data: JSON.stringify(m) })),
    };
  },
]);

describe.each(transports)('the %s transport', (_name, make) => {
  afterEach(() => {
    delete window.webkit;
    delete window.__marvoltReceive;
    vi.unstubAllGlobals();
  });

  it('announces first that it acknowledges, counts the messages as they arrive and hands them on in tasks of their own', async () => {
    const rig = make();
    expect(rig.sent()[0]).toEqual(JSON.parse(FLOW_HELLO));
    const handled: number[] = [];
    rig.client.listen('tick', (e) => handled.push((e.payload as { n: number }).n));
    for (let n = 1; n <= 5; n++) rig.deliver({ kind: 'event', event: 'tick', payload: { n } });
    // Nothing is handled inside the transport's own event.
    expect(handled).toEqual([]);
    await settle();
    expect(handled).toEqual([1, 2, 3, 4, 5]);
    // One count per task that received messages: it only grows, and ends at all of them.
    const counts = rig.sent().filter((m) => (m as { received?: number }).received !== undefined).map((m) => (m as { received: number }).received);
    expect(counts[0]).toBe(0);
    expect([...counts].sort((a, b) => a - b)).toEqual(counts);
    expect(new Set(counts).size).toBe(counts.length);
    expect(counts.at(-1)).toBe(5);
  });

  it('carries a flood whole and in order to a consumer that takes it slowly, acknowledging as it takes it', async () => {
    const rig = make();
    let consumed = '';
    const waiting: Array<{ data: string; release: () => void }> = [];
    const consumer: EventCallback = (e) => waiting.push({ data: (e.payload as { data: string }).data, release: e.hold() });
    rig.client.listen('session-data', consumer);
    const total = 200;
    for (let n = 1; n <= total; n++) rig.deliver({ kind: 'event', event: 'session-data', payload: { id: 's', data: `${n};` }, stream: 3, n });
    const expected = Array.from({ length: total }, (_, i) => `${i + 1};`).join('');
    for (let round = 0; consumed.length < expected.length && round < 1000; round++) {
      await nextTask();
      // The consumer takes a few at a time, later than they arrived.
      for (const item of waiting.splice(0, 3)) {
        consumed += item.data;
        item.release();
      }
    }
    await settle(2);
    expect(consumed).toBe(expected);
    const acked = rig.sent().filter((m) => (m as { streams?: unknown }).streams).flatMap((m) => (m as { streams: Array<[number, number]> }).streams);
    // Acknowledgements only move forward and end at the last event.
    expect(acked.map(([stream]) => stream).every((s) => s === 3)).toBe(true);
    const numbers = acked.map(([, n]) => n);
    expect([...numbers].sort((a, b) => a - b)).toEqual(numbers);
    expect(numbers.at(-1)).toBe(total);
  });

  it('hands a reply nobody here waits for to the receiver installed before it', async () => {
    const earlier = vi.fn();
    window.__marvoltReceive = earlier;
    const rig = make();
    const call = rig.client.invoke('greet', { name: 'w' });
    const invoke = rig.sent().find((m) => (m as { kind: string }).kind === 'invoke') as { id: number };
    rig.deliver({ kind: 'reply', id: invoke.id + 1000, ok: true, value: null });
    rig.deliver({ kind: 'reply', id: invoke.id, ok: true, value: 'hi' });
    await expect(call).resolves.toBe('hi');
    // Only the web view's entry document has an earlier receiver.
    expect(earlier).toHaveBeenCalledTimes(_name === 'web view' ? 1 : 0);
  });
});

describe('the bridge socket owned by a worker', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('hands a burst of messages to the page in one batch, counted and acknowledged once', async () => {
    const pair = socketWorkerPair();
    const client = new BridgeClient(webSocketTransport('ws://127.0.0.1:1/__bridge', pair.worker));
    const socket = openSocket();
    const handled: number[] = [];
    client.listen('tick', (e) => handled.push((e.payload as { n: number }).n));
    for (let n = 1; n <= 50; n++) socket.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ kind: 'event', event: 'tick', payload: { n } }) }));
    await settle();
    expect(handled).toEqual(Array.from({ length: 50 }, (_, i) => i + 1));
    expect(pair.posted.filter((m) => m.kind === 'messages')).toHaveLength(1);
    const counts = socket.sent.map((t) => JSON.parse(t) as { received?: number }).filter((m) => m.received !== undefined);
    expect(counts.map((m) => m.received)).toEqual([0, 50]);
  });

  it("decodes a terminal's output off the page's thread and leaves every other message its text", async () => {
    const pair = socketWorkerPair();
    const client = new BridgeClient(webSocketTransport('ws://127.0.0.1:1/__bridge', pair.worker));
    const socket = openSocket();
    const seen: string[] = [];
    client.listen('session-data', (e) => seen.push((e.payload as { data: string }).data));
    client.listen('session-exit', () => seen.push('exit'));
    const wire = [
      '{"kind":"event","stream":2,"n":1,"event":"session-data","payload":{"id":"s","data":"a\\u001b[0m"}}',
      '{"kind":"event","stream":2,"n":2,"event":"session-data","payload":{"id":"s","data":"b"}}',
      '{"kind":"event","event":"session-exit","payload":{"id":"s","status":0}}',
    ];
    for (const data of wire) socket.dispatchEvent(new MessageEvent('message', { data }));
    await settle(2);
    const batch = pair.posted.find((m) => m.kind === 'messages') as Extract<FromSocketWorker, { kind: 'messages' }>;
    expect(batch.messages.map((m) => typeof m)).toEqual(['object', 'object', 'string']);
    expect(seen).toEqual(['a\u001b[0m', 'b', 'exit']);
    const acked = socket.sent.map((t) => JSON.parse(t) as { streams?: Array<[number, number]> }).flatMap((m) => m.streams ?? []);
    expect(acked.at(-1)).toEqual([2, 2]);
  });

  it('tells the page why the socket closed, with what arrived before it first', async () => {
    const pair = socketWorkerPair();
    const client = new BridgeClient(webSocketTransport('ws://127.0.0.1:1/__bridge', pair.worker));
    const socket = openSocket();
    const handled: string[] = [];
    client.listen('tick', () => handled.push('tick'));
    socket.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ kind: 'event', event: 'tick', payload: null }) }));
    socket.dispatchEvent(Object.assign(new Event('close'), { code: 1001, reason: 'going away' }));
    await settle();
    expect(handled).toEqual(['tick']);
    expect(pair.terminated()).toBe(true);
    await expect(client.invoke('greet')).rejects.toThrow('The connection to the Marvolt core was closed (code 1001: going away); reload the page to reconnect');
  });

  it('leaves the socket to the page when the worker cannot start', async () => {
    vi.stubGlobal('WebSocket', FakeSocket);
    const pair = socketWorkerPair({ failsToStart: true });
    const client = new BridgeClient(webSocketTransport('ws://127.0.0.1:1/__bridge', pair.worker));
    await settle(2);
    expect(pair.terminated()).toBe(true);
    const socket = openSocket();
    expect(JSON.parse(socket.sent[0])).toEqual(JSON.parse(FLOW_HELLO));
    const call = client.invoke('greet');
    const invoke = socket.sent.map((t) => JSON.parse(t) as { kind: string; id: number }).find((m) => m.kind === 'invoke')!;
    socket.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ kind: 'reply', id: invoke.id, ok: true, value: 'hi' }) }));
    await expect(call).resolves.toBe('hi');
  });
});
