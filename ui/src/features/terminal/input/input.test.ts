import { describe, expect, it, vi } from 'vitest';
import { defaultShortcuts } from '../../shell/shortcuts';
import { defaultTerminalShortcuts, type ConflictMode } from '../settings/terminalShortcuts';
import { ClearScreenDetector, TopScreenGuard, chunkEndsWithPasswordPrompt, endsWithShellPrompt, isEchoOfTyped, isPlainTopCommand, type TimerHost } from '../output/filters';
import { InputWriter } from './inputWriter';
import { decideKey, focusHeldElsewhere, type KeyContext } from './keys';
import { ImeGuard, cutPaste, dropText, mapBackspace, parseOsc52, quoteDroppedPath } from './paste';

describe('input writer', () => {
  it('keeps one write in flight per session and joins what is typed meanwhile', async () => {
    const calls: Array<[string, string]> = [];
    let release: () => void = () => {};
    const write = vi.fn((id: string, data: string) => {
      calls.push([id, data]);
      return calls.length === 1 ? new Promise<void>((r) => (release = r)) : Promise.resolve();
    });
    const writer = new InputWriter(write, () => {});
    writer.enqueue('s1', 'l');
    await Promise.resolve();
    writer.enqueue('s1', 'a');
    writer.enqueue('s1', 'b');
    writer.enqueue('s1', 'c');
    writer.enqueue('s2', 'x');
    expect(writer.pendingLength('s1')).toBe(3);
    await Promise.resolve();
    expect(calls).toEqual([
      ['s1', 'l'],
      ['s2', 'x'],
    ]);
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual([
      ['s1', 'l'],
      ['s2', 'x'],
      ['s1', 'abc'],
    ]);
  });

  it('reports a failed write and goes on with the next one', async () => {
    const errors: string[] = [];
    let n = 0;
    const writer = new InputWriter(
      () => (++n === 1 ? Promise.reject(new Error('会话不存在')) : Promise.resolve()),
      (error, id, data) => errors.push(`${id}:${data}:${(error as Error).message}`),
    );
    writer.enqueue('s', 'a');
    await new Promise((r) => setTimeout(r, 0));
    writer.enqueue('s', 'b');
    await new Promise((r) => setTimeout(r, 0));
    expect(errors).toEqual(['s:a:会话不存在']);
    expect(n).toBe(2);
  });

  it('ignores an empty identifier or text', async () => {
    const write = vi.fn(() => Promise.resolve());
    const writer = new InputWriter(write, () => {});
    writer.enqueue('', 'a');
    writer.enqueue('s', '');
    await Promise.resolve();
    expect(write).not.toHaveBeenCalled();
  });
});

describe('clear-screen detector', () => {
  it.each([
    ['CLS then 2J within 5 s', 'CLS', 1000, '\x1b[H\x1b[2Jprompt>', true, '\x1b[H\x1b[2J\x1b[3Jprompt>', '\x1b[2J\x1b[3Jprompt>'],
    ['clear then ESC c', ' clear ', 100, 'x\x1bcy', true, 'x\x1bcy', '\x1bcy'],
    ['after 5 s the mark is gone', 'clear', 5001, '\x1b[2J', false, '\x1b[2J', undefined],
    ['another command', 'ls', 10, '\x1b[2J', false, '\x1b[2J', undefined],
  ])('%s', (_n, line, delay, chunk, cleared, text, replay) => {
    const d = new ClearScreenDetector();
    d.markCommand(line, 1000);
    const out = d.process(chunk, 1000 + delay);
    expect(out.cleared).toBe(cleared);
    expect(out.text).toBe(text);
    expect(out.replay).toBe(replay);
  });

  it('finds a sequence split across two chunks', () => {
    const d = new ClearScreenDetector();
    d.markCommand('clear', 0);
    expect(d.process('ab\x1b[', 1).cleared).toBe(false);
    const out = d.process('2Jrest', 2);
    expect(out).toEqual({ text: '2J\x1b[3Jrest', cleared: true, replay: '\x1b[2J\x1b[3Jrest' });
  });

  it('drops the mark when the clock went backwards', () => {
    const d = new ClearScreenDetector();
    d.markCommand('clear', 1000);
    expect(d.process('\x1b[2J', 999).cleared).toBe(false);
    expect(d.process('\x1b[2J', 1001).cleared).toBe(false);
  });
});

