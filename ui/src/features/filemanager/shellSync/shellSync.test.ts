import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { detectShell, diagnose, oneTimeLine, permanentCommand, readRcCommand, upgradeCommand, usableDirectory, type ShellKind } from './shellSync';

// The start-up file edits run in the real bash and zsh with a scratch HOME; the report
// sequence is then taken from what the configured shell prints.
let home = '';
beforeEach(() => {
  home = mkdtempSync(join(tmpdir(), 'fm-shellsync-'));
});
afterEach(() => rmSync(home, { recursive: true, force: true }));

const env = () => ({ ...process.env, HOME: home, HOSTNAME: 'box', HOST: 'box', PROMPT_COMMAND: '' });
const sh = (script: string) => execFileSync('sh', ['-c', script], { env: env(), encoding: 'utf8' });
const rc = (shell: ShellKind) => join(home, shell === 'bash' ? '.bashrc' : '.zshrc');

/** What the shell prints at its next prompt after `cd /tmp`, with the start-up file loaded. */
function promptReport(shell: ShellKind, setup = 'source ~/' + (shell === 'bash' ? '.bashrc' : '.zshrc')): string {
  const hook = shell === 'bash' ? 'eval "$PROMPT_COMMAND"' : 'for f in $precmd_functions; do $f; done; (( $+functions[precmd] )) && precmd; true';
  return execFileSync(shell, ['-c', `${setup}; cd /tmp; ${hook}`], { env: env(), encoding: 'utf8' });
}
const REPORT = '\x1b]7;file://box/tmp\x1b\\';

describe.each(['bash', 'zsh'] as const)('%s start-up file', (shell) => {
  it('the permanent set-up appends one block, twice run, and the shell then reports its directory', () => {
    writeFileSync(rc(shell), 'alias ll="ls -l"\n');
    expect(sh(permanentCommand(shell, 'Added'))).toBe(`Added ~/.${shell}rc\n`);
    sh(permanentCommand(shell, 'Added'));
    const text = readFileSync(rc(shell), 'utf8');
    expect(text.startsWith('alias ll="ls -l"\n')).toBe(true);
    expect(text.split('# OSC 7 for SFTP directory sync').length).toBe(2);
    expect(promptReport(shell)).toContain(REPORT);
  });

  it('the one-time line makes the running shell report', () => {
    expect(promptReport(shell, oneTimeLine(shell))).toContain(REPORT);
  });

  it('an old direct assignment is found, and the fix replaces it keeping a .bak', () => {
    const old = shell === 'bash' ? `PROMPT_COMMAND='printf "\\033]7;file://x%s\\033\\\\" "$PWD"'\n` : `precmd() { printf "\\033]7;file://x%s\\033\\\\" "$PWD" }\n`;
    writeFileSync(rc(shell), `export A=1\n${old}`);
    const d = diagnose(shell, sh(readRcCommand(shell)));
    expect(d.issues).toEqual(['检测到旧格式的 OSC 7 配置（直接赋值方式）']);
    expect(d.fixCommand).toBe(upgradeCommand(shell));
    sh(d.fixCommand!);
    expect(readFileSync(`${rc(shell)}.bak`, 'utf8')).toBe(`export A=1\n${old}`);
    const fixed = readFileSync(rc(shell), 'utf8');
    expect(fixed).not.toContain('file://x');
    expect(fixed.startsWith('export A=1\n')).toBe(true);
    expect(promptReport(shell)).toContain(REPORT);
  });
});

describe('diagnosis', () => {
  it.each([
    ['a missing file', 'bash', null, ['配置文件 ~/.bashrc 不存在']],
    ['an empty file', 'zsh', '', ['未找到 OSC 7 目录同步配置']],
    ['two plain assignments beside the new block', 'bash', 'PROMPT_COMMAND=a\n  PROMPT_COMMAND=b\nPROMPT_COMMAND="x;$PROMPT_COMMAND"\n__osc7_cwd() { :; }\n', ['发现 2 处 PROMPT_COMMAND 直接赋值，后面的会覆盖前面的']],
    ['the new block alone', 'zsh', '__osc7_cwd() { :; }\nprecmd_functions+=(__osc7_cwd)\n', ['配置文件语法正确，可能需要重新加载']],
  ] as const)('%s', (_name, shell, content, issues) => {
    if (content !== null) writeFileSync(rc(shell), content);
    const d = diagnose(shell, sh(readRcCommand(shell)));
    expect(d.issues).toEqual(issues);
    expect(d.fixCommand).toBeNull();
    expect(existsSync(`${rc(shell)}.bak`)).toBe(false);
  });
});

describe('what a shell reports', () => {
  it.each([
    ['-zsh\n', 'zsh'],
    ['\x1b[0m/bin/bash\r\n', 'bash'],
    ['sh', null],
  ] as const)('echo $0 printing %j is %s', (output, kind) => {
    expect(detectShell(output)).toBe(kind);
  });
  it.each([
    ['/home/u/src', '/home/u/src'],
    ['relative/dir', null],
    ['/tmp/a\x1b]0;x\x07', null],
    ['/tmp/new\nline', null],
    ['/tmp/c1\u009b', null],
    [42, null],
  ] as const)('directory %j is %j', (raw, usable) => {
    expect(usableDirectory(raw)).toBe(usable);
  });
});
