// The touch tunnel screen in a phone-sized Chromium with touch input, against the real core
// and Debian's sshd on loopback (throw-away configuration). This program's page always
// renders its desktop interface, so the screen is mounted by a module of its own
// (e2e/touch/tunnels-entry.tsx), built here and put in place of the entry module of the
// core's own page; it gets the session and host of a terminal tab that the desktop page
// opened. On it a tunnel is created (saving does not start it), started (curl gets the page
// through it) and stopped (the port is freed); an HTTP proxy record is kept without a target
// and deleted; and the automatic start switched on there starts the tunnel when the desktop
// opens another terminal to the host.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type BrowserContext, type Page } from '@playwright/test';
import react from '@vitejs/plugin-react';
import { build } from 'vite';
import { BridgeRecorder, invoke } from './fixtures';
import { openHostTab, seedHost, startRig, type LoopbackRig } from './session';
import { freePort } from './sshd';
import { accepts, PageServer } from './tunnelPeers';
import type { SavedTunnel } from '../src/features/tunnels/model';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));
const ENTRY = fileURLToPath(new URL('./touch/tunnels-entry.tsx', import.meta.url));

test.use({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
test.describe.configure({ mode: 'serial' });

const web = new PageServer(100_000);

let rig: LoopbackRig;
let bundle: string;
let phone: BrowserContext;
let screen: Page;
let recorder: BridgeRecorder;
let sessionId = '';
let hostId = '';

test.beforeAll(async ({ browser }) => {
  mkdirSync(RESULTS, { recursive: true });
  bundle = mkdtempSync(join(tmpdir(), 'marvolt-e2e-touch-'));
  await build({
    configFile: false,
    logLevel: 'warn',
    publicDir: false,
    plugins: [react()],
    define: { 'process.env.NODE_ENV': '"production"' },
    build: { outDir: bundle, emptyOutDir: true, lib: { entry: ENTRY, formats: ['es'], fileName: () => 'screen.js', cssFileName: 'screen' } },
  });
  await web.start();

  // The desktop page opens the host's terminal: the live session the touch screen works on.
  rig = await startRig(browser);
  const desktop = rig.page;
  recorder = new BridgeRecorder(desktop);
  await desktop.goto(rig.core.url);
  await expect(desktop.getByTestId('desktop-app')).toBeVisible();
  hostId = await seedHost(desktop, rig.sshd, { name: 'touch-host' });
  await openHostTab(desktop, hostId, { trustKey: true });
  await expect(desktop.getByTestId('progress-overlay')).toBeHidden({ timeout: 20_000 });
  sessionId = (recorder.invokes('session_create').at(-1)!.message.args as { id: string }).id;

  phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2, locale: 'en-US' });
  // The core's document, with this test's module and style sheet in place of the page's own.
  await phone.route(`${rig.core.origin}/assets/index-*`, (route) => {
    const script = route.request().url().endsWith('.js');
    return route.fulfill({ contentType: script ? 'text/javascript' : 'text/css', body: readFileSync(join(bundle, script ? 'screen.js' : 'screen.css')) });
  });
  screen = await phone.newPage();
});
test.afterAll(async () => {
  await phone?.close();
  await rig?.stop();
  await web.stop();
  if (bundle) rmSync(bundle, { recursive: true, force: true });
});

const list = () => screen.getByTestId('mobile-tunnel-screen');
const editor = () => screen.getByTestId('mobile-tunnel-editor');
const cardNamed = (name: string) => list().locator('.tn-card', { has: screen.locator('.tn-name', { hasText: new RegExp(`^${name}$`) }) });
const toast = (text: string) => screen.getByText(text, { exact: true }).last();

const savedRecords = async () => JSON.parse(String((await invoke(screen, 'get_setting', { key: 'tunnels_saved_v1' })) ?? '[]')) as SavedTunnel[];