describe('top guard', () => {
  it.each([
    ['top', true],
    ['  top -d 1', true],
    ['/usr/bin/top', true],
    ['command top', true],
    ['env TERM=xterm top', true],
    ['env -u LANG TERM=xterm top -o %CPU', true],
    ['top -b', false],
    ['top -n1', false],
    ['top -n 1', false],
    ['top --help', false],
    ['top -- -b', true],
    ['top | head', false],
    ['top; ls', false],
    ['`top`', false],
    ['htop', false],
    ['sudo top', false],
    ['"top"', true],
  ])('%j is a plain top run: %s', (line, plain) => {
    expect(isPlainTopCommand(line)).toBe(plain);
  });

  function manualTimers() {
    const pending = new Map<number, () => void>();
    let next = 1;
    const timers: TimerHost = {
      setTimeout: (cb) => {
        pending.set(next, cb);
        return next++;
      },
      clearTimeout: (h) => pending.delete(h as number),
    };
    return { timers, fire: () => [...pending.entries()].forEach(([k, cb]) => (pending.delete(k), cb())), count: () => pending.size };
  }

  it('switches to the alternate screen after the command line, and back before the prompt after q', () => {
    const local: string[] = [];
    const { timers, count } = manualTimers();
    const guard = new TopScreenGuard((t) => local.push(t), timers);
    guard.enter();
    guard.enter();
    // The rest of the echo and the shell's line feed stay on the main screen.
    expect(guard.process('op\r')).toBe('op\r');
    expect(guard.process('\n\x1b[?2004l\r\x1b[Htop - 10:00 up')).toBe('\n\x1b[?1049h\x1b[?2004l\r\x1b[Htop - 10:00 up');
    expect(guard.process('\r\nTasks: 1 total\r\n')).toBe('\r\nTasks: 1 total\r\n');
    guard.checkExitKeys('q');
    expect(count()).toBe(1);
    expect(guard.process('last frame\r\nuser@h:~$ ')).toBe('last frame\r\n\x1b[?1049luser@h:~$ ');
    expect(guard.isGuarded()).toBe(false);
    expect(count()).toBe(0);
    expect(local).toEqual([]);
  });

  // A user who types on right after q: the shell's prompt and the echo of what was typed come
  // in one piece of output, and the screen is still left before the prompt.
  it.each([
    ['keys one by one', ['q', 'e', 'c'], 'last frame\r\nuser@h:~$ e', 'last frame\r\n\x1b[?1049luser@h:~$ e', false],
    ['the exit key and the next command in one piece', ['qecho hi'], 'user@h:~$ echo h', '\x1b[?1049luser@h:~$ echo h', false],
    ['an echo of something else is not the prompt', ['q', 'ls'], 'user@h:~$ x', 'user@h:~$ x', true],
  ])('%s', (_name, typed, chunk, out, stillGuarded) => {
    const guard = new TopScreenGuard(() => {}, manualTimers().timers);
    guard.enter();
    guard.process('op\r\n');
    guard.process('\x1b[Htop - 10:00 up\r\n');
    typed.forEach((data) => guard.checkExitKeys(data));
    expect(guard.process(chunk)).toBe(out);
    expect(guard.isGuarded()).toBe(stillGuarded);
  });

  it('ends the guard unchanged when the program switches screens itself', () => {
    const guard = new TopScreenGuard(() => {}, manualTimers().timers);
    guard.enter();
    expect(guard.process('\x1b[?1049h frame')).toBe('\x1b[?1049h frame');
    expect(guard.isGuarded()).toBe(false);
  });

  it('leaves the screen when the fallback fires, at once at a boundary or at the next boundary', () => {
    const local: string[] = [];
    const t = manualTimers();
    const guard = new TopScreenGuard((x) => local.push(x), t.timers);
    guard.enter();
    guard.process('\r\n');
    guard.checkExitKeys('\x03');
    t.fire();
    expect(local).toEqual(['\x1b[?1049l']);

    const t2 = manualTimers();
    const guard2 = new TopScreenGuard((x) => local.push(x), t2.timers);
    guard2.enter();
    guard2.process('\r\nframe \x1b[3');
    guard2.checkExitKeys('Q');
    t2.fire();
    expect(local).toHaveLength(1);
    expect(guard2.process('1mred')).toBe('1m\x1b[?1049lred');
  });
});

