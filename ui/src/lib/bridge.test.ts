import { afterEach, describe, expect, it, vi } from 'vitest';
import { ACK_EVERY, BridgeClient, Channel, bridgeSocketUrl, webSocketTransport, webkitTransport, type Transport, type TransportHandlers } from './bridge';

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

describe('webkit transport', () => {
  afterEach(() => {
    delete window.webkit;
    delete window.__marvoltReceive;
  });

  it('posts texts to the message handler and hands foreign replies to the earlier receiver', async () => {
    const posted: string[] = [];
    window.webkit = { messageHandlers: { marvolt: { postMessage: (text: string) => posted.push(text) } } };
    const earlier = vi.fn();
    window.__marvoltReceive = earlier;
    let id = 5;
    const client = new BridgeClient(webkitTransport(), () => id++);
    const call = client.invoke('greet', { name: 'w' });
    expect(JSON.parse(posted[0])).toEqual({ kind: 'invoke', id: 5, cmd: 'greet', args: { name: 'w' } });
    window.__marvoltReceive!(JSON.stringify({ kind: 'reply', id: 1, ok: true, value: null }));
    expect(earlier).toHaveBeenCalledTimes(1);
    window.__marvoltReceive!(JSON.stringify({ kind: 'reply', id: 5, ok: true, value: 'hi' }));
    await expect(call).resolves.toBe('hi');
    expect(earlier).toHaveBeenCalledTimes(1);
  });
});

describe('WebSocket transport', () => {
  // A socket the test plays the core's side of.
  class FakeSocket extends EventTarget {
    static OPEN = 1;
    static last: FakeSocket;
    readyState = 0;
    sent: unknown[] = [];
    constructor(readonly url: string) {
      super();
      FakeSocket.last = this;
    }
    send(text: string) {
      this.sent.push(JSON.parse(text));
    }
    open() {
      this.readyState = FakeSocket.OPEN;
      this.dispatchEvent(new Event('open'));
    }
    message(data: unknown) {
      this.dispatchEvent(new MessageEvent('message', { data: JSON.stringify(data) }));
    }
  }
  afterEach(() => vi.unstubAllGlobals());

  it('tells the core at once that it acknowledges, then the count of handled messages every few', () => {
    vi.stubGlobal('WebSocket', FakeSocket);
    const handled: number[] = [];
    const client = new BridgeClient(webSocketTransport('ws://127.0.0.1:1/__bridge'));
    client.listen('tick', (e) => handled.push((e.payload as { n: number }).n));
    const socket = FakeSocket.last;
    socket.open();
    const acks = () => socket.sent.filter((m) => (m as { kind: string }).kind === 'ack');
    expect(acks()).toEqual([{ kind: 'ack', received: 0 }]);
    for (let n = 1; n <= 3 * ACK_EVERY + 1; n++) {
      socket.message({ kind: 'event', event: 'tick', payload: { n } });
      expect(handled).toHaveLength(n);
      expect(acks().at(-1)).toEqual({ kind: 'ack', received: Math.floor(n / ACK_EVERY) * ACK_EVERY });
    }
    expect(acks()).toHaveLength(4);
  });
});
