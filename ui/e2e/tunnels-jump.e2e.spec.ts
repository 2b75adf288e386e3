// A host reached through two jump hosts, set up in the host form, in Chromium against the real
// core and three of Debian's sshd on loopback (throw-away configurations, each with its own
// password). Each hop may only forward to the next one (PermitOpen), so the session reaches
// the target only when the page sent the chain in the order the form shows. The terminal's
// shell is the target's, and a local forward of the tab carries curl's request over both hops.
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { BridgeRecorder, invoke } from './fixtures';
import { startCore, type ServedCore } from './harness';
import { loginUser } from './session';
import { freePort, Sshd } from './sshd';
import { paneText, runInPane } from './terminalPage';
import { PageServer } from './tunnelPeers';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ locale: 'en-US', viewport: { width: 1280, height: 800 } });

const web = new PageServer(200_000);
let core: ServedCore;
let page: Page;
let bridge: BridgeRecorder;
const servers: Sshd[] = [];

async function startSshd(password: string, options: string[] = []): Promise<Sshd> {
  const sshd = new Sshd();
  servers.push(sshd);
  await sshd.start(options, { VASKA_TEST_PASSWORD: password });
  return sshd;
}

test.beforeAll(async ({ browser }) => {
  mkdirSync(RESULTS, { recursive: true });
  await web.start();
  core = await startCore();
  page = await browser.newPage();
  bridge = new BridgeRecorder(page);
});
test.afterAll(async () => {
  await page?.close();
  await core?.stop();
  for (const s of servers) s.stop();
  await web.stop();
});

const visibleBody = () => page.locator('[data-testid="tab-body"]:not([hidden])');
const sshPane = () => visibleBody().locator('[data-testid="terminal-pane"][data-kind="Ssh"]').first();

/**
 * Opens the saved host and trusts every new server key on the way, until the shell's prompt.
 * Each dialog must name one of `known` with that server's own fingerprint; the answer is
 * the ports asked about, in order.
 */