describe('prompt lines', () => {
  it.each([
    ['user@host:~$ ', true],
    ['\x1b[01;32mroot@h\x1b[0m:~# ', true],
    ['motd line\r\n➜ ', true],
    ['➜  project ', false],
    ['zsh% ', true],
    ['Last login: today\r\n', false],
    ['$', false],
    ['100%', false],
  ])('%j ends in a shell prompt: %s', (text, prompt) => {
    expect(endsWithShellPrompt(text)).toBe(prompt);
  });

  it.each([
    ['Password: ', true],
    ['root@10.0.0.1\'s password:', true],
    ['[sudo] password for u: ', true],
    ["Enter passphrase for key '/home/u/.ssh/id_ed25519': ", true],
    ['请输入密码：', true],
    ['Password (again): ', true],
    ['\x1b[1mPassword:\x1b[0m ', true],
    // As the programs print them (OpenSSL 3, sudo, OpenSSH's ssh and ssh-keygen, PAM's OATH
    // module through ssh, a token's PIN, a one-time code).
    ['Enter pass phrase for k.pem:', true],
    ['Enter PEM pass phrase:', true],
    ['[sudo] password for nobody: ', true],
    ['Enter passphrase: ', true],
    ["(root@127.0.0.1) One-time password (OATH) for `root': ", true],
    ["Enter PIN for 'SoftHSM token': ", true],
    ['Enter PIN for ED25519-SK key /root/.ssh/id_ed25519_sk: ', true],
    ['PIN: ', true],
    ['Token code: ', true],
    ['Verification code: ', true],
    ['Enter PASSCODE: ', true],
    ['请输入验证码：', true],
    ['Username: ', false],
    ['Spinning up workers: ', false],
    ['Pinned version: ', false],
    ['password changed successfully\r\n$ ', false],
    ['the password is far from the colon in this line: ' + 'x'.repeat(80) + ': ', false],
  ])('%j is a password prompt: %s', (text, prompt) => {
    expect(chunkEndsWithPasswordPrompt(text)).toBe(prompt);
  });

  // Only the echo of the typed line is set aside: a prompt the remote side prints after it,
  // or while text typed ahead waits, still counts.
  it.each([
    ["u@h:~$ read -s -p '[sudo] password for u:", "read -s -p '[sudo] password for u: ' x", true],
    ["u@h:~$ echo PASSWORD:", 'echo password:', true],
    ['[sudo] password for u: ', '', false],
    ['[sudo] password for u: ', 'hunter2', false],
    ["u@h:~$ read -p 'password:' x\r\nEnter passphrase for key '/k':", "read -p 'password:' x", false],
  ])('%j echoes what was typed (%j): %s', (line, typed, echo) => {
    expect(isEchoOfTyped(line, typed)).toBe(echo);
  });
});

