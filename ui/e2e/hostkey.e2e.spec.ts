// The host-key dialog against the real core: the test stands in the bridge socket (WebSocket
// routing of the page's own socket), plays "ssh-hostkey-verify" to the page and gives the core's answers to its
// commands itself, so that a failed and a successful confirmation can both be seen. Trust
// sends ssh_hostkey_confirm and asks for the reconnect only when it succeeded; a changed key
// opens with Reject focused, so Enter rejects it. Screenshots in both languages and two themes.
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Page, WebSocketRoute } from '@playwright/test';
import { expect, test } from './fixtures';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

interface Frame {
  kind?: string;
  id?: number;
  cmd?: string;
  args?: Record<string, unknown>;
  event?: string;
  payload?: unknown;
}

/** Stands between the page and the core: host-key commands get the answers the test queued. */
class BridgeStandIn {
  // Every bridge socket of the page: the boot document opens one of its own for its early
  // calls, so the application's is not always the last.
  readonly sockets: WebSocketRoute[] = [];
  readonly hostKeyCalls: Frame[] = [];
  readonly emits: Frame[] = [];
  readonly answers: Array<{ ok: true } | { ok: false; error: string }> = [];

  async install(page: Page) {
    await page.routeWebSocket(/\/__bridge/, (ws) => {
      const core = ws.connectToServer();
      this.sockets.push(ws);
      ws.onMessage((text) => {
        const frame = JSON.parse(String(text)) as Frame;
        if (frame.kind === 'invoke' && frame.cmd?.startsWith('ssh_hostkey_')) {
          this.hostKeyCalls.push(frame);
          const answer = this.answers.shift() ?? { ok: true };
          ws.send(
            JSON.stringify(
              answer.ok ? { kind: 'reply', id: frame.id, ok: true, value: null } : { kind: 'reply', id: frame.id, ok: false, error: answer.error },
            ),
          );
          return;
        }
        if (frame.kind === 'emit') this.emits.push(frame);
        core.send(text);
      });
      core.onMessage((text) => ws.send(text));
    });
  }

  play(payload: Record<string, unknown>) {
    const text = JSON.stringify({ kind: 'event', event: 'ssh-hostkey-verify', payload });
    for (const socket of this.sockets) socket.send(text);
  }

  /** The first event after the page loaded: played again until the page's listener, which a
   * mounted screen registers a moment after its first paint, has taken it (a repeat of the
   * same request replaces it, so the page shows it once). */
  async playUntilShown(payload: Record<string, unknown>, dialog: ReturnType<Page['getByTestId']>) {
    await expect
      .poll(async () => {
        this.play(payload);
        return dialog.isVisible();
      })
      .toBe(true);
  }

  reconnects() {
    return this.emits.filter((e) => e.event === 'ssh-reconnect').map((e) => e.payload);
  }
}

const KEY = {
  host: '192.0.2.10',
  port: 2222,
  key_type: 'ssh-ed25519',
  fingerprint: 'SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s',
  old_fingerprint: null,
};
const OLD = 'SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU';

async function open(page: Page, core: { url: string }, lang: string, theme: string) {
  await page.addInitScript(
    ([l, th]) => {
      window.localStorage.setItem('lang', l);
      window.localStorage.setItem('kestro_terminal_theme', th);
      // The stand-in routes the page's own sockets: the bridge socket stays off its worker.
      window.sessionStorage.setItem('marvolt-bridge-socket', 'page');
    },
    [lang, theme] as const,
  );
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
}

test.beforeAll(() => mkdirSync(RESULTS, { recursive: true }));

