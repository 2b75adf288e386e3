// X11 forwarding from the host form to a live session, in Chromium against the real core and
// Debian's sshd on loopback (throw-away configuration, X11Forwarding on). Two machines as the
// core sees them:
// - no X server: the core runs without DISPLAY in a mount namespace whose /tmp/.X11-unix is
//   empty, and nothing listens on 127.0.0.1:6000-6009; the form shows the warning with the
//   Linux hint; a session still asks for X11, and a program on the server finds no display;
//   an Xvfb started later in that namespace is found when the user checks again;
// - an Xvfb of this test with access control: the form shows it running; a program in the
//   session's shell draws on exactly that Xvfb (its odd screen size comes back).
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { BridgeRecorder, invoke } from './fixtures';
import { coreBinary } from './harness';
import { loginUser, startRig, type LoopbackRig } from './session';
import { paneText, runInPane } from './terminalPage';
import { accepts } from './tunnelPeers';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ locale: 'en-US', viewport: { width: 1280, height: 800 } });

let scratch: string;
test.beforeAll(() => {
  mkdirSync(RESULTS, { recursive: true });
  scratch = mkdtempSync(join(tmpdir(), 'marvolt-e2e-x11-'));
});
test.afterAll(() => rmSync(scratch, { recursive: true, force: true }));

/**
 * sshd options for X11: the server's xauth writes the forwarded cookies into a file of this
 * test (never ~/.Xauthority), and the session's shell is told where that file is. The first
 * display number is picked at random, so sshd servers of tests running at the same time do
 * not race for the same forwarded display ports.
 */
function x11SshdOptions(name: string): string[] {
  const auth = join(scratch, `${name}-remote.auth`);
  const wrapper = join(scratch, `${name}-xauth`);
  writeFileSync(auth, '', { mode: 0o600 });
  writeFileSync(wrapper, `#!/bin/sh\nexec /usr/bin/xauth -f ${auth} "$@"\n`);
  chmodSync(wrapper, 0o755);
  const offset = 100 + Math.floor(Math.random() * 800);
  return [
    '-oX11Forwarding=yes',
    `-oX11DisplayOffset=${offset}`,
    `-oXAuthLocation=${wrapper}`,
    `-oSetEnv=XAUTHORITY=${auth}`,
  ];
}

/** An Xvfb on a display number it picks itself, accepting only the cookie in its authority file. */
class Xvfb {
  readonly auth = join(scratch, `xvfb-${randomBytes(4).toString('hex')}.auth`);
  display = -1;
  private child: ChildProcess | null = null;

  /** `launcher`: what runs Xvfb (say nsenter into another process's mount namespace). */
  async start(screen: string, launcher: string[] = []) {
    const cookie = randomBytes(16).toString('hex');
    // The server reads the file at start: the cookie must be in it first.
    expect(spawnSync('xauth', ['-q', '-f', this.auth, 'add', ':0', 'MIT-MAGIC-COOKIE-1', cookie]).status).toBe(0);
    const [command, ...first] = [...launcher, 'Xvfb'];
    const child = spawn(command, [...first, '-displayfd', '3', '-auth', this.auth, '-nolisten', 'tcp', '-screen', '0', screen], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    this.child = child;
    this.display = await new Promise<number>((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error('Xvfb named no display within 30 s')), 30_000);
      child.stdio[3]!.on('data', (chunk: Buffer) => {
        text += chunk.toString();
        if (!text.includes('\n')) return;
        clearTimeout(timer);
        resolve(Number(text.trim()));
      });
      child.once('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
    });
    // The cookie of the display it took, for the clients that look it up by number.
    expect(spawnSync('xauth', ['-q', '-f', this.auth, 'add', `:${this.display}`, 'MIT-MAGIC-COOKIE-1', cookie]).status).toBe(0);
  }

  async stop() {
    const child = this.child;
    if (!child || child.exitCode !== null) return;
    await new Promise<void>((done) => {
      child.once('exit', () => done());
      child.kill('SIGTERM');
    });
  }
}

async function openApp(rig: LoopbackRig) {
  await rig.page.goto(rig.core.url);
  await expect(rig.page.getByTestId('desktop-app')).toBeVisible();
  await expect(rig.page.locator('.db-init-overlay')).toBeHidden({ timeout: 30_000 });
  await invoke(rig.page, 'set_setting', { key: 'sftp_auto_sync', value: 'false' });
}

/** Opens the form's advanced section (it stays open from one form to the next). */
async function openAdvanced(form: Locator) {
  const toggle = form.getByRole('button', { name: 'Advanced Settings' });
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
}

async function newHostForm(page: Page): Promise<Locator> {
  await page.locator('[data-screen="HOSTS"]').first().click();
  await page.getByTestId('new-host').click();
  const form = page.getByTestId('host-form');
  await expect(form).toBeVisible();
  return form;
}