describe('key precedence', () => {
  const base = (over: Partial<KeyContext> = {}): KeyContext => ({
    shortcutsEnabled: true,
    globalBindings: defaultShortcuts(false),
    terminalBindings: defaultTerminalShortcuts(false),
    altScreen: false,
    serial: false,
    hasSelection: false,
    preserveScrollbackOnCtrlL: true,
    completionOpen: false,
    completionUserSelected: false,
    linux: true,
    canOpenHistory: true,
    ...over,
  });
  const key = (k: string, mods: Partial<KeyboardEventInit> = {}, code?: string) =>
    new KeyboardEvent('keydown', { key: k, code: code ?? (k.length === 1 ? `Key${k.toUpperCase()}` : k), ...mods });
  const withMode = (id: string, mode: ConflictMode) => defaultTerminalShortcuts(false).map((b) => (b.id === id ? { ...b, conflictMode: mode } : b));

  it.each([
    ['Ctrl+C without selection (smart) reaches the remote side', key('c', { ctrlKey: true }), base(), { kind: 'terminal-pass' }],
    ['Ctrl+C with a selection (smart) copies', key('c', { ctrlKey: true }), base({ hasSelection: true }), { kind: 'terminal-action', action: 'TERM_COPY' }],
    ['Ctrl+C in app mode always copies', key('c', { ctrlKey: true }), base({ terminalBindings: withMode('TERM_COPY', 'app') }), { kind: 'terminal-action', action: 'TERM_COPY' }],
    ['Ctrl+V in terminal mode goes on', key('v', { ctrlKey: true }), base({ terminalBindings: withMode('TERM_PASTE', 'terminal') }), { kind: 'terminal-pass' }],
    ['Ctrl+F opens search', key('f', { ctrlKey: true }), base(), { kind: 'terminal-action', action: 'TERM_SEARCH' }],
    ['Alt+T is a workspace action', key('t', { altKey: true }), base(), { kind: 'workspace', action: 'TAB_NEW' }],
    ['Alt+T with shortcuts off is typing', key('t', { altKey: true }), base({ shortcutsEnabled: false }), { kind: 'pass' }],
    ['Ctrl+C with shortcuts off goes on even with a selection', key('c', { ctrlKey: true }), base({ shortcutsEnabled: false, hasSelection: true }), { kind: 'pass' }],
    ['Ctrl+L keeps the scrollback', key('l', { ctrlKey: true }), base(), { kind: 'ctrl-l' }],
    ['Ctrl+L in the alternate screen is the clear binding', key('l', { ctrlKey: true }), base({ altScreen: true }), { kind: 'terminal-action', action: 'TERM_CLEAR' }],
    ['a plain key in the alternate screen goes on', key('q', { altKey: true }), base({ altScreen: true }), { kind: 'pass' }],
    ['Ctrl+Shift+C copies', key('C', { ctrlKey: true, shiftKey: true }), base(), { kind: 'copy' }],
    ['Ctrl+R opens the history', key('r', { ctrlKey: true }), base(), { kind: 'open-history' }],
    ['Ctrl+R without a saved host goes on', key('r', { ctrlKey: true }), base({ canOpenHistory: false }), { kind: 'pass' }],
    ['Ctrl+Space opens completion off Linux', key(' ', { ctrlKey: true }, 'Space'), base({ linux: false }), { kind: 'open-completion' }],
    ['Ctrl+Space on Linux is the key', key(' ', { ctrlKey: true }, 'Space'), base(), { kind: 'pass' }],
    ['Enter with a user-selected suggestion accepts it', key('Enter'), base({ completionOpen: true, completionUserSelected: true }), { kind: 'completion', op: 'accept' }],
    ['Tab without a selection hides the panel and goes on', key('Tab'), base({ completionOpen: true }), { kind: 'completion', op: 'hide-pass' }],
    ['a composing key goes on', new KeyboardEvent('keydown', { key: 'Process', keyCode: 229 } as KeyboardEventInit), base(), { kind: 'pass', ime: 'composition' }],
    ['Caps Lock marks a language switch', key('CapsLock'), base(), { kind: 'pass', ime: 'switch' }],
  ])('%s', (_n, event, ctx, decision) => {
    expect(decideKey(event, ctx)).toEqual(decision);
  });
});

