import fc from 'fast-check';
import { afterEach, describe, expect, it } from 'vitest';
import { setTerminalBridge, type TerminalBridge } from '../lib/bridge';
import { INDEX_KEY, MAX_EVENTS, SessionRecorder, exportFileName, formatPlayerTime, gifFrameCount, importRecordingText, outputUpTo, parseRecording, playbackDelay, toAsciicast, toPlainText, type Recording } from './recording';
import { listRecordings, loadRecording, renameRecording, saveRecording } from './recordingStore';

function clock(start = 1_000_000) {
  let now = start;
  return { now: () => now, advance: (ms: number) => (now += ms) };
}

describe('recorder', () => {
  it('drops output past 100,000 events and flags itself, while echoed input still goes in', () => {
    const c = clock();
    const r = new SessionRecorder(c.now);
    r.begin({ sessionId: 's' });
    for (let i = 0; i < MAX_EVENTS - 2; i++) r.output('x');
    r.input('typed');
    r.output('typed');
    expect(r.eventCount()).toBe(MAX_EVENTS);
    r.output('dropped');
    expect(r.autoStopped).toBe(true);
    expect(r.eventCount()).toBe(MAX_EVENTS);
    r.input('more');
    r.output('more');
    expect(r.eventCount()).toBe(MAX_EVENTS + 1);
  });

  // Keys are recorded once the remote echoes them; what it does not echo (a password at a
  // prompt nobody recognised, a PIN) never reaches the recording, whatever comes after.
  it.each([
    ['an echoed command', ['l', 's', '\r'], ['ls', '\r\nfile\r\n$ '], ['l', 's', '\r']],
    ['a command typed ahead of its echo', ['ls\r'], ['ls\r\nfile\r\n'], ['ls\r']],
    ['a password read without echo', ['s', 'e', 'c', '\r'], ['\r\n', 'Last login: secure\r\n$ '], ['\r']],
    ['a password echoed as stars', ['s', 'e', '\r'], ['*', '*', '\r\nok\r\n'], ['\r']],
    ['a shell that redraws the line', ['l', 's'], ['l', '\b\x1b[32mls\x1b[0m'], ['l', 's']],
    ['a line that wraps at the screen edge', ['-', 'p', ' ', '9'], ['-p', '\rp 9'], ['-', 'p', ' ', '9']],
    ['arrows and Tab between keys', ['c', '\t', '\x1b[A'], ['c', 'd /srv/'], ['c', '\t', '\x1b[A']],
    ['a bracketed paste', ['\x1b[200~make\x1b[201~', '\r'], ['make', '\r\n'], ['\x1b[200~make\x1b[201~', '\r']],
    ['a hidden PIN, then an echoed command', ['1', '2', '\r', 'w', '\r'], ['\r\n$ ', 'w\r\n'], ['\r', 'w', '\r']],
    ['keys never echoed before the stop', ['s', 'e'], ['Password: '], []],
  ])('%s', (_name, typed, echoed, kept) => {
    const c = clock();
    const r = new SessionRecorder(c.now);
    r.begin({ sessionId: 's' });
    for (const key of typed) {
      c.advance(10);
      r.input(key);
    }
    for (const out of echoed) {
      c.advance(10);
      r.output(out);
    }
    const events = r.stop()!.events;
    expect(events.filter((e) => e.type === 'i').map((e) => e.data)).toEqual(kept);
    expect(events.map((e) => e.time)).toEqual([...events.map((e) => e.time)].sort((a, b) => a - b));
  });

  it('stops taking output two hours after it started', () => {
    const c = clock();
    const r = new SessionRecorder(c.now);
    r.begin({ sessionId: 's', width: 120, height: 40, host: 'h:22', title: 'T' });
    r.output('a');
    c.advance(7_200_000);
    r.output('b');
    expect(r.autoStopped).toBe(true);
    const rec = r.stop()!;
    expect(rec.events.map((e) => e.data)).toEqual(['a']);
    expect(rec.meta).toMatchObject({ version: 2, width: 120, height: 40, host: 'h:22', title: 'T', duration: 7200, sessionId: 's', env: { TERM: 'xterm-256color' } });
  });

  it('does nothing while idle and refuses a second start', () => {
    const r = new SessionRecorder(clock().now);
    r.output('x');
    expect(r.stop()).toBeNull();
    expect(r.begin({ sessionId: 's' })).toBe(true);
    expect(r.begin({ sessionId: 's' })).toBe(false);
    expect(r.stop()!.meta.width).toBe(80);
  });
});