/** Opens the edit form of a saved host from its menu in the host list. */
async function editHostForm(page: Page, name: string): Promise<Locator> {
  await page.locator('[data-screen="HOSTS"]').first().click();
  await page.locator('[data-testid="host-card"], [data-testid="host-row"]').filter({ hasText: name }).first().getByTestId('host-menu').click();
  await page.getByRole('button', { name: 'Edit', exact: true }).first().click();
  const form = page.getByTestId('host-form');
  await expect(form).toBeVisible();
  await openAdvanced(form);
  return form;
}

/** Fills the form for the rig's sshd and switches X11 forwarding on; the form stays open. */
async function fillHostWithX11(rig: LoopbackRig, name: string): Promise<Locator> {
  const form = await newHostForm(rig.page);
  await form.getByLabel('Host Alias').fill(name);
  await form.getByLabel('Host / IP').fill('127.0.0.1');
  await form.getByLabel('Port', { exact: true }).fill(String(rig.sshd.port));
  await form.getByLabel('Username').fill(loginUser);
  await form.getByLabel('Password').fill(rig.sshd.password());
  await openAdvanced(form);
  const x11 = form.getByTestId('x11-section');
  await expect(x11.getByTestId('x-server-status')).toHaveCount(0);
  await x11.getByRole('checkbox', { name: 'X11 Forwarding' }).check();
  return form;
}

async function saveHost(page: Page, form: Locator, name: string): Promise<string> {
  await form.getByRole('button', { name: 'Save Host' }).click();
  await expect(form).toBeHidden();
  const hosts = await invoke<{ id: string; name: string; x11Forward?: unknown }[]>(page, 'list_hosts');
  const host = hosts.find((h) => h.name === name)!;
  expect(host.x11Forward).toEqual({ enabled: true, trusted: false });
  return host.id;
}