test('a local forward made on the touch screen is saved stopped, starts, carries curl, and stops', async () => {
  const localPort = await freePort();
  await screen.goto(`${rig.core.url}&session=${encodeURIComponent(sessionId)}&host=${encodeURIComponent(hostId)}`);
  await expect(list().getByRole('heading', { name: 'SSH tunnels' })).toBeVisible();
  await expect(list()).toContainText('No tunnel configurations');
  await expect(list()).toContainText('Click the add button to create port forwarding');
  await screen.screenshot({ path: `${RESULTS}tunnels-touch-empty.png` });

  await list().getByRole('button', { name: 'Add' }).tap();
  await expect(editor().getByRole('heading', { name: 'New tunnel' })).toBeVisible();
  // A port is needed first: the empty field counts as 0.
  await editor().getByRole('button', { name: 'Save' }).tap();
  await expect(toast('Enter a valid port')).toBeVisible();
  await editor().getByLabel('Name').fill('touch-web');
  await editor().getByLabel('Local bind Port').fill(String(localPort));
  await editor().getByRole('button', { name: 'Save' }).tap();
  await expect(toast('Enter a valid remote port')).toBeVisible();
  await editor().getByLabel('Remote target Port').fill(String(web.port));
  await screen.screenshot({ path: `${RESULTS}tunnels-touch-editor.png` });
  await editor().getByRole('button', { name: 'Save' }).tap();
  await expect(toast('Tunnel saved')).toBeVisible();

  // Saved for the host under a new UUID, and not started.
  const card = cardNamed('touch-web');
  await expect(card.locator('.tn-endpoint')).toHaveText(`127.0.0.1:${localPort} → 127.0.0.1:${web.port}`);
  await expect(card.locator('.tn-dot')).not.toHaveClass(/\bon\b/);
  const [record] = await savedRecords();
  expect(record).toEqual({
    id: expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/),
    hostId,
    name: 'touch-web',
    tunnel_type: 'local',
    local_host: '127.0.0.1',
    local_port: localPort,
    remote_host: '127.0.0.1',
    remote_port: web.port,
    autoStartOnTerminalOpen: false,
  });
  expect(await accepts(localPort)).toBe(false);

  await card.getByRole('button', { name: 'Start' }).tap();
  await expect(toast('Tunnel started')).toBeVisible();
  await expect(card.locator('.tn-dot')).toHaveClass(/\bon\b/);
  await expect(card.getByRole('button', { name: 'Stop' })).toBeVisible();
  // It runs on the desktop tab's session, under the saved id.
  const running = await invoke<{ id: string; session_id: string; status: string }[]>(screen, 'tunnel_list', { sessionId });
  expect(running).toEqual([expect.objectContaining({ id: record.id, session_id: sessionId, status: 'running' })]);
  await web.curl([`http://127.0.0.1:${localPort}/touch`]);
  expect(web.requests).toEqual(['GET /touch']);
  await screen.screenshot({ path: `${RESULTS}tunnels-touch-running.png` });

  await card.getByRole('button', { name: 'Stop' }).tap();
  await expect(toast('Tunnel stopped')).toBeVisible();
  await expect(card.locator('.tn-dot')).not.toHaveClass(/\bon\b/);
  await expect(card.getByRole('button', { name: 'Start' })).toBeVisible();
  expect(await accepts(localPort)).toBe(false);
  expect(await invoke(screen, 'tunnel_list', { sessionId })).toEqual([]);
});

test('an HTTP proxy record keeps no target and its flag; deleting asks inline and removes only it', async () => {
  const proxyPort = await freePort();
  await list().getByRole('button', { name: 'Add' }).tap();
  await editor().getByRole('button', { name: /^HTTP/ }).tap();
  await expect(editor().getByLabel('Remote target Port')).toHaveCount(0);
  await editor().getByLabel('Local bind Port').fill(String(proxyPort));
  await editor().getByLabel('Start automatically on connect').check();
  await editor().getByRole('button', { name: 'Save' }).tap();
  await expect(toast('Tunnel saved')).toBeVisible();

  const name = `http:${proxyPort}`;
  const card = cardNamed(name);
  await expect(card.locator('.tn-endpoint')).toHaveText(`127.0.0.1:${proxyPort}`);
  await expect(card).toContainText('Auto start');
  const stored = (await savedRecords()).find((r) => r.name === name)!;
  expect(stored).toMatchObject({ tunnel_type: 'http', remote_host: '', remote_port: 0, autoStartOnTerminalOpen: true });
  // The flag is for the desktop's terminal start: nothing runs from saving it here.
  expect(await accepts(proxyPort)).toBe(false);

  await card.getByRole('button', { name: 'Delete' }).tap();
  await expect(card.getByRole('button', { name: 'Confirm' })).toBeVisible();
  await screen.screenshot({ path: `${RESULTS}tunnels-touch-delete.png` });
  await card.getByRole('button', { name: 'Confirm' }).tap();
  await expect(toast('Tunnel deleted')).toBeVisible();
  await expect(card).toHaveCount(0);
  expect((await savedRecords()).map((r) => r.name)).toEqual(['touch-web']);
});

test('the automatic start set on the touch screen takes effect when the desktop opens a terminal to the host', async () => {
  const card = cardNamed('touch-web');
  await card.getByRole('button', { name: 'Edit' }).tap();
  await expect(editor().getByRole('heading', { name: 'Edit tunnel' })).toBeVisible();
  await editor().getByLabel('Start automatically on connect').check();
  await editor().getByRole('button', { name: 'Save' }).tap();
  await expect(toast('Tunnel saved')).toBeVisible();
  await expect(card).toContainText('Auto start');
  const [record] = await savedRecords();
  expect(record).toMatchObject({ name: 'touch-web', autoStartOnTerminalOpen: true });
  expect(await accepts(record.local_port)).toBe(false);

  // A second terminal tab to the host on the desktop: its session starts the flagged tunnel.
  const desktop = rig.page;
  const before = recorder.invokes('session_create').length;
  await openHostTab(desktop, hostId);
  await expect.poll(() => recorder.invokes('session_create').length, { timeout: 20_000 }).toBe(before + 1);
  const second = (recorder.invokes('session_create').at(-1)!.message.args as { id: string }).id;
  expect(second).not.toBe(sessionId);
  await expect
    .poll(async () => (await invoke<{ id: string; status: string }[]>(desktop, 'tunnel_list', { sessionId: second })).map((t) => `${t.id} ${t.status}`), { timeout: 20_000 })
    .toEqual([`${record.id} running`]);
  web.requests.length = 0;
  await web.curl([`http://127.0.0.1:${record.local_port}/auto-started`]);
  expect(web.requests).toEqual(['GET /auto-started']);
});
