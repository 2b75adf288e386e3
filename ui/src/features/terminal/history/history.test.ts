import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';
import { CommandHistoryStore, CommandLineBuffer, HISTORY_PREFIX, MAX_COMMAND, MAX_ENTRIES, commandFromScreen, commandToRecord, isGarbage, isSecretLooking, isValidCommand, type StorageLike } from './commandHistory';

function memoryStorage(): StorageLike & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) };
}

describe('secret filter', () => {
  it.each([
    ['export API_TOKEN=abc123', true],
    ['export GITHUB_TOKEN=ghp_x', true],
    ['mysql -uroot -pS3cret db', true],
    ['mysqldump -u root -phunter2 all', true],
    ['curl --token abc https://x', true],
    ['app --password=hunter2', true],
    ['app --api-key k', true],
    ['login password=hunter2', true],
    ['sshpass -p hunter2 ssh u@h', true],
    ['curl -u admin:hunter2 https://h/api', true],
    ['curl --user=admin:hunter2 https://h', true],
    ['git clone https://bob:hunter2@git.example/r.git', true],
    ['ls -la', false],
    ['git status', false],
    ['mysql -u root -p', false],
    ['curl -u admin https://h', false],
    ['git clone https://git.example/r.git', false],
    ['docker', false],
    ['deployscript', false],
    ['Ab3xY9kQ2', true],
    ['aGVsbG8gd29ybGQgaGVsbG8=', true],
    ['0123456789abcdef01234567', true],
    ['/usr/local/bin/Ab3xY9kQ2', false],
    ['release2024build', true],
  ])('%j is secret-looking: %s', (text, secret) => {
    expect(isSecretLooking(text)).toBe(secret);
  });

  it.each([
    ['#1690000000', false],
    [': 1690000000:0;ls', false],
    ['12345', false],
    ['', false],
    ['ls\x01', false],
    ['ls -la', true],
  ])('%j is a valid command: %s', (text, valid) => {
    expect(isValidCommand(text)).toBe(valid);
  });

  it.each([
    ['ls -la', false],
    ['中文命令', false],
    ['---', true],
    ['a\x07b', true],
    ['x'.repeat(10_001), true],
  ])('%j is garbage: %s', (text, garbage) => {
    expect(isGarbage(text)).toBe(garbage);
  });
});

describe('history store', () => {
  it('stores commands once in a row, caps count and length, and lists newest first', () => {
    const storage = memoryStorage();
    let now = 0;
    const store = new CommandHistoryStore(() => storage, () => ++now);
    store.add('h', 'ls');
    store.add('h', 'ls');
    store.add('h', 'pwd');
    store.add('h', 'ls');
    expect(store.recent('h').map((e) => e.cmd)).toEqual(['ls', 'pwd', 'ls']);
    store.add('h', `echo ${'x'.repeat(5_000)}`);
    expect(store.recent('h', 1)[0].cmd).toHaveLength(MAX_COMMAND);
    for (let i = 0; i < MAX_ENTRIES + 1; i++) store.add('fresh', `echo ${i}`);
    const all = store.entries('fresh');
    expect(all).toHaveLength(MAX_ENTRIES);
    expect(all[0].cmd).toBe('echo 1');
    expect(store.search('fresh', 'ECHO 50', 3).map((e) => e.cmd)).toEqual(['echo 500', 'echo 50']);
    expect(store.add('', 'ls')).toBe(false);
  });

  it('filters entries stored before a rule existed when it loads them', () => {
    const storage = memoryStorage();
    storage.setItem(`${HISTORY_PREFIX}h`, JSON.stringify({ entries: [{ cmd: 'export TOKEN=x', ts: 1, source: 'local' }, { cmd: 'uptime', ts: 2, source: 'local' }, { cmd: 7 }] }));
    const store = new CommandHistoryStore(() => storage);
    expect(store.entries('h').map((e) => e.cmd)).toEqual(['uptime']);
  });

  it('re-reads storage another page instance changed', () => {
    const storage = memoryStorage();
    const store = new CommandHistoryStore(() => storage);
    store.add('h', 'uptime');
    storage.setItem(`${HISTORY_PREFIX}h`, JSON.stringify({ entries: [{ cmd: 'df -h', ts: 1, source: 'local' }] }));
    expect(store.entries('h').map((e) => e.cmd)).toEqual(['df -h']);
  });

  it('merges a remote bash or zsh history before the local one and reports what it added', () => {
    const storage = memoryStorage();
    let now = 1_000;
    const store = new CommandHistoryStore(() => storage, () => now);
    store.add('h', 'uptime');
    expect(store.needsRemoteImport('h')).toBe(true);
    const added = store.mergeRemote('h', ['ls -la', '#1690000000', ': 1690000001:0;git log', 'uptime', 'ls -la', 'export PASSWORD=x', '', '  df -h  '].join('\n'));
    expect(added).toBe(3);
    expect(store.entries('h').map((e) => [e.cmd, e.source])).toEqual([
      ['ls -la', 'remote'],
      ['git log', 'remote'],
      ['df -h', 'remote'],
      ['uptime', 'local'],
    ]);
    expect(store.needsRemoteImport('h')).toBe(false);
    expect(store.mergeRemote('h', 'ls -la\nuptime')).toBe(0);
    now += 25 * 60 * 60 * 1000;
    expect(store.needsRemoteImport('h')).toBe(true);
    store.clear('h');
    expect(store.entries('h')).toEqual([]);
    expect(store.needsRemoteImport('h')).toBe(true);
  });

  it.each([
    ['a backslash at the line end goes on', ': 1700000000:0;for f in a b; do\\\n  echo $f\\\ndone\n: 1700000001:0;ls', ['for f in a b; do\n  echo $f\ndone', 'ls']],
    ['the next entry ends a cut command', ': 1:0;echo a\\\n: 2:0;ls\\', ['echo a', 'ls']],
    ['a secret on a later line drops the whole command', ': 1:0;mysql \\\n-psecret db\n: 2:0;uptime', ['uptime']],
    ['only zsh entries go on', 'echo one\\\necho two', ['echo one\\', 'echo two']],
  ])('reads a multi-line zsh command as one: %s', (_why, text, commands) => {
    const storage = memoryStorage();
    const store = new CommandHistoryStore(() => storage);
    store.mergeRemote('h', text);
    expect(store.entries('h').map((e) => e.cmd)).toEqual(commands);
  });

  it('merges any remote text without throwing, never stores a secret and keeps its caps', () => {
    const line = fc.oneof(
      fc.string({ maxLength: 60 }),
      fc.constantFrom('export TOKEN=abc', 'mysql -pX', ': 1:0;ls', '#123', 'sshpass -p x ssh h', 'ls -la', 'x'.repeat(5000)),
    );
    fc.assert(
      fc.property(fc.array(line, { maxLength: 700 }), fc.array(fc.string({ maxLength: 20 }), { maxLength: 20 }), (lines, local) => {
        const storage = memoryStorage();
        const store = new CommandHistoryStore(() => storage);
        for (const cmd of local) store.add('h', cmd);
        const before = store.entries('h').length;
        const added = store.mergeRemote('h', lines.join('\n'));
        const entries = store.entries('h');
        expect(entries.length).toBeLessThanOrEqual(MAX_ENTRIES);
        expect(added).toBeGreaterThanOrEqual(0);
        expect(entries.length).toBe(Math.min(MAX_ENTRIES, before + added));
        for (const e of entries) {
          expect(e.cmd.length).toBeLessThanOrEqual(MAX_COMMAND);
          expect(isValidCommand(e.cmd)).toBe(true);
        }
        expect(new Set(entries.filter((e) => e.source === 'remote').map((e) => e.cmd)).size).toBe(entries.filter((e) => e.source === 'remote').length);
      }),
      { numRuns: 150 },
    );
  }, 30_000);

  it('reads any stored value without throwing', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fc.assert(
      fc.property(fc.oneof(fc.string(), fc.jsonValue().map((v) => JSON.stringify(v))), (text) => {
        const storage = memoryStorage();
        storage.setItem(`${HISTORY_PREFIX}h`, text);
        const store = new CommandHistoryStore(() => storage);
        const entries = store.entries('h');
        expect(entries.length).toBeLessThanOrEqual(MAX_ENTRIES);
        store.mergeRemote('h', 'ls');
      }),
    );
  });
});

