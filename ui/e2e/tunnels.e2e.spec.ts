// Tunnels of a live SSH session in Chromium against the real core and Debian's sshd on
// loopback (throw-away configuration): the tunnel dialog creates a local forward, a remote
// forward, a SOCKS5 proxy and an HTTP proxy; curl drives traffic through each to an HTTP
// server of this test and gets exactly its bytes; the dialog's counts move; a bind outside
// loopback asks first and binds nothing when refused; a tunnel saved with automatic start
// comes up again when the session reconnects after its sshd process was killed; and Stop on
// a card frees the port while a connection already open runs to its end.
import { mkdirSync } from 'node:fs';
import { connect } from 'node:net';
import { fileURLToPath } from 'node:url';
import { expect, test, type Locator, type Page } from '@playwright/test';
import type { ServedCore } from './harness';
import { openHostTab, seedHost, startRig, type LoopbackRig } from './session';
import { freePort, type Sshd } from './sshd';
import { accepts, PageServer, sha256 } from './tunnelPeers';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
test.describe.configure({ mode: 'serial' });

// The page the test's server hands out (random bytes).
const web = new PageServer(300_000);

let rig: LoopbackRig;
let core: ServedCore;
let sshd: Sshd;
let page: Page;
let webPort = 0;

test.beforeAll(async ({ browser }) => {
  mkdirSync(RESULTS, { recursive: true });
  await web.start();
  webPort = web.port;
  rig = await startRig(browser);
  ({ sshd, core, page } = rig);
});
test.afterAll(async () => {
  await rig?.stop();
  await web.stop();
});

async function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return page.evaluate(
    ([c, a]) =>
      new Promise((resolve, reject) => {
        const socket = new WebSocket(`ws://${location.host}/__bridge?token=${encodeURIComponent(sessionStorage.getItem('marvolt-serve-token') ?? '')}`);
        socket.onopen = () => socket.send(JSON.stringify({ kind: 'invoke', id: 4545, cmd: c, args: a }));
        socket.onmessage = (event) => {
          const message = JSON.parse(String(event.data));
          if (message.kind !== 'reply' || message.id !== 4545) return;
          socket.close();
          if (message.ok) resolve(message.value);
          else reject(new Error(JSON.stringify(message.error)));
        };
      }),
    [cmd, args] as const,
  );
}

const dialog = () => page.getByTestId('tunnel-modal');
const card = (name: string) => dialog().locator('[data-testid^="tunnel-card-"]', { has: page.locator('.tn-name', { hasText: new RegExp(`^${name}$`) }) });

/** The "Total" the card shows, in bytes (as rounded as the screen shows it). */
async function shownTotal(c: Locator): Promise<number> {
  const text = (await c.locator('.tn-meta').textContent()) ?? '';
  const m = /Total: ([\d.]+) (B|KB|MB|GB)/.exec(text);
  if (!m) return -1;
  const unit = { B: 1, KB: 1024, MB: 1024 ** 2, GB: 1024 ** 3 }[m[2] as 'B' | 'KB' | 'MB' | 'GB'];
  return Number(m[1]) * unit;
}

interface Form {
  type: 'Local Forward (-L)' | 'Remote Forward (-R)' | 'Dynamic Proxy (-D)' | 'HTTP Proxy';
  name: string;
  localHost?: string;
  localPort: number;
  remoteHost?: string;
  remotePort?: number;
}

async function fillForm(f: Form) {
  await dialog().locator('.tn-new').click();
  const form = dialog().locator('form.tn-form');
  await form.getByRole('button', { name: f.type }).click();
  await form.getByLabel('Name (Optional)').fill(f.name);
  await form.getByLabel('Local Host').fill(f.localHost ?? '127.0.0.1');
  await form.getByLabel('Local Port').fill(String(f.localPort));
  if (f.remoteHost !== undefined) await form.getByLabel('Remote Host').fill(f.remoteHost);
  if (f.remotePort !== undefined) await form.getByLabel('Remote Port').fill(String(f.remotePort));
  await form.locator('button[type="submit"]').click();
}

async function create(f: Form) {
  await fillForm(f);
  await expect(dialog().locator('form.tn-form')).toBeHidden();
  await expect(card(f.name).locator('.tn-status')).toHaveText('Running', { timeout: 20_000 });
}

const visibleBody = () => page.locator('[data-testid="tab-body"]:not([hidden])');
const sshPane = () => visibleBody().locator('[data-testid="terminal-pane"][data-kind="Ssh"]').first();
const openDialog = async () => {
  await page.getByRole('button', { name: 'Tunnel', exact: true }).click();
  await expect(dialog()).toBeVisible();
};

