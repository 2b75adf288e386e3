// What the browser tests that log in to a loopback sshd share: the sshd, the served core and
// the page started together (and stopped in reverse), a saved host for that sshd, and
// opening it in a terminal tab as a user would.
import { execFileSync } from 'node:child_process';
import type { Browser, BrowserContextOptions, Page } from '@playwright/test';
import { expect } from '@playwright/test';
import { invoke } from './fixtures';
import { startCore, type ServedCore, type StartOptions } from './harness';
import { Sshd } from './sshd';

/** The machine user the tests log in as (sshd runs as this user). */
export const loginUser = execFileSync('id', ['-un'], { encoding: 'utf8' }).trim();

export interface LoopbackRig {
  sshd: Sshd;
  core: ServedCore;
  page: Page;
  stop(): Promise<void>;
}

export interface RigOptions {
  /** Extra sshd options and environment (see tests/fixtures/sshd/start-sshd). */
  sshdOptions?: string[];
  sshdEnv?: Record<string, string>;
  core?: StartOptions;
  page?: BrowserContextOptions;
}

/** Starts an sshd on a free loopback port, a served core and a page (not yet on the core). */
export async function startRig(browser: Browser, options: RigOptions = {}): Promise<LoopbackRig> {
  const sshd = new Sshd();
  let core: ServedCore | undefined;
  try {
    await sshd.start(options.sshdOptions ?? [], options.sshdEnv ?? {});
    core = await startCore(options.core);
    const page = await browser.newPage(options.page);
    const started = core;
    return {
      sshd,
      core: started,
      page,
      async stop() {
        await page.close();
        await started.stop();
        sshd.stop();
      },
    };
  } catch (error) {
    await core?.stop();
    sshd.stop();
    throw error;
  }
}

/**
 * Saves a host for the sshd (password login as the machine user) and has the page read its
 * hosts again. The file manager's offer of the directory-sync set-up is turned off first: the
 * test shells report no directory, and the offer would cover the page.
 */
export async function seedHost(page: Page, sshd: Sshd, input: Record<string, unknown> = {}): Promise<string> {
  await invoke(page, 'set_setting', { key: 'sftp_auto_sync', value: 'false' });
  const host = await invoke<{ id: string }>(page, 'create_host', {
    input: {
      name: 'loop', protocol: 'SSH', ip: '127.0.0.1', port: sshd.port, username: loginUser, authMethod: 'PASSWORD',
      password: sshd.password(), group: '', tags: [], osType: 'linux', ...input,
    },
  });
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('calvex:refresh-hosts')));
  await page.waitForTimeout(300);
  return host.id;
}

/**
 * Runs `open` and returns once a terminal tab that was not there before is the active one, so
 * that what the caller reads next (the visible pane, its prompt, the overlay) is the new tab's
 * and not that of an earlier tab which already shows the same.
 */
export async function inNewTab(page: Page, open: () => Promise<unknown>): Promise<void> {
  const tabs = page.getByTestId('terminal-tab');
  const before = new Set(await tabs.evaluateAll((els) => els.map((el) => el.getAttribute('data-tab-id'))));
  await open();
  const activeTab = () => tabs.evaluateAll((els) => els.find((el) => el.classList.contains('active'))?.getAttribute('data-tab-id') ?? null);
  await expect.poll(async () => { const id = await activeTab(); return id !== null && !before.has(id); }, { timeout: 20_000 }).toBe(true);
}

/**
 * Opens the saved host in a new terminal tab from the terminal page (returning once that tab
 * is the active one). With `trustKey` the host-key question of a first connection is expected
 * and answered "trust".
 */
export async function openHostTab(page: Page, hostId: string, { trustKey = false } = {}): Promise<void> {
  await page.getByTestId('sidebar').getByRole('button', { name: /^(Terminal|终端)$/ }).click();
  await inNewTab(page, () =>
    page.evaluate((id) => window.dispatchEvent(new CustomEvent('open-terminal-with-host', { detail: { hostId: id } })), hostId),
  );
  if (!trustKey) return;
  const dialog = page.getByTestId('hostkey-dialog');
  await expect(dialog).toBeVisible({ timeout: 20_000 });
  await dialog.getByTestId('hostkey-trust').click();
  await expect(dialog).toBeHidden();
}
