// The terminal workspace in Chromium against the real core: the screen renders, a local
// pane runs the shell (typing, resizing, its exit), a Telnet pane reaches a real telnetd and
// an SSH pane reports its start failure, splits and the find bar work on real widgets,
// recordings list and play back, and the tabs come back after a restart of the core without
// opening anything new.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync, closeSync } from 'node:fs';
import { createServer, type AddressInfo, type Server } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import { dispatchWindowEvent, invoke as invokeOn } from './fixtures';
import { startCore, type ServedCore } from './harness';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
test.describe.configure({ mode: 'serial' });

let core: ServedCore;
let page: Page;
let telnetd: Server;
const telnetdChildren: ChildProcess[] = [];
const loginDir = mkdtempSync(join(tmpdir(), 'marvolt-telnetd-'));

test.beforeAll(async ({ browser }) => {
  mkdirSync(RESULTS, { recursive: true });
  core = await startCore();
  page = await browser.newPage();
  // Debian's telnetd, started per connection as inetd does, with a shell for its login.
  const login = join(loginDir, 'login.sh');
  writeFileSync(login, '#!/bin/sh\nexec /bin/sh -i\n');
  chmodSync(login, 0o700);
  telnetd = createServer((socket) => {
    telnetdChildren.push(spawn('/usr/sbin/telnetd', ['-h', '-E', login], { stdio: [socket, socket, socket] }));
    socket.destroy();
  });
  await new Promise<void>((done) => telnetd.listen(0, '127.0.0.1', done));
});
test.afterAll(async () => {
  await page?.close();
  await core?.stop();
  telnetd?.close();
  for (const child of telnetdChildren) child.kill('SIGKILL');
  rmSync(loginDir, { recursive: true, force: true });
});

const invoke = <T = unknown>(cmd: string, args: Record<string, unknown> = {}) => invokeOn<T>(page, cmd, args);

/** The text of every row of a pane's terminal buffer. */
async function paneText(pane: ReturnType<Page['locator']>): Promise<string> {
  return pane.evaluate((el) => (el as HTMLElement & { terminalText?: () => string }).terminalText?.() ?? '');
}

/** Types a line into a pane's terminal. */
async function typeLine(pane: ReturnType<Page['locator']>, line: string) {
  await pane.locator('.xterm-screen').click();
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}

/** The last "S<rows> <cols>S" a pane shows. */
async function lastSize(pane: ReturnType<Page['locator']>): Promise<string | null> {
  const all = [...(await paneText(pane)).matchAll(/S(\d+ \d+)S/g)];
  return all.length ? all[all.length - 1][1] : null;
}

async function openTerminalScreen() {
  await page.getByTestId('sidebar').getByRole('button', { name: 'Terminal', exact: true }).click();
  await expect(page.getByTestId('screen-TERMINAL')).toBeVisible();
}

test('the empty workspace offers local shells and a local pane runs the shell until it exits', async () => {
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await openTerminalScreen();
  await expect(page.getByTestId('terminal-empty')).toBeVisible();
  await expect(page.getByTestId('terminal-empty')).toContainText('/bin/bash');
  await page.screenshot({ path: `${RESULTS}terminal-empty-dark.png` });

  await page.getByTestId('new-local-terminal').click();
  const pane = page.getByTestId('terminal-pane').first();
  await expect(pane).toBeVisible();
  await expect(page.getByTestId('terminal-tab')).toHaveCount(1);
  await expect(page.getByTestId('terminal-toolbar')).toBeVisible();

  // The shell computes the markers, so the echo of the typed line never matches them.
  await typeLine(pane, 'echo M$((40+2))M; echo S$(stty size)S');
  await expect.poll(() => paneText(pane)).toContain('M42M');
  // An emoji takes two cells, as the programs that print it count: "XYZ" written from the
  // line's start covers "A" and the emoji's two cells and leaves "B" (one cell would leave
  // nothing of it).
  await typeLine(pane, "printf 'A\\360\\237\\230\\200B\\rXY%s\\n' Z; echo W$((6*7))W");
  await expect.poll(() => paneText(pane)).toContain('W42W');
  expect((await paneText(pane)).split('\n')).toContain('XYZB');
  await expect.poll(() => lastSize(pane)).not.toBeNull();
  const before = await lastSize(pane);
  await page.setViewportSize({ width: 900, height: 560 });
  // Asked again until the shell reports the new size: the resize reaches it in its own time.
  await expect
    .poll(async () => {
      await typeLine(pane, 'echo S$(stty size)S');
      return lastSize(pane);
    }, { timeout: 15_000 })
    .not.toBe(before);
  await page.screenshot({ path: `${RESULTS}terminal-local-shell.png` });
  await page.setViewportSize({ width: 1280, height: 800 });

  await typeLine(pane, 'exit');
  await expect.poll(() => paneText(pane)).toContain('[process exited with code 0]');
});