test('trust asks the core, and reconnects only after it trusted the key', async ({ page, core }) => {
  const bridge = new BridgeStandIn();
  await bridge.install(page);
  await open(page, core, 'en-US', 'tokyo-night');
  const dialog = page.getByTestId('hostkey-dialog');

  await bridge.playUntilShown({ ...KEY, session_id: 'tab-9', status: 'new_host' }, dialog);
  await expect(dialog).toContainText('first connection to 192.0.2.10:2222');
  await expect(page.getByTestId('hostkey-fingerprint')).toHaveText(KEY.fingerprint);
  await page.screenshot({ path: `${RESULTS}hostkey-en-dark-new.png` });

  // The core refuses the first confirmation: the dialog says why and nothing reconnects.
  bridge.answers.push({ ok: false, error: '未找到待确认的 Host Key 请求: tab-9' }, { ok: true });
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('hostkey-error')).toContainText('未找到待确认的 Host Key 请求: tab-9');
  expect(bridge.hostKeyCalls.map((c) => [c.cmd, c.args])).toEqual([['ssh_hostkey_confirm', { sessionId: 'tab-9' }]]);
  expect(bridge.reconnects()).toEqual([]);

  // The second succeeds: the dialog closes and the session is asked to connect again.
  await page.getByTestId('hostkey-trust').click();
  await expect(dialog).toBeHidden();
  await expect.poll(() => bridge.reconnects()).toEqual([{ session_id: 'tab-9' }]);
  expect(bridge.hostKeyCalls.map((c) => c.cmd)).toEqual(['ssh_hostkey_confirm', 'ssh_hostkey_confirm']);

  // A changed key of a jump host: both fingerprints, and Enter rejects.
  bridge.play({ ...KEY, session_id: 'tab-9_jump_h1', status: 'changed', old_fingerprint: OLD });
  await expect(dialog).toBeVisible();
  await expect(page.getByTestId('hostkey-old-fingerprint')).toHaveText(OLD);
  await expect(page.getByTestId('hostkey-reject')).toBeFocused();
  await page.screenshot({ path: `${RESULTS}hostkey-en-dark-changed.png` });
  await page.keyboard.press('Enter');
  await expect(dialog).toBeHidden();
  expect(bridge.hostKeyCalls.at(-1)).toMatchObject({ cmd: 'ssh_hostkey_reject', args: { sessionId: 'tab-9_jump_h1' } });

  // Trusted from the jump host's dialog, the session itself reconnects; a connection test never.
  bridge.play({ ...KEY, session_id: 'tab-9_jump_h1', status: 'changed', old_fingerprint: OLD });
  await page.getByTestId('hostkey-trust').click();
  await expect(dialog).toBeHidden();
  bridge.play({ ...KEY, session_id: 'ssh-test-7d1e2f30-0000-4000-8000-000000000000', status: 'new_host' });
  await page.getByTestId('hostkey-trust').click();
  await expect(dialog).toBeHidden();
  await expect.poll(() => bridge.hostKeyCalls.length).toBe(5);
  expect(bridge.reconnects()).toEqual([{ session_id: 'tab-9' }, { session_id: 'tab-9' }]);
});

test('Chinese in a light theme: changed and revoked keys', async ({ page, core }) => {
  const bridge = new BridgeStandIn();
  await bridge.install(page);
  await open(page, core, 'zh-CN', 'catppuccin-latte');
  const dialog = page.getByTestId('hostkey-dialog');

  await bridge.playUntilShown({ ...KEY, session_id: 'tab-3', status: 'changed', old_fingerprint: OLD }, dialog);
  await expect(dialog).toContainText('服务器密钥已变更');
  await expect(dialog).toContainText('已记录的指纹');
  await page.screenshot({ path: `${RESULTS}hostkey-zh-light-changed.png` });
  await page.keyboard.press('Escape');
  await expect(dialog).toBeHidden();

  bridge.play({ ...KEY, session_id: 'tab-3', status: 'revoked' });
  await expect(dialog).toContainText('不能信任');
  await expect(page.getByTestId('hostkey-trust')).toHaveCount(0);
  await page.screenshot({ path: `${RESULTS}hostkey-zh-light-revoked.png` });
  await page.getByTestId('hostkey-close').click();
  await expect(dialog).toBeHidden();

  bridge.play({ ...KEY, session_id: 'tab-4', status: 'new_host' });
  await expect(dialog).toContainText('这是首次连接 192.0.2.10:2222');
  await page.screenshot({ path: `${RESULTS}hostkey-zh-light-new.png` });
  await page.getByTestId('hostkey-reject').click();
  await expect(dialog).toBeHidden();
  expect(bridge.hostKeyCalls.map((c) => [c.cmd, c.args])).toEqual([
    ['ssh_hostkey_reject', { sessionId: 'tab-3' }],
    ['ssh_hostkey_reject', { sessionId: 'tab-3' }],
    ['ssh_hostkey_reject', { sessionId: 'tab-4' }],
  ]);
  expect(bridge.reconnects()).toEqual([]);
});