/** Opens the host in a terminal tab (its key trusted) and waits for the shell's prompt. */
async function openShell(rig: LoopbackRig, hostId: string): Promise<Locator> {
  const { page } = rig;
  await page.getByTestId('sidebar').getByRole('button', { name: 'Terminal', exact: true }).click();
  await page.evaluate((id) => window.dispatchEvent(new CustomEvent('open-terminal-with-host', { detail: { hostId: id } })), hostId);
  const hostKey = page.getByTestId('hostkey-dialog');
  await expect(hostKey).toBeVisible({ timeout: 20_000 });
  await hostKey.getByTestId('hostkey-trust').click();
  const pane = page.locator('[data-testid="tab-body"]:not([hidden]) [data-testid="terminal-pane"][data-kind="Ssh"]').first();
  await expect.poll(() => paneText(pane), { timeout: 30_000 }).toMatch(/[$#] $/m);
  return pane;
}

/** The X11 lines of the session's progress, in order. */
function x11Progress(bridge: BridgeRecorder): string[] {
  return bridge.frames
    .filter((f) => f.direction === 'received' && f.message.kind === 'event' && (f.message as { event?: string }).event === 'ssh-progress')
    .map((f) => (f.message as unknown as { payload: { step: string; message: string } }).payload)
    .filter((p) => p.step === 'x11')
    .map((p) => p.message);
}

test('without an X server the form warns with the Linux hint; the session still forwards and a program finds no display; checking again finds a server started later', async ({ browser }) => {
  const taken: number[] = [];
  for (let n = 0; n < 10; n++) if (await accepts(6000 + n)) taken.push(6000 + n);
  expect(taken, 'another program serves X displays on these TCP ports of this machine').toEqual([]);
  // The core's view of the machine: no DISPLAY, and an empty socket folder of its own.
  const noX = join(scratch, 'marvolt-without-x');
  writeFileSync(
    noX,
    [
      '#!/bin/sh',
      'exec unshare -m --propagation private sh -c \'',
      '  if [ -d /tmp/.X11-unix ]; then mount -t tmpfs -o size=64k,mode=1777 marvolt-no-x /tmp/.X11-unix || exit 1; fi',
      '  unset DISPLAY XAUTHORITY',
      '  exec "$0" "$@"',
      `' ${JSON.stringify(coreBinary())} "$@"`,
      '',
    ].join('\n'),
  );
  chmodSync(noX, 0o755);
  const rig = await startRig(browser, { sshdOptions: x11SshdOptions('no-x'), core: { bin: noX } });
  const later = new Xvfb();
  try {
    const { page } = rig;
    const bridge = new BridgeRecorder(page);
    await openApp(rig);
    const form = await fillHostWithX11(rig, 'no-x-server');
    const status = form.getByTestId('x11-section').getByTestId('x-server-status');
    await expect(status).toContainText('No X server found', { timeout: 15_000 });
    await expect(status).toContainText('X11 forwarding needs an X server running on this computer.');
    // The native hint, line breaks kept; no Windows or macOS advice on this machine.
    await expect(status.locator('.hf-pre')).toHaveText(/^To start one:\n1\. .*\n2\. Make sure the DISPLAY variable is set \(for example :0\)\n3\. .*Xephyr.*\n4\. Click "Check Again"$/);
    await expect(status.locator('.hf-pre')).toHaveAttribute('data-original', /^启动步骤：\n1\. .*\n2\. 确认环境变量 DISPLAY 已设置（例如 :0）\n3\. .*Xephyr.*\n4\. 点击“重新检测”$/);
    await expect(status).not.toContainText('VcXsrv');
    await expect(status).not.toContainText('XQuartz');
    await expect(status.getByRole('link')).toHaveCount(0);
    await form.getByTestId('x11-section').screenshot({ path: `${RESULTS}x11-no-server-form.png` });
    expect(bridge.invokes('check_x_server')).toHaveLength(1);
    await status.getByRole('button', { name: 'Check Again' }).click();
    await expect.poll(() => bridge.invokes('check_x_server').length).toBe(2);
    await expect(status).toContainText('No X server found', { timeout: 15_000 });

    const hostId = await saveHost(page, form, 'no-x-server');
    const pane = await openShell(rig, hostId);
    const sent = bridge.invokes('session_create').at(-1)!.message.args as Record<string, unknown>;
    expect(sent).toMatchObject({ x11ForwardEnabled: true, x11ForwardTrusted: false });
    const lines = x11Progress(bridge);
    expect(lines[0]).toBe('[X11] 正在请求 X11 转发...');
    expect(lines[1]).toMatch(/^\[X11警告\] 未检测到本地 X Server，远程图形界面可能无法打开。\n启动步骤：/);
    expect(lines.slice(2)).toEqual(['[X11] X11 转发已启用 (模式: 不受信任)', '[X11] 本地转发目标: 127.0.0.1:6000']);
    // The server set up a forwarded display; a program on it is turned away.
    await runInPane(page, pane, 'echo "display=$DISPLAY."', /display=localhost:\d+\.0\./);
    await runInPane(page, pane, 'xdpyinfo > /dev/null 2>&1; echo "x-status=$?."', /x-status=[1-9]\d*\./);

    // An X server started afterwards in the core's own socket folder. The form opened again
    // shows the last result until the user checks again, which finds it.
    await later.start('800x600x24', ['nsenter', '-t', String(rig.core.pid), '-m']);
    expect(later.display, 'the core looks for sockets X0 to X9').toBeLessThan(10);
    const again = await editHostForm(page, 'no-x-server');
    const shown = again.getByTestId('x-server-status');
    await expect(shown).toContainText('No X server found');
    await shown.getByRole('button', { name: 'Check Again' }).click();
    await expect(shown).toHaveText(`X server running (Xvfb) /tmp/.X11-unix/X${later.display}`, { timeout: 15_000 });
    await expect(shown.getByRole('button')).toHaveCount(0);
    expect(bridge.invokes('check_x_server')).toHaveLength(3);
  } finally {
    await later.stop();
    await rig.stop();
  }
});

test('with an Xvfb running the form shows it; a program in the session\'s shell draws on that Xvfb', async ({ browser }) => {
  const xvfb = new Xvfb();
  await xvfb.start('1234x567x24');
  const socket = `/tmp/.X11-unix/X${xvfb.display}`;
  const rig = await startRig(browser, {
    sshdOptions: x11SshdOptions('xvfb'),
    core: { env: { DISPLAY: `:${xvfb.display}`, XAUTHORITY: xvfb.auth } },
  });
  try {
    const { page } = rig;
    const bridge = new BridgeRecorder(page);
    await openApp(rig);
    const form = await fillHostWithX11(rig, 'with-xvfb');
    const status = form.getByTestId('x11-section').getByTestId('x-server-status');
    await expect(status).toHaveText(`X server running (Xvfb) ${socket}`, { timeout: 15_000 });
    await expect(form.getByRole('checkbox', { name: /^Trusted mode/ })).not.toBeChecked();
    await form.getByTestId('x11-section').screenshot({ path: `${RESULTS}x11-xvfb-form.png` });
    const hostId = await saveHost(page, form, 'with-xvfb');

    // The result stays with the host list: the form opened again shows it without a new check.
    const again = await editHostForm(page, 'with-xvfb');
    await expect(again.getByTestId('x-server-status')).toHaveText(`X server running (Xvfb) ${socket}`);
    expect(bridge.invokes('check_x_server')).toHaveLength(1);
    await again.getByRole('button', { name: 'Cancel', exact: true }).filter({ hasText: 'Cancel' }).click();
    await expect(again).toBeHidden();

    const pane = await openShell(rig, hostId);
    expect(x11Progress(bridge)).toEqual([
      '[X11] 正在请求 X11 转发...',
      `[X11] 检测到本地 X Server: Xvfb (${socket}:${6000 + xvfb.display})`,
      '[X11] X11 转发已启用 (模式: 不受信任)',
      `[X11] 本地转发目标: ${socket}`,
    ]);
    // Only this test's Xvfb has a screen of this size.
    await runInPane(page, pane, "xdpyinfo | sed -n 's/^ *dimensions: *\\([0-9x]*\\) pixels.*/dims=\\1./p'", 'dims=1234x567.');
    await page.screenshot({ path: `${RESULTS}x11-xvfb-terminal.png` });
  } finally {
    await rig.stop();
    await xvfb.stop();
  }
});