async function openTrusting(hostId: string, known: Sshd[]): Promise<number[]> {
  await page.getByTestId('sidebar').getByRole('button', { name: 'Terminal', exact: true }).click();
  await page.evaluate((id) => window.dispatchEvent(new CustomEvent('open-terminal-with-host', { detail: { hostId: id } })), hostId);
  const hostKey = page.getByTestId('hostkey-dialog');
  const asked: number[] = [];
  const deadline = Date.now() + 60_000;
  for (;;) {
    expect(Date.now(), "the target's prompt within 60 s").toBeLessThan(deadline);
    if (await hostKey.isVisible()) {
      const text = (await hostKey.textContent()) ?? '';
      const server = known.find((s) => text.includes(`127.0.0.1:${s.port}`));
      expect(server, `a dialog for one of the chain's servers: ${text}`).toBeTruthy();
      expect(text).toContain(server!.fingerprint());
      asked.push(server!.port);
      // Read as a person would: the pane takes no second reconnect within 500 ms of its last
      // one, so a trust given at machine speed while the next hop asks would be dropped.
      await page.waitForTimeout(1_000);
      await hostKey.getByTestId('hostkey-trust').click();
      await expect(hostKey).toBeHidden();
    } else if ((await sshPane().count()) > 0 && /[$#] $/m.test(await paneText(sshPane()))) {
      return asked;
    }
    await page.waitForTimeout(100);
  }
}

test('a host saved with two jump hosts in the form opens its shell and carries a local forward over both hops', async () => {
  const target = await startSshd('target-only-pw-3');
  const hop2 = await startSshd('second-hop-pw-2', [`-oPermitOpen=127.0.0.1:${target.port}`]);
  const hop1 = await startSshd('first-hop-pw-1', [`-oPermitOpen=127.0.0.1:${hop2.port}`]);

  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await expect(page.locator('.db-init-overlay')).toBeHidden({ timeout: 30_000 });
  await invoke(page, 'set_setting', { key: 'sftp_auto_sync', value: 'false' });
  const hopIds: string[] = [];
  for (const [name, hop] of [['hop-one', hop1], ['hop-two', hop2]] as const) {
    const created = await invoke<{ id: string }>(page, 'create_host', {
      input: { name, protocol: 'SSH', ip: '127.0.0.1', port: hop.port, username: loginUser, authMethod: 'PASSWORD', password: hop.password(), group: '', tags: [], osType: 'linux' },
    });
    hopIds.push(created.id);
  }
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('calvex:refresh-hosts')));

  // The target as a user enters it: the chain picked from the selector, first hop first.
  await page.locator('[data-screen="HOSTS"]').first().click();
  await page.getByTestId('new-host').click();
  const form = page.getByTestId('host-form');
  await expect(form).toBeVisible();
  await form.getByLabel('Host Alias').fill('behind-two-hops');
  await form.getByLabel('Host / IP').fill('127.0.0.1');
  await form.getByLabel('Port', { exact: true }).fill(String(target.port));
  await form.getByLabel('Username').fill(loginUser);
  await form.getByLabel('Password').fill(target.password());
  const section = form.getByTestId('jump-host-section');
  await section.getByRole('checkbox', { name: 'Enable Jump Host' }).check();
  await expect(section).toContainText('No jump host selected, add from the list below');
  const picker = section.getByRole('combobox', { name: '+ Add Jump Host' });
  await picker.selectOption({ label: `hop-one (127.0.0.1:${hop1.port}) - ${loginUser}` });
  await picker.selectOption({ label: `hop-two (127.0.0.1:${hop2.port}) - ${loginUser}` });
  // Both are taken: nothing else is left to offer.
  await expect(picker).toBeDisabled();
  const chain = section.getByLabel('Connection Chain');
  await expect(chain.locator('.hf-chip')).toHaveText(['Local', /^1\. hop-one/, /^2\. hop-two/, 'Target Host (127.0.0.1)']);
  await section.screenshot({ path: `${RESULTS}tunnels-jump-chain-form.png` });
  await form.getByRole('button', { name: 'Save Host' }).click();
  await expect(form).toBeHidden();

  const hosts = await invoke<{ id: string; name: string; jumpHost?: { enabled: boolean; hostIds: string[] } }[]>(page, 'list_hosts');
  const saved = hosts.find((h) => h.name === 'behind-two-hops')!;
  expect(saved.jumpHost).toEqual({ enabled: true, hostIds: hopIds });

  // Three new server keys, asked for in the chain's order: each reconnect gets one hop further.
  expect(await openTrusting(saved.id, [hop1, hop2, target])).toEqual([hop1.port, hop2.port, target.port]);
  const creates = bridge.invokes('session_create');
  const sent = creates.at(-1)!.message.args as { jumpHostsJson?: string };
  const hops = JSON.parse(sent.jumpHostsJson!) as { id: string; port: number; password: string; authMethod: string }[];
  expect(hops.map((h) => [h.id, h.port, h.authMethod])).toEqual([
    [hopIds[0], hop1.port, 'PASSWORD'],
    [hopIds[1], hop2.port, 'PASSWORD'],
  ]);

  // The shell is the target's (the hops may forward only to the next one, so the order held).
  await runInPane(page, sshPane(), 'echo "reached=$(echo $SSH_CONNECTION | cut -d" " -f4)."', `reached=${target.port}.`);
  for (const [name, sshd] of [['hop-one', hop1], ['hop-two', hop2], ['target', target]] as const) {
    expect(sshd.log(), name).toMatch(/Accepted (password|keyboard-interactive\/pam) for /);
    expect(sshd.log(), name).not.toMatch(/Failed password|authentication failure/i);
  }

  // A local forward on this tab: curl → core → hop-one → hop-two → target → the web server.
  const localPort = await freePort();
  await page.getByRole('button', { name: 'Tunnel', exact: true }).click();
  const dialog = page.getByTestId('tunnel-modal');
  await expect(dialog).toBeVisible();
  await dialog.locator('.tn-new').click();
  const tunnelForm = dialog.locator('form.tn-form');
  await tunnelForm.getByRole('button', { name: 'Local Forward (-L)' }).click();
  await tunnelForm.getByLabel('Name (Optional)').fill('over-two-hops');
  await tunnelForm.getByLabel('Local Port').fill(String(localPort));
  await tunnelForm.getByLabel('Remote Host').fill('127.0.0.1');
  await tunnelForm.getByLabel('Remote Port').fill(String(web.port));
  await tunnelForm.locator('button[type="submit"]').click();
  const card: Locator = dialog.locator('[data-testid^="tunnel-card-"]', { hasText: 'over-two-hops' });
  await expect(card.locator('.tn-status')).toHaveText('Running', { timeout: 20_000 });
  await web.curl([`http://127.0.0.1:${localPort}/over-two-hops`]);
  expect(web.requests).toEqual(['GET /over-two-hops']);
  await expect.poll(async () => {
    const m = /Total: ([\d.]+) KB/.exec((await card.locator('.tn-meta').textContent()) ?? '');
    return m ? Number(m[1]) * 1024 : 0;
  }, { timeout: 10_000 }).toBeGreaterThan(web.body.length - 1024);
  await dialog.screenshot({ path: `${RESULTS}tunnels-jump-chain-tunnel.png` });
});