describe('command line buffer', () => {
  it.each([
    ['plain', 'ls -la\r', 'ls -la'],
    ['backspace', 'lss\x7f -l\r', 'ls -l'],
    ['Ctrl+U', 'rm -rf\x15ls\r', 'ls'],
    ['Ctrl+C', 'sleep\x03', null],
    ['Ctrl+W', 'git commit  \x17push\r', 'git push'],
    ['arrow keys skipped', 'l\x1b[Ds\x1b[A\r', 'ls'],
    ['OSC skipped', 'a\x1b]0;t\x07b\r', 'ab'],
    ['blank line', '   \r', null],
    ['last of two', 'a\rb\r', 'b'],
  ])('%s', (_n, input, line) => {
    expect(new CommandLineBuffer().process(input)).toBe(line);
  });

  it('follows nothing while a full-screen program runs, and remembers completion anchors', () => {
    const b = new CommandLineBuffer();
    b.setAltScreen(true);
    expect(b.process('vim x\r')).toBeNull();
    b.setAltScreen(false);
    b.process('git ch\t');
    b.process('\t');
    expect(b.completionAnchors()).toEqual(['git ch']);
  });

  it('keeps at most 8,192 characters', () => {
    const b = new CommandLineBuffer();
    b.process('y'.repeat(8_192) + 'z');
    expect(b.current().length).toBe(4_097);
  });
});

describe('command read back from the screen', () => {
  it.each([
    ['completed by the shell', 'user@h:~$ git checkout main', [], ['git ch'], 'git checkout main'],
    ['from the prompt mark', 'root@h:/# systemctl status nginx', [], [], 'systemctl status nginx'],
    ['prompt on a line above', 'continued', ['$ echo very long'], [], 'echo very long'],
    ['nothing after the mark', 'user@h:~$ ', [], [], null],
    ['an option is no command', '% -x', [], [], null],
  ])('%s', (_n, line, above, candidates, answer) => {
    expect(commandFromScreen(line, above, candidates)).toBe(answer);
  });

  it.each([
    ['screen wins', 'git ch', 'git checkout main', 'git checkout main'],
    ['typed extends the screen', 'ls -la /tmp', 'ls -la', 'ls -la /tmp'],
    ['no screen', 'uptime', null, 'uptime'],
  ])('records %s', (_n, typed, screen, stored) => {
    expect(commandToRecord(typed, screen)).toBe(stored);
  });
});