test('a Telnet pane reaches telnetd, serial and SSH panes report their start failure; a split shows both panes', async () => {
  const port = (telnetd.address() as AddressInfo).port;
  await dispatchWindowEvent(page, 'open-terminal-with-telnet', { telnet: { host: '127.0.0.1', port, username: 'u' } });
  await expect(page.getByTestId('terminal-tab').last()).toContainText(`Telnet · u@127.0.0.1:${port}`);
  const telnet = page.locator('[data-testid="terminal-pane"][data-kind="Telnet"]');
  await typeLine(telnet, 'echo T$((3+4))T; echo S$(stty size)S');
  await expect.poll(() => paneText(telnet)).toContain('T7T');
  // The window size reached the server's terminal by NAWS.
  await expect.poll(() => lastSize(telnet)).toMatch(/^\d+ \d+$/);
  expect(await lastSize(telnet)).not.toBe('0 0');
  await page.screenshot({ path: `${RESULTS}terminal-telnet.png` });

  const serial = (await invoke('create_host', {
    input: { name: 'console', protocol: 'SERIAL', ip: '', group: '', tags: [], osType: 'linux', serialConfig: { portName: '/dev/ttyMARVOLT9', baudRate: 9600 } },
  })) as { id: string };
  await dispatchWindowEvent(page, 'calvex:refresh-hosts');
  await page.waitForTimeout(300);
  await dispatchWindowEvent(page, 'open-terminal-with-host', { hostId: serial.id });
  const serialPane = page.locator('[data-testid="terminal-pane"][data-kind="Serial"]');
  // The core's serial command is there; the port is not.
  await expect.poll(() => paneText(serialPane)).toContain('[failed to start session: 打开串口 /dev/ttyMARVOLT9 失败');
  await expect(page.getByTestId('terminal-tab').last()).toContainText('SERIAL · console');

  // An SSH host on a port nobody listens on: the progress card reports the refused
  // connection and offers a retry.
  const closedPort = await new Promise<number>((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
  const ssh = (await invoke('create_host', {
    input: { name: 'web', protocol: 'SSH', ip: '127.0.0.1', port: closedPort, username: 'u', group: '', tags: [], osType: 'linux' },
  })) as { id: string };
  await dispatchWindowEvent(page, 'calvex:refresh-hosts');
  await page.waitForTimeout(300);
  await dispatchWindowEvent(page, 'open-terminal-with-host', { hostId: ssh.id });
  const progress = page.getByTestId('progress-overlay');
  await expect(progress).toContainText('Connection failed');
  // The core's line in the page's language (an English page here).
  await expect(progress).toContainText(`[Connection failed] Target: 127.0.0.1:${closedPort} | Error: Connection refused (127.0.0.1:${closedPort})`);
  await expect(progress).toContainText('[ECONNREFUSED]');
  // The core's own text stays beside it.
  await expect(progress.locator(`[data-original^="[连接失败] 目标: 127.0.0.1:${closedPort} | 错误: Socket 连接被拒绝"]`).first()).toBeAttached();
  await expect(page.getByTestId('terminal-tab').last()).toContainText('SSH · web');
  await page.screenshot({ path: `${RESULTS}terminal-ssh-failed.png` });
  await progress.getByRole('button', { name: 'Close' }).click();
  await expect(page.getByTestId('terminal-tab').filter({ hasText: 'SSH · web' })).toHaveCount(0);

  // Back to the local tab, split it with another local terminal.
  await page.getByTestId('terminal-tab').first().click();
  await page.getByTestId('split-vertical').click();
  await page.getByTestId('split-picker').getByRole('button', { name: 'Local terminal' }).click();
  const body = page.locator('[data-testid="tab-body"]:not([hidden])');
  await expect(body.getByTestId('terminal-pane')).toHaveCount(2);
  const second = body.getByTestId('terminal-pane').nth(1);
  await typeLine(second, 'echo findme-$((1+1))');
  await expect.poll(() => paneText(second)).toContain('findme-2');
  await page.screenshot({ path: `${RESULTS}terminal-split-dark.png` });
});

test('the find bar counts matches in the scrollback', async () => {
  const body = page.locator('[data-testid="tab-body"]:not([hidden])');
  await body.getByTestId('terminal-pane').nth(1).locator('.xterm-screen').click();
  await page.keyboard.press('Control+f');
  const bar = page.getByTestId('find-bar');
  await expect(bar).toBeVisible();
  await bar.locator('input').fill('findme-2');
  await expect(page.getByTestId('find-count')).toHaveText('1/1');
  await bar.locator('input').fill('no such text anywhere');
  await expect(page.getByTestId('find-count')).toHaveText('No match');
  await bar.locator('input').fill('findme');
  await page.screenshot({ path: `${RESULTS}terminal-find-bar.png` });
  await bar.locator('input').press('Escape');
  await expect(bar).toBeHidden();
});

test('a recording saved in the folder lists and plays back', async () => {
  const recording = {
    meta: { version: 2, width: 80, height: 24, timestamp: Math.floor(Date.now() / 1000), duration: 1.2, title: 'demo session', host: 'u@h:22', sessionId: 's', env: { TERM: 'xterm-256color' } },
    events: [
      { time: 0, type: 'o', data: '\u001b[1;32mu@h\u001b[0m:~$ ' },
      { time: 0.4, type: 'i', data: 'ls\r' },
      { time: 0.5, type: 'o', data: 'ls\r\nREADME.md  src  tests\r\n\u001b[1;32mu@h\u001b[0m:~$ ' },
    ],
  };
  await invoke('save_recording', { id: `rec_${Date.now()}_abcdef`, content: JSON.stringify(recording, null, 2) });
  await page.getByTestId('recording-menu').click();
  await page.getByRole('button', { name: 'Recordings' }).click();
  const dialog = page.getByTestId('recordings-dialog');
  await expect(dialog.getByTestId('recording-row')).toHaveCount(1);
  await expect(dialog).toContainText('demo session');
  await dialog.getByRole('button', { name: 'Play' }).click();
  const player = page.getByTestId('player');
  await expect(player.locator('.xterm')).toBeVisible();
  await player.getByTestId('player-play').click();
  await expect(page.getByTestId('player-time')).toHaveText('0:01 / 0:01', { timeout: 5_000 });
  await page.screenshot({ path: `${RESULTS}terminal-player.png` });
  await page.keyboard.press('Escape');
  await expect(player).toBeHidden();
  await expect(dialog).toBeVisible();

  // GIF export: the served page has no save dialog, so the file arrives as a download.
  const downloading = page.waitForEvent('download', { timeout: 30_000 });
  await dialog.locator('select.recording-export').selectOption('gif');
  const download = await downloading;
  const bytes = readFileSync((await download.path())!);
  expect(bytes.subarray(0, 6).toString('latin1')).toBe('GIF89a');
  // One graphic control extension per frame: 1.2 s at 10 frames a second.
  expect(bytes.toString('latin1').split('\x21\xf9\x04').length - 1).toBe(12);
  expect(download.suggestedFilename()).toBe('demo session.gif');
  await page.keyboard.press('Escape');
});

test('renames a tab, and the tabs come back after a restart without a second open per pane', async () => {
  const first = page.getByTestId('terminal-tab').first();
  await first.dblclick();
  const input = first.locator('input');
  await input.fill('work');
  await input.press('Enter');
  await expect(first).toContainText('work');
  const tabs = await page.getByTestId('terminal-tab').count();

  core = await core.restart();
  const creates: string[] = [];
  page.on('websocket', (socket) =>
    socket.on('framesent', (frame) => {
      try {
        const message = JSON.parse(String(frame.payload));
        if (message.kind === 'invoke' && (message.cmd === 'session_create' || message.cmd === 'serial_create')) creates.push(JSON.stringify(message.args));
      } catch {
        // not a bridge frame
      }
    }),
  );
  await page.goto(core.url);
  await openTerminalScreen();
  await expect(page.getByTestId('terminal-tab')).toHaveCount(tabs);
  await expect(page.getByTestId('terminal-tab').first()).toContainText('work');
  await expect.poll(() => creates.length).toBe(tabs + 1);
  for (const args of creates) expect(args).not.toContain('autoExec');
});

test('a light theme draws the split workspace in its colours', async () => {
  await page.evaluate(() => localStorage.setItem('kestro_terminal_theme', 'github-light'));
  await page.reload();
  await openTerminalScreen();
  await page.getByTestId('terminal-tab').first().click();
  const body = page.locator('[data-testid="tab-body"]:not([hidden])');
  await expect(body.getByTestId('terminal-pane')).toHaveCount(2);
  await expect.poll(() => paneText(body.getByTestId('terminal-pane').first())).toMatch(/[#$] /);
  const background = await body.getByTestId('terminal-pane').first().evaluate((el) => getComputedStyle(el).backgroundColor);
  expect(background).toBe('rgb(255, 255, 255)');
  await page.screenshot({ path: `${RESULTS}terminal-split-light.png` });
});

test('line numbers and wide mode follow the terminal settings', async () => {
  await page.evaluate(() => {
    const stored = JSON.parse(localStorage.getItem('kestro_terminal_settings') ?? '{}');
    localStorage.setItem('kestro_terminal_settings', JSON.stringify({ ...stored, lineNumbers: { enabled: true }, wideMode: { enabled: true, cols: 300 } }));
  });
  await page.reload();
  await openTerminalScreen();
  await page.getByTestId('terminal-tab').first().click();
  const pane = page.locator('[data-testid="tab-body"]:not([hidden])').getByTestId('terminal-pane').first();
  await expect(pane.locator('.terminal-line-numbers div').first()).toHaveText('1');
  await expect.poll(() => pane.locator('.terminal-scroll').evaluate((el) => el.scrollWidth > el.clientWidth * 1.5)).toBe(true);
  await page.screenshot({ path: `${RESULTS}terminal-line-numbers-wide.png` });
  await page.evaluate(() => localStorage.removeItem('kestro_terminal_settings'));
});

test('a serial pane on a pseudo-terminal line shows what the line sends and its end', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'marvolt-serial-'));
  const ours = join(dir, 'ours');
  const far = join(dir, 'far');
  const socat = spawn('socat', [`pty,raw,echo=0,link=${ours}`, `pty,raw,echo=0,link=${far}`], { stdio: 'ignore' });
  try {
    await expect.poll(() => existsSync(ours) && existsSync(far)).toBe(true);
    const host = (await invoke('create_host', {
      input: { name: 'line', protocol: 'SERIAL', ip: '', group: '', tags: [], osType: 'linux', serialConfig: { portName: ours, baudRate: 9600 } },
    })) as { id: string };
    await dispatchWindowEvent(page, 'calvex:refresh-hosts');
    await page.waitForTimeout(300);
    await dispatchWindowEvent(page, 'open-terminal-with-host', { hostId: host.id });
    const pane = page.locator('[data-testid="tab-body"]:not([hidden])').locator('[data-testid="terminal-pane"][data-kind="Serial"]');
    await expect.poll(() => paneText(pane)).toContain(`[Connected to ${ours} @ 9600 baud]`);
    const fd = openSync(far, 'w');
    writeSync(fd, 'boot: 中文 ok\nsecond line\n');
    closeSync(fd);
    await expect.poll(() => paneText(pane)).toContain('boot: 中文 ok\nsecond line');
    // The serial toolbar: the hex view shows what comes next as a dump.
    const toolbar = page.locator('[data-testid="tab-body"]:not([hidden])').getByTestId('serial-toolbar');
    await expect(toolbar).toContainText(`${ours} 9600 baud`);
    await toolbar.getByRole('button', { name: 'HEX' }).click();
    const hexFd = openSync(far, 'w');
    writeSync(hexFd, 'AB\x01');
    closeSync(hexFd);
    await expect.poll(() => paneText(pane)).toContain('00000000  41 42 01');
    await toolbar.getByRole('button', { name: 'Show Status' }).click();
    await expect(toolbar.getByTestId('serial-lamp-CTS')).toBeVisible();
    await page.screenshot({ path: `${RESULTS}terminal-serial-toolbar.png` });
    socat.kill('SIGTERM');
    await expect(pane.getByTestId('disconnected-overlay')).toBeVisible({ timeout: 15_000 });
    await page.screenshot({ path: `${RESULTS}terminal-serial-closed.png` });
    await expect(toolbar).toBeHidden();
    expect(await paneText(pane)).toContain('[Serial port disconnected:');
  } finally {
    socat.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  }
});