const ports = { local: 0, remote: 0, socks: 0, http: 0, exposed: 0 };

test('a live session\'s tunnel dialog creates all four kinds; curl gets the page through each and the counts move', async () => {
  for (const key of Object.keys(ports) as (keyof typeof ports)[]) ports[key] = await freePort();
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await openHostTab(page, await seedHost(page, sshd, { name: 'tunnels' }), { trustKey: true });
  await expect(page.getByTestId('progress-overlay')).toBeHidden({ timeout: 20_000 });
  await expect(sshPane()).toBeVisible();

  await openDialog();
  await expect(dialog()).toContainText('No Active Tunnels');
  await create({ type: 'Local Forward (-L)', name: 'web-L', localPort: ports.local, remoteHost: '127.0.0.1', remotePort: webPort });
  // Remote: the server listens on ports.remote and its connections come back to the page here.
  await create({ type: 'Remote Forward (-R)', name: 'web-R', localPort: webPort, remoteHost: '127.0.0.1', remotePort: ports.remote });
  await create({ type: 'Dynamic Proxy (-D)', name: 'socks', localPort: ports.socks });
  await create({ type: 'HTTP Proxy', name: 'proxy', localPort: ports.http });

  for (const name of ['web-L', 'socks', 'proxy']) expect(await shownTotal(card(name))).toBe(0);
  await web.curl([`http://127.0.0.1:${ports.local}/via-local`]);
  await web.curl([`http://127.0.0.1:${ports.remote}/via-remote`]);
  await web.curl(['--socks5-hostname', `127.0.0.1:${ports.socks}`, `http://localhost:${webPort}/via-socks`]);
  await web.curl(['-x', `http://127.0.0.1:${ports.http}`, `http://127.0.0.1:${webPort}/via-http`]);
  expect(web.requests).toEqual(['GET /via-local', 'GET /via-remote', 'GET /via-socks', 'GET /via-http']);

  // Each of the local kinds counted at least the page (both directions of the finished
  // connection); the screen rounds to a tenth of a KB. Remote-forward connections are not
  // counted: their relay is started by the server's channel, not by the tunnel.
  for (const name of ['web-L', 'socks', 'proxy'])
    await expect.poll(() => shownTotal(card(name)), { timeout: 10_000, message: name }).toBeGreaterThan(web.body.length - 1024);
  await expect(card('web-L').locator('.tn-meta')).toContainText('Connections: 0');
  await expect(dialog().locator('.tn-count')).toHaveText('4');
  await dialog().screenshot({ path: `${RESULTS}tunnels-dialog-en.png` });
});

test('a bind outside loopback asks first; refused, nothing listens', async () => {
  await fillForm({ type: 'Dynamic Proxy (-D)', name: 'open-socks', localHost: '0.0.0.0', localPort: ports.exposed });
  const warning = page.getByRole('alertdialog', { name: 'Reachable from other machines' });
  await expect(warning).toBeVisible();
  await expect(warning).toContainText(`This tunnel will listen on 0.0.0.0:${ports.exposed}`);
  await expect(warning).toContainText('SOCKS5 and HTTP proxies have no authentication');
  await page.screenshot({ path: `${RESULTS}tunnels-exposed-warning-en.png` });
  await warning.getByRole('button', { name: 'Cancel' }).click();
  await expect(warning).toBeHidden();
  // The form stays for another address; nothing was created or bound.
  await dialog().locator('form.tn-form').getByRole('button', { name: 'Cancel' }).click();
  await expect(card('open-socks')).toHaveCount(0);
  expect(await accepts(ports.exposed)).toBe(false);
  const running = (await invoke('tunnel_list_all')) as { name: string }[];
  expect(running.map((t) => t.name).sort()).toEqual(['proxy', 'socks', 'web-L', 'web-R']);
});