describe('paste and drop', () => {
  it('cuts a paste of 150,000 characters to 100,000 and says how long it was', () => {
    expect(cutPaste('a'.repeat(150_000))).toEqual({ text: 'a'.repeat(100_000), cutFrom: 150_000 });
    expect(cutPaste('short')).toEqual({ text: 'short' });
    const pair = 'a'.repeat(99_999) + '😀' + 'b';
    expect(cutPaste(pair).text).toHaveLength(99_999);
  });

  it.each([
    ['/home/u/file.txt', '/home/u/file.txt'],
    ['/home/u/my file.txt', "'/home/u/my file.txt'"],
    ["/tmp/it's", "'/tmp/it'\\''s'"],
    ['C:\\Users\\u\\My Docs\\a.txt', '"C:\\Users\\u\\My Docs\\a.txt"'],
    ['\\\\server\\share\\x y', '"\\\\server\\share\\x y"'],
    ['D:\\say "hi".txt', '"D:\\say \\"hi\\".txt"'],
    ['/tmp/$HOME', "'/tmp/$HOME'"],
  ])('quotes %j as %j', (path, quoted) => {
    expect(quoteDroppedPath(path)).toBe(quoted);
  });

  it('joins dropped paths with spaces', () => {
    expect(dropText(['/a', '/b c'])).toBe("/a '/b c'");
  });

  it.each([
    ['c;aGVsbG8=', { kind: 'write', text: 'hello' }],
    ['c;5Lit5paH', { kind: 'write', text: '中文' }],
    ['c;', { kind: 'ignore' }],
    ['c;?', { kind: 'refuse' }],
    ['aGVsbG8=', null],
    ['c;not base64!', null],
  ])('OSC 52 payload %j', (payload, outcome) => {
    expect(parseOsc52(payload)).toEqual(outcome);
  });

  it('maps the erase key to BS for a BS session only', () => {
    expect(mapBackspace('a\x7f', 'BS')).toBe('a\x08');
    expect(mapBackspace('a\x7f', 'DEL')).toBe('a\x7f');
  });
});

describe('input-method guard', () => {
  it('drops a commit that repeats what the composition already sent', () => {
    const g = new ImeGuard();
    g.keydown({ keyCode: 229 }, 0);
    g.compositionStart('$ ', 10);
    g.sent('你好', 20);
    g.compositionEnd(30);
    expect(g.isDuplicateCommit('你好', '$ 你好', 100)).toBe(true);
    expect(g.isDuplicateCommit('你好', '$ 你好', 900)).toBe(false);
    expect(g.isDuplicateCommit('\r', '$ 你好', 100)).toBe(false);
  });

  it('feeds an insertText right after a 229 keydown as typing', () => {
    const g = new ImeGuard();
    g.keydown({ keyCode: 229 }, 1000);
    expect(g.insertText('ls', true, 1050)).toBe('ls');
    expect(g.insertText('ls', true, 1200)).toBeNull();
    expect(g.insertText('中', true, 1050)).toBeNull();
    expect(g.insertText('ls', false, 1050)).toBeNull();
  });
});

describe('a pane taking the focus', () => {
  // The DOM: this pane's widget, another pane's widget, quick open's box in a dialog, a form's
  // text box, an editor, a tab button.
  const build = () => {
    document.body.innerHTML = `
      <div id="pane"><textarea class="xterm-helper-textarea" id="mine"></textarea></div>
      <div id="other"><textarea class="xterm-helper-textarea" id="theirs"></textarea></div>
      <div role="dialog"><input id="quick" /><button id="dialog-button">x</button></div>
      <input id="field" /><div contenteditable="true" id="editor"></div><button id="tab">tab</button>`;
    return document.getElementById('pane');
  };
  it.each([
    ['nothing focused', null, false],
    ['the body', 'body', false],
    ['its own widget', 'mine', false],
    ["another pane's widget", 'theirs', false],
    ['a tab button', 'tab', false],
    ["quick open's box", 'quick', true],
    ["a dialog's button", 'dialog-button', true],
    ["a form's text box", 'field', true],
    ['an editor', 'editor', true],
  ])('%s: held elsewhere %s', (_name, id, held) => {
    const pane = build();
    const active = id === null ? null : id === 'body' ? document.body : document.getElementById(id);
    expect(focusHeldElsewhere(active, pane)).toBe(held);
  });
  it('a box on a hidden screen holds nothing', () => {
    const pane = build();
    const field = document.getElementById('field')!;
    Object.assign(field, { checkVisibility: () => false });
    expect(focusHeldElsewhere(field, pane)).toBe(false);
    Object.assign(field, { checkVisibility: () => true });
    expect(focusHeldElsewhere(field, pane)).toBe(true);
  });
});