const sample: Recording = {
  meta: { version: 2, width: 80, height: 24, timestamp: 1_700_000_000, duration: 3.05, title: 'a/b:c', host: 'u@h', sessionId: 's', env: { TERM: 'xterm-256color' } },
  events: [
    { time: 0, type: 'o', data: '\x1b[1;32mhello\x1b[0m\r\n' },
    { time: 1.5, type: 'i', data: 'ls\r' },
    { time: 2, type: 'o', data: 'file\x1b(B\r\n' },
  ],
};

describe('recording forms', () => {
  it('writes asciicast version 2: a header line and one array per event, no final newline', () => {
    const lines = toAsciicast(sample).split('\n');
    expect(JSON.parse(lines[0])).toEqual({ version: 2, width: 80, height: 24, timestamp: 1_700_000_000, duration: 3.05, title: 'a/b:c', env: { TERM: 'xterm-256color' } });
    expect(lines.slice(1).map((l) => JSON.parse(l))).toEqual([
      [0, 'o', '\x1b[1;32mhello\x1b[0m\r\n'],
      [1.5, 'i', 'ls\r'],
      [2, 'o', 'file\x1b(B\r\n'],
    ]);
    expect(toAsciicast(sample).endsWith('\n')).toBe(false);
  });

  it('writes plain text with a header and the output without escape sequences', () => {
    const text = toPlainText(sample);
    expect(text).toContain('# a/b:c\n');
    expect(text).toContain('# 时长: 0:03\n');
    expect(text).toContain('# 主机: u@h\n');
    expect(text).toContain('# 终端尺寸: 80x24\n\n---\n\n');
    expect(text.endsWith('hello\r\nfile\x1b(B\r\n')).toBe(true);
    expect(text).not.toContain('ls\r');
  });

  it('imports an asciicast file without title or duration', () => {
    const cast = ['{"version":2,"width":100,"height":30,"env":{"HOSTNAME":"box"}}', '[0.5,"o","a"]', '[2.25,"o","b"]', ''].join('\n');
    const rec = importRecordingText(cast, 'new-session', 5_000_000);
    expect(rec.meta).toMatchObject({ width: 100, height: 30, title: 'Imported Recording', duration: 2.25, host: 'box', sessionId: 'new-session', timestamp: 5_000 });
    expect(rec.events).toHaveLength(2);
  });

  it('imports the JSON form as it is', () => {
    expect(importRecordingText(JSON.stringify(sample), 'x')).toEqual(sample);
  });

  it('reads back its own asciicast', () => {
    const back = importRecordingText(toAsciicast(sample), 'n');
    expect(back.events).toEqual(sample.events);
    expect(back.meta.title).toBe(sample.meta.title);
  });

  it.each([
    ['a JSON line that is not JSON', '{"version":2}\n[0,"o"'],
    ['no header', 'not json'],
  ])('refuses %s', (_n, text) => {
    expect(() => importRecordingText(text, 'x')).toThrow();
  });

  it('never throws past its own error and keeps its caps, whatever a file holds', () => {
    const event = fc.oneof(fc.tuple(fc.double(), fc.constantFrom('o', 'i', 'x'), fc.string()), fc.anything());
    const cast = fc.tuple(fc.oneof(fc.object(), fc.record({ width: fc.anything(), height: fc.anything(), title: fc.anything(), env: fc.anything() })), fc.array(event, { maxLength: 30 })).map(([h, evs]) => [JSON.stringify(h), ...evs.map((e) => JSON.stringify(e) ?? 'null')].join('\n'));
    fc.assert(
      fc.property(fc.oneof(cast, fc.string(), fc.jsonValue().map((v) => JSON.stringify(v) ?? '')), (text) => {
        let rec: Recording;
        try {
          rec = importRecordingText(text, 'n');
        } catch (error) {
          expect(error).toBeInstanceOf(Error);
          return;
        }
        expect(rec.meta.width).toBeGreaterThanOrEqual(1);
        expect(rec.meta.width).toBeLessThanOrEqual(1000);
        expect(rec.meta.height).toBeLessThanOrEqual(1000);
        expect(Number.isFinite(rec.meta.duration)).toBe(true);
        expect(rec.events.length).toBeLessThanOrEqual(MAX_EVENTS);
        for (const e of rec.events) {
          expect(['o', 'i']).toContain(e.type);
          expect(typeof e.data).toBe('string');
          expect(Number.isFinite(e.time)).toBe(true);
        }
      }),
      { numRuns: 500 },
    );
  });

  it.each([
    ['a/b:c', 'json', 'a_b_c.json'],
    ['<x>|"y"?*', 'cast', '_x___y___.cast'],
  ])('names the export of %j', (title, ext, name) => {
    expect(exportFileName(title, ext)).toBe(name);
  });

  it.each([
    [3.05, 10, 31],
    [3, 10, 30],
    [0, 10, 1],
    [1, 30, 30],
  ])('exports %s s at %s fps as %s frames', (duration, fps, frames) => {
    expect(gifFrameCount(duration, fps)).toBe(frames);
  });
});