test('a saved tunnel with automatic start comes up again when the session reconnects; the others stay stopped', async () => {
  // The box follows the stored list: it shows the change once the setting is written.
  const autoStart = card('web-L').getByLabel('Auto start when opening terminal');
  await autoStart.click();
  await expect(autoStart).toBeChecked();
  await expect.poll(async () => JSON.parse(String(await invoke('get_setting', { key: 'tunnels_saved_v1' }))).filter((t: { autoStartOnTerminalOpen: boolean }) => t.autoStartOnTerminalOpen).length).toBe(1);
  await dialog().getByRole('button', { name: 'Close' }).first().click();
  await expect(dialog()).toBeHidden();

  const pids = sshd.connectionPids();
  expect(pids.length).toBeGreaterThan(0);
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  const overlay = sshPane().getByTestId('disconnected-overlay');
  await expect(overlay).toBeVisible({ timeout: 30_000 });
  // The session's end stopped every tunnel and freed its port.
  await expect.poll(async () => ((await invoke('tunnel_list_all')) as unknown[]).length, { timeout: 15_000 }).toBe(0);
  expect(await accepts(ports.local)).toBe(false);
  await overlay.getByRole('button', { name: /Reconnect/ }).click();
  await expect(overlay).toBeHidden({ timeout: 30_000 });

  await openDialog();
  await expect(card('web-L').locator('.tn-status')).toHaveText('Running', { timeout: 20_000 });
  for (const name of ['web-R', 'socks', 'proxy']) await expect(card(name).locator('.tn-status')).toHaveText('Stopped');
  await expect(card('web-L').locator('.tn-meta')).toContainText('Total: 0 B');
  web.requests.length = 0;
  await web.curl([`http://127.0.0.1:${ports.local}/after-reconnect`]);
  expect(web.requests).toEqual(['GET /after-reconnect']);
  await expect.poll(() => shownTotal(card('web-L')), { timeout: 10_000 }).toBeGreaterThan(web.body.length - 1024);
  expect(await accepts(ports.socks)).toBe(false);
  await dialog().screenshot({ path: `${RESULTS}tunnels-after-reconnect-en.png` });
});

test('Stop on a card frees its port at once, a connection already open runs to its end, and Start brings it back', async () => {
  // A client connected before the stop: its channel is open, its request not yet sent.
  const held = connect({ host: '127.0.0.1', port: ports.local });
  const received: Buffer[] = [];
  held.on('data', (chunk) => received.push(chunk));
  const ended = new Promise<void>((done, fail) => {
    held.once('end', done);
    held.once('error', fail);
  });
  await new Promise<void>((done) => held.once('connect', done));
  await expect(card('web-L').locator('.tn-meta')).toContainText('Connections: 1', { timeout: 10_000 });

  await card('web-L').getByRole('button', { name: 'Stop', exact: true }).click();
  await expect(card('web-L').locator('.tn-status')).toHaveText('Stopped');
  await expect(card('web-L').getByRole('button', { name: 'Start', exact: true })).toBeEnabled();
  expect(await accepts(ports.local)).toBe(false);
  expect(await invoke('tunnel_list_all')).toEqual([]);
  await dialog().screenshot({ path: `${RESULTS}tunnels-stopped-en.png` });

  web.requests.length = 0;
  held.write('GET /held HTTP/1.0\r\n\r\n');
  await ended;
  const answer = Buffer.concat(received);
  const head = answer.indexOf('\r\n\r\n');
  expect(answer.subarray(0, head).toString()).toMatch(/^HTTP\/1\.[01] 200 /);
  const body = answer.subarray(head + 4);
  expect(body.length).toBe(web.body.length);
  expect(sha256(body)).toBe(web.sha);
  expect(web.requests).toEqual(['GET /held']);

  await card('web-L').getByRole('button', { name: 'Start', exact: true }).click();
  await expect(card('web-L').locator('.tn-status')).toHaveText('Running', { timeout: 20_000 });
  await web.curl([`http://127.0.0.1:${ports.local}/started-again`]);
});

test('the dialog and its warning in Chinese', async () => {
  await page.evaluate(() => localStorage.setItem('lang', 'zh-CN'));
  await page.reload();
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await page.getByTestId('sidebar').getByRole('button', { name: '终端', exact: true }).click();
  await expect(sshPane()).toBeVisible({ timeout: 20_000 });
  await page.getByRole('button', { name: '隧道', exact: true }).click();
  await expect(dialog()).toBeVisible();
  await expect(dialog().getByRole('heading', { name: 'SSH 隧道管理' })).toBeVisible();
  await expect(card('web-L').locator('.tn-status')).toHaveText('运行中');
  await expect(card('web-L').locator('.tn-meta')).toContainText('总流量');
  await dialog().screenshot({ path: `${RESULTS}tunnels-dialog-zh.png` });
  await dialog().locator('.tn-new').click();
  const form = dialog().locator('form.tn-form');
  await form.getByRole('button', { name: 'HTTP 代理' }).click();
  await form.getByLabel('本地地址').fill('0.0.0.0');
  await form.getByLabel('本地端口').fill(String(ports.exposed));
  await form.locator('button[type="submit"]').click();
  const warning = page.getByRole('alertdialog', { name: '其他机器也能连接' });
  await expect(warning).toContainText(`此隧道将监听 0.0.0.0:${ports.exposed}`);
  await page.screenshot({ path: `${RESULTS}tunnels-exposed-warning-zh.png` });
  await warning.getByRole('button', { name: '取消' }).click();
  expect(await accepts(ports.exposed)).toBe(false);
});
