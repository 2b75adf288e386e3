// The host form, host import and export, notes and snippets against the real core. Each
// test owns a throw-away home (so the core can be restarted on the same data and a ~/.ssh
// fixture can be laid out before it starts).
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { expect, test, type Page } from '@playwright/test';
import { dispatchWindowEvent, invoke } from './fixtures';
import { coreBinary } from './harness';

type HostRecord = Record<string, unknown> & { id: string; name: string; protocol: string };

const URL_LINE = /^Marvolt serving at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/;

class Core {
  private child: ChildProcess | null = null;
  url = '';
  stderr = '';

  constructor(readonly home: string) {}

  async start(): Promise<void> {
    const dirs = { data: join(this.home, 'data'), config: join(this.home, 'config'), runtime: join(this.home, 'run') };
    mkdirSync(dirs.data, { recursive: true });
    mkdirSync(dirs.config, { recursive: true });
    mkdirSync(dirs.runtime, { recursive: true, mode: 0o700 });
    const child = spawn(coreBinary(), ['--serve'], {
      cwd: this.home,
      env: { ...process.env, HOME: this.home, XDG_DATA_HOME: dirs.data, XDG_CONFIG_HOME: dirs.config, XDG_RUNTIME_DIR: dirs.runtime },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.child = child;
    child.stderr!.setEncoding('utf8');
    child.stderr!.on('data', (chunk: string) => (this.stderr = (this.stderr + chunk).slice(-20_000)));
    this.url = await new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no address printed\n${this.stderr}`)), 30_000);
      createInterface({ input: child.stdout! }).on('line', (line) => {
        const match = URL_LINE.exec(line.trim());
        if (!match) return;
        clearTimeout(timer);
        resolve(match[1]);
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`core ended (code ${code})\n${this.stderr}`));
      });
    });
  }

  async stop(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null) return;
    await new Promise<void>((done) => {
      const force = setTimeout(() => child.kill('SIGKILL'), 5_000);
      child.once('exit', () => {
        clearTimeout(force);
        done();
      });
      child.kill('SIGTERM');
    });
  }
}

let core: Core;

test.beforeEach(async ({}, testInfo) => {
  const home = mkdtempSync(join(tmpdir(), 'marvolt-forms-'));
  if (testInfo.title.includes('OpenSSH')) {
    mkdirSync(join(home, '.ssh'));
    writeFileSync(
      join(home, '.ssh', 'config'),
      ['Host *', '  ServerAliveInterval 30', 'Host e2e-web', '  HostName 127.0.0.1', '  Port 2201', '  User deploy', '  IdentityFile ~/.ssh/id_e2e', 'Host e2e-db', '  HostName 127.0.0.2'].join('\n'),
    );
    writeFileSync(join(home, '.ssh', 'id_e2e'), '-----BEGIN OPENSSH PRIVATE KEY-----\nfixture\n-----END OPENSSH PRIVATE KEY-----\n');
    writeFileSync(join(home, '.ssh', 'known_hosts'), '[127.0.0.3]:2222 ssh-ed25519 AAAAfixture\n127.0.0.2 ssh-ed25519 AAAAfixture\n');
  }
  core = new Core(home);
  await core.start();
});

test.afterEach(async () => {
  await core.stop();
  rmSync(core.home, { recursive: true, force: true });
});

async function openApp(page: Page) {
  await page.goto(core.url);
  await expect.poll(() => page.evaluate(() => window.__CALVEX_APP_MOUNTED__ === true)).toBe(true);
}

const hostsByName = async (page: Page) => new Map((await invoke<HostRecord[]>(page, 'list_hosts')).map((h) => [h.name, h]));

async function newHostForm(page: Page) {
  await page.locator('[data-screen="HOSTS"]').first().click();
  await page.getByTestId('new-host').click();
  const form = page.getByTestId('host-form');
  await expect(form).toBeVisible();
  return form;
}

const hostItem = (page: Page, name: string) =>
  page.locator('[data-testid="host-card"], [data-testid="host-row"]').filter({ hasText: name }).first();

/** Opens the edit form of a host from its menu in the host list. */
async function editHostForm(page: Page, name: string) {
  await page.locator('[data-screen="HOSTS"]').first().click();
  await hostItem(page, name).getByTestId('host-menu').click();
  await page.getByRole('button', { name: 'Edit', exact: true }).first().click();
  const form = page.getByTestId('host-form');
  await expect(form).toBeVisible();
  return form;
}

async function save(page: Page) {
  const form = page.getByTestId('host-form');
  await form.getByRole('button', { name: 'Save Host' }).click();
  await expect(form).toBeHidden();
}

async function openAdvanced(page: Page) {
  const toggle = page.getByTestId('host-form').getByRole('button', { name: 'Advanced Settings' });
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
}

test('hosts of every protocol keep their settings across a restart', async ({ page }) => {
  await openApp(page);

  // SSH with a key, a jump-free proxy and the advanced settings.
  let form = await newHostForm(page);
  await form.getByLabel('Host Alias').fill('e2e-ssh');
  await form.getByLabel('Host / IP').fill('127.0.0.1');
  await form.getByLabel('Port', { exact: true }).fill('2222');
  await form.getByRole('radio', { name: /^Key Sign in/ }).click();
  await form.getByLabel('Username').fill('ops');
  await form.getByLabel('Private Key').fill('-----BEGIN OPENSSH PRIVATE KEY-----\nk\n-----END OPENSSH PRIVATE KEY-----');
  await form.getByLabel('Key Passphrase (optional)').fill('pp');
  await form.getByRole('checkbox', { name: 'Enable proxy' }).check();
  await form.getByLabel('Proxy host').fill('127.0.0.9');
  await form.getByLabel('Proxy port').fill('1081');
  await form.getByLabel('Proxy password').fill('proxy-secret');
  await openAdvanced(page);
  await form.locator('#hf-ka-interval').fill('45');
  await form.locator('#hf-ka-max').fill('5');
  await form.locator('#hf-timeout-connect').fill('20');
  await form.locator('#hf-encoding').selectOption('GBK');
  await form.locator('#hf-backspace').selectOption('BS');
  await form.locator('#hf-log-mode').selectOption('all');
  await form.locator('#hf-log-dir').fill('/tmp/e2e-logs');
  await form.locator('#hf-cmd-preConnect').fill('echo before');
  await form.locator('#hf-cmd-postConnect').fill('uptime');
  await form.getByRole('checkbox', { name: 'Bastion mode (disable monitoring)' }).check();
  await form.getByRole('checkbox', { name: 'X11 Forwarding' }).check();
  await form.getByRole('checkbox', { name: /^Trusted mode/ }).check();
  await save(page);

  // Telnet with its own line ending and encoding.
  form = await newHostForm(page);
  await form.getByRole('radio', { name: 'Telnet' }).click();
  await form.getByLabel('Host Alias').fill('e2e-telnet');
  await form.getByLabel('Host / IP').fill('127.0.0.4');
  await openAdvanced(page);
  await form.locator('#hf-encoding').selectOption('BIG5');
  await form.locator('#hf-line-ending').selectOption('LF');
  await save(page);

  // RDP with options and a gateway.
  form = await newHostForm(page);
  await form.getByRole('radio', { name: 'RDP' }).click();
  await expect(form.getByLabel('Port', { exact: true })).toHaveValue('3389');
  await form.getByLabel('Host Alias').fill('e2e-rdp');
  await form.getByLabel('Host / IP').fill('127.0.0.5');
  await form.getByLabel('Password').fill('rdp-secret');
  await openAdvanced(page);
  const rdp = form.getByTestId('rdp-options');
  await rdp.getByRole('checkbox', { name: 'Full screen' }).uncheck();
  await rdp.getByLabel('Width', { exact: true }).fill('1600');
  await rdp.getByLabel('Remote audio').selectOption('2');
  await rdp.getByRole('checkbox', { name: /RD Gateway/ }).check();
  await rdp.getByLabel('Gateway address *').fill('gw.local');
  await rdp.getByRole('checkbox', { name: 'Use the same credentials as RDP' }).uncheck();
  await rdp.getByLabel('Gateway password').fill('gw-secret');
  await save(page);

  // VNC.
  form = await newHostForm(page);
  await form.getByRole('radio', { name: 'VNC' }).click();
  await form.getByLabel('Host Alias').fill('e2e-vnc');
  await form.getByLabel('Host / IP').fill('127.0.0.6');
  await form.getByLabel('Password').fill('vnc-secret');
  await save(page);

  // Serial: the machine has no serial port to pick, so the host is stored through the
  // command and then edited in the form.
  await invoke(page, 'create_host', {
    input: { name: 'e2e-serial', protocol: 'SERIAL', ip: '', port: 0, group: '', tags: [], osType: 'other', serialConfig: { portName: '/dev/ttyE2E', baudRate: 9600 } },
  });
  await dispatchWindowEvent(page, 'calvex:refresh-hosts');
  const serialId = (await hostsByName(page)).get('e2e-serial')!.id;
  form = await editHostForm(page, 'e2e-serial');
  await form.getByLabel('Baud Rate').selectOption('115200');
  await form.getByRole('button', { name: 'Show Advanced Options' }).click();
  await form.getByLabel('Parity').selectOption('Even');
  await form.locator('#hf-serial-encoding').selectOption('GB18030');
  await save(page);

  await core.stop();
  await core.start();
  await openApp(page);
  const hosts = await hostsByName(page);

  expect(hosts.get('e2e-ssh')).toMatchObject({
    protocol: 'SSH',
    ip: '127.0.0.1',
    port: 2222,
    username: 'ops',
    authMethod: 'KEY',
    password: null,
    passphrase: 'pp',
    privateKey: expect.stringContaining('BEGIN OPENSSH PRIVATE KEY'),
    proxy: expect.objectContaining({ enabled: true, ip: '127.0.0.9', port: 1081, password: 'proxy-secret' }),
    keepalive: { enabled: true, intervalSecs: 45, maxCount: 5 },
    timeout: { connectTimeoutSecs: 20, authTimeoutSecs: 30 },
    encoding: 'GBK',
    backspaceSequence: 'BS',
    sessionLog: { mode: 'all', logDir: '/tmp/e2e-logs', autoFilename: true },
    localCommands: { preConnect: 'echo before', postConnect: 'uptime', preDisconnect: null },
    disableMonitoring: true,
    x11Forward: { enabled: true, trusted: true },
  });
  expect(hosts.get('e2e-telnet')).toMatchObject({ protocol: 'TELNET', port: 23, osType: 'network', username: '', encoding: 'BIG5', telnetLineEnding: 'LF' });
  expect(hosts.get('e2e-rdp')).toMatchObject({
    protocol: 'RDP',
    port: 3389,
    username: 'administrator',
    password: 'rdp-secret',
    osType: 'windows',
    rdpOptions: expect.objectContaining({
      fullscreen: false,
      width: 1600,
      audioMode: 2,
      enableAudio: false,
      gatewayEnabled: true,
      gatewayHostname: 'gw.local',
      gatewayUseSameCredentials: false,
      gatewayPassword: 'gw-secret',
    }),
  });
  expect(hosts.get('e2e-vnc')).toMatchObject({ protocol: 'VNC', port: 5900, password: 'vnc-secret' });
  expect(hosts.get('e2e-serial')).toMatchObject({
    id: serialId,
    protocol: 'SERIAL',
    encoding: 'GB18030',
    serialConfig: expect.objectContaining({ portName: '/dev/ttyE2E', baudRate: 115200, parity: 'Even' }),
  });

  // Editing without touching the secrets keeps them; emptying one clears it.
  form = await editHostForm(page, 'e2e-vnc');
  await form.getByLabel('Host Alias').fill('e2e-vnc-2');
  await save(page);
  expect((await hostsByName(page)).get('e2e-vnc-2')).toMatchObject({ password: 'vnc-secret' });
  form = await editHostForm(page, 'e2e-vnc-2');
  await form.getByLabel('Password').fill('');
  await save(page);
  await expect.poll(async () => (await hostsByName(page)).get('e2e-vnc-2')?.password ?? null).toBeNull();
  expect((await hostsByName(page)).get('e2e-rdp')).toMatchObject({ password: 'rdp-secret' });
});

test('an OpenSSH configuration is imported from ~/.ssh', async ({ page }) => {
  await openApp(page);
  await page.locator('[data-screen="HOSTS"]').first().click();
  await page.getByTestId('import-card-ssh').or(page.getByTestId('import-menu')).first().click();
  if (await page.getByTestId('import-source-ssh').isVisible()) await page.getByTestId('import-source-ssh').click();
  const dialog = page.getByTestId('import-dialog-ssh');
  const preview = dialog.getByTestId('import-preview');
  await expect(preview.locator('li')).toHaveCount(3);
  await expect(preview).toContainText('e2e-web');
  await expect(preview).toContainText('deploy@127.0.0.1:2201');
  await expect(preview).toContainText('127.0.0.3:2222');
  await dialog.getByRole('button', { name: 'Import (3)' }).click();
  await expect(dialog).toBeHidden();

  await expect(hostItem(page, 'e2e-web')).toBeVisible();
  const hosts = await hostsByName(page);
  expect(hosts.get('e2e-web')).toMatchObject({
    ip: '127.0.0.1',
    port: 2201,
    username: 'deploy',
    authMethod: 'KEY',
    group: 'SSH Config',
    privateKey: expect.stringContaining('fixture'),
  });
  expect(hosts.get('e2e-db')).toMatchObject({ ip: '127.0.0.2', port: 22, group: 'SSH Config' });
  expect(hosts.get('127.0.0.3')).toMatchObject({ port: 2222, group: 'SSH Config', description: 'Imported from known_hosts' });
});

test('the CSV export reads back through the CSV importer', async ({ page }, testInfo) => {
  await openApp(page);
  for (const [name, ip, tags] of [
    ['csv-a', '127.0.0.11', ['生产', 'web']],
    ['csv, b', '127.0.0.12', []],
  ] as const) {
    await invoke(page, 'create_host', { input: { name, protocol: 'SSH', ip, port: 22, username: 'root', password: 'secret', group: 'CSV/Group', tags, osType: 'linux' } });
  }
  await dispatchWindowEvent(page, 'calvex:refresh-hosts');
  await page.locator('[data-screen="HOSTS"]').first().click();
  await expect(hostItem(page, 'csv-a')).toBeVisible();

  await page.getByTestId('export-hosts').click();
  const downloading = page.waitForEvent('download');
  await page.getByRole('button', { name: 'Safe Export' }).click();
  const download = await downloading;
  const file = testInfo.outputPath('hosts.csv');
  await download.saveAs(file);
  const text = readFileSync(file, 'utf8');
  expect(text.startsWith('\uFEFF主机名称,协议,主机地址')).toBe(true);
  expect(text).not.toContain('secret');

  await page.getByTestId('import-menu').click();
  await page.getByTestId('import-source-csv').click();
  const dialog = page.getByTestId('import-dialog-csv');
  await dialog.getByTestId('import-file-input').setInputFiles(file);
  await expect(dialog.getByTestId('import-preview').locator('li')).toHaveCount(2);
  await dialog.getByRole('button', { name: 'Import (2)' }).click();
  await expect(dialog).toBeHidden();

  // The dialog closes when the import starts; the store has the copies once it is done.
  await expect
    .poll(async () => (await invoke<HostRecord[]>(page, 'list_hosts')).filter((h) => h.name === 'csv, b').length)
    .toBe(2);
  const hosts = await invoke<HostRecord[]>(page, 'list_hosts');
  const imported = hosts.filter((h) => h.name === 'csv-a').find((h) => h.password === null);
  expect(imported).toMatchObject({ ip: '127.0.0.11', group: 'CSV/Group', tags: expect.arrayContaining(['生产', 'web']) });
});

test('notes are created, edited and deleted in both editors', async ({ page }) => {
  await openApp(page);
  await page.locator('[data-screen="NOTES"]').first().click();
  const notesPage = page.getByTestId('notes-page');

  await notesPage.getByRole('button', { name: 'New Note' }).click();
  await notesPage.getByLabel('Title').fill('Rich e2e');
  const rich = notesPage.getByTestId('rich-editor').locator('.ProseMirror');
  await rich.click();
  await page.keyboard.type('hello rich world');
  await expect.poll(async () => (await invoke<Array<Record<string, unknown>>>(page, 'list_notes')).find((n) => n.title === 'Rich e2e')?.plainText).toBe('hello rich world');

  await notesPage.locator('aside').click({ button: 'right', position: { x: 20, y: 300 } });
  await page.getByRole('menuitem', { name: 'New Markdown' }).click();
  // The new note is made by the core: until its editor shows, the title field is the last note's.
  await expect(notesPage.getByTestId('markdown-editor')).toBeVisible();
  await notesPage.getByLabel('Title').fill('Markdown e2e');
  await notesPage.getByTestId('markdown-editor').locator('textarea').fill('# Heading\n\n- [ ] task\n\n[site](https://example.com)');
  await notesPage.getByRole('button', { name: 'Preview' }).click();
  await expect(notesPage.getByTestId('markdown-preview').getByRole('heading', { name: 'Heading' })).toBeVisible();
  await expect(notesPage.getByTestId('markdown-preview').getByRole('checkbox')).toHaveCount(1);

  await expect
    .poll(async () => (await invoke<Array<Record<string, unknown>>>(page, 'list_notes')).find((n) => n.title === 'Markdown e2e'))
    .toMatchObject({ type: 1, content: expect.stringContaining('# Heading'), plainText: expect.stringContaining('- [ ] task') });

  await notesPage.getByTestId('note-row').filter({ hasText: 'Rich e2e' }).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete Note' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Confirm Delete' }).click();
  await expect(notesPage.getByTestId('note-row').filter({ hasText: 'Rich e2e' })).toHaveCount(0);
  await expect.poll(async () => (await invoke<Array<Record<string, unknown>>>(page, 'list_notes')).map((n) => n.title)).toEqual(['Markdown e2e']);
});

test('snippets are kept in groups, edited, moved and deleted', async ({ page }) => {
  await openApp(page);
  await page.locator('[data-screen="SNIPPETS"]').first().click();
  const snippets = page.getByTestId('snippets-page');

  await snippets.getByRole('button', { name: '+ New Group' }).click();
  await snippets.getByPlaceholder('Enter group name...').fill('Ops');
  await snippets.getByPlaceholder('Enter group name...').press('Enter');
  await snippets.getByTestId('snippet-group').filter({ hasText: 'Ops' }).click();

  await snippets.getByRole('button', { name: 'Add Snippet' }).first().click();
  let form = page.getByTestId('snippet-form');
  await form.getByLabel('Snippet name').fill('Disk usage');
  await form.getByLabel('Command content').fill('du -sh {{dir:/var/www}}');
  await expect(form.getByTestId('snippet-variables')).toContainText('dir');
  await form.getByLabel('Tags').fill('disk');
  await form.getByLabel('Tags').press('Enter');
  await form.getByRole('button', { name: 'Save Command' }).click();
  await expect(form).toBeHidden();
  await expect(snippets.getByTestId('snippet-card').filter({ hasText: 'Disk usage' })).toBeVisible();

  const stored = async () => (await invoke<Array<Record<string, unknown>>>(page, 'list_snippets'))[0];
  const groups = await invoke<Array<{ id: string; name: string }>>(page, 'list_snippet_groups');
  const ops = groups.find((g) => g.name === 'Ops')!;
  await expect.poll(stored).toMatchObject({ name: 'Disk usage', groupId: ops.id, tags: ['disk'], params: [] });

  const card = snippets.getByTestId('snippet-card').filter({ hasText: 'Disk usage' });
  await card.locator('summary').click();
  await card.getByRole('button', { name: 'Edit' }).click();
  form = page.getByTestId('snippet-form');
  await form.getByLabel('Description (optional)').fill('how full the disk is');
  await form.getByRole('button', { name: 'Save Changes' }).click();
  await expect.poll(stored).toMatchObject({ description: 'how full the disk is', version: 2 });

  await card.locator('summary').click();
  await card.getByRole('button', { name: 'Move to...' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Default group' }).click();
  await expect.poll(stored).toMatchObject({ groupId: 'default' });
  await expect(snippets.getByTestId('snippet-card')).toHaveCount(0);

  await snippets.getByRole('button', { name: 'All Snippets' }).click();
  await card.locator('summary').click();
  await card.getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Confirm Delete' }).click();
  await expect.poll(async () => invoke<unknown[]>(page, 'list_snippets')).toEqual([]);
});