describe('player timing', () => {
  it.each([
    ['one event a minute at speed 1', 0, 60, 1, 2000],
    ['one event a minute at speed 4', 0, 60, 4, 500],
    ['a short gap', 1, 1.25, 1, 250],
    ['a short gap at speed 2', 1, 1.25, 2, 125],
    ['the same time', 2, 2, 8, 0],
  ])('%s', (_n, current, next, speed, delay) => {
    expect(playbackDelay(current, next, speed)).toBeCloseTo(delay, 6);
  });

  it('seeks to a time: output at or below it, and where to go on', () => {
    expect(outputUpTo(sample, 0)).toEqual({ text: sample.events[0].data, next: 1 });
    expect(outputUpTo(sample, 99).text).toBe(sample.events[0].data + sample.events[2].data);
    expect(outputUpTo(sample, 99).next).toBe(3);
  });

  it.each([
    [0, '0:00'],
    [65.9, '1:05'],
    [600, '10:00'],
  ])('shows %s s as %s', (s, text) => {
    expect(formatPlayerTime(s)).toBe(text);
  });
});

// A core that keeps recordings in a map, or refuses every recording command.
function recordingsCore(failing = false) {
  const files = new Map<string, string>();
  const bridge: TerminalBridge = {
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      if (failing) throw '数据库尚未初始化';
      switch (cmd) {
        case 'ensure_recording_dir':
          return '/rec' as T;
        case 'save_recording':
          files.set(args.id as string, args.content as string);
          return null as T;
        case 'list_recordings':
          return [...files.keys()].map((k) => `${k}.json`).concat(['notes.txt']) as T;
        case 'load_recording':
          if (!files.has(args.id as string)) throw '录制文件不存在';
          return files.get(args.id as string) as T;
        default:
          throw `unknown ${cmd}`;
      }
    },
    async listen() {
      return () => {};
    },
  };
  return { bridge, files };
}

describe('recording storage', () => {
  afterEach(() => {
    setTerminalBridge(null);
    window.localStorage.clear();
  });

  it('saves into the folder, lists newest first, skips unreadable files and renames', async () => {
    const core = recordingsCore();
    setTerminalBridge(core.bridge);
    const older = await saveRecording({ ...sample, meta: { ...sample.meta, timestamp: 1 } });
    const newer = await saveRecording(sample);
    core.files.set('rec_broken', '{not json');
    expect(JSON.parse(core.files.get(newer)!)).toEqual(sample);
    expect(core.files.get(newer)).toContain('\n  "meta"');
    const list = await listRecordings();
    expect(list.map((e) => e.id)).toEqual([newer, older]);
    await renameRecording(newer, 'renamed');
    expect((await loadRecording(newer))!.meta.title).toBe('renamed');
  });

  it('falls back to browser storage and keeps its index to 100 entries', async () => {
    setTerminalBridge(recordingsCore(true).bridge);
    let last = '';
    for (let i = 0; i < 102; i++) last = await saveRecording({ ...sample, meta: { ...sample.meta, timestamp: i } });
    const index = JSON.parse(window.localStorage.getItem(INDEX_KEY)!);
    expect(index).toHaveLength(100);
    expect(index[0].id).toBe(last);
    expect((await listRecordings())[0].id).toBe(last);
    expect((await loadRecording(last))!.events).toEqual(sample.events);
    expect(Object.keys(window.localStorage).filter((k) => k.startsWith('recording_'))).toHaveLength(100);
  });

  it('parses what it saved', () => {
    expect(parseRecording(JSON.stringify(sample))).toEqual(sample);
    expect(parseRecording('[]')).toBeNull();
  });
});
