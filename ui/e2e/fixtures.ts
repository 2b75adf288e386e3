import { test as base, expect, type Page, type WebSocket } from '@playwright/test';
import type { DetailArgs, WindowEventName } from '../src/lib/windowEvents';
import { startCore, type ServedCore } from './harness';

/** The core's answer to one command. */
export interface Reply {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

/**
 * Runs one command through a bridge socket of its own, opened from inside the page (same
 * origin, the token the page keeps for its reloads), and resolves with the core's reply. The page's
 * own socket and listeners are left alone; a reload in between does not matter.
 */
export function invokeReply(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<Reply> {
  return page.evaluate(
    ([c, a]) =>
      new Promise<{ ok: boolean; value?: unknown; error?: unknown }>((resolve, reject) => {
        const id = 1;
        const socket = new WebSocket(`ws://${location.host}/__bridge?token=${encodeURIComponent(sessionStorage.getItem('marvolt-serve-token') ?? '')}`);
        socket.onopen = () => socket.send(JSON.stringify({ kind: 'invoke', id, cmd: c, args: a }));
        socket.onmessage = (event) => {
          const message = JSON.parse(String(event.data));
          if (message.kind !== 'reply' || message.id !== id) return;
          socket.onclose = null;
          socket.close();
          resolve({ ok: message.ok, value: message.value, error: message.error });
        };
        socket.onerror = () => reject(new Error(`bridge socket failed (${c})`));
        socket.onclose = () => reject(new Error(`bridge socket closed before the reply (${c})`));
      }),
    [cmd, args] as const,
  );
}

/** The value a command answers; a failed command throws with the core's error. */
export async function invoke<T = unknown>(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const reply = await invokeReply(page, cmd, args);
  if (!reply.ok) throw new Error(`${cmd}: ${JSON.stringify(reply.error)}`);
  return reply.value as T;
}

/** Sends one of the page's window events, as another screen would. */
export function dispatchWindowEvent<K extends WindowEventName>(page: Page, name: K, ...detail: DetailArgs<K>): Promise<void> {
  return page.evaluate(([n, d]) => void window.dispatchEvent(new CustomEvent(n, { detail: d })), [name, detail[0]] as const);
}

export interface BridgeFrame {
  direction: 'sent' | 'received';
  message: { kind?: string; id?: number; cmd?: string; args?: unknown; ok?: boolean; error?: unknown; value?: unknown };
}

/** Records every bridge frame of a page, across all of its sockets. */
export class BridgeRecorder {
  readonly frames: BridgeFrame[] = [];
  readonly sockets: WebSocket[] = [];

  constructor(page: Page) {
    page.on('websocket', (socket) => {
      if (new URL(socket.url()).pathname !== '/__bridge') return;
      this.sockets.push(socket);
      const record = (direction: BridgeFrame['direction']) => (frame: { payload: string | Buffer }) => {
        try {
          this.frames.push({ direction, message: JSON.parse(frame.payload.toString()) });
        } catch {
          // not a bridge message
        }
      };
      socket.on('framesent', record('sent'));
      socket.on('framereceived', record('received'));
    });
  }

  invokes(cmd: string) {
    return this.frames.filter((f) => f.direction === 'sent' && f.message.kind === 'invoke' && f.message.cmd === cmd);
  }

  replyTo(id: number) {
    return this.frames.find((f) => f.direction === 'received' && f.message.kind === 'reply' && f.message.id === id);
  }
}

export const test = base.extend<{ bridge: BridgeRecorder; coreAlive: void }, { core: ServedCore }>({
  core: [
    async ({}, use) => {
      const core = await startCore();
      try {
        await use(core);
      } finally {
        await core.stop();
      }
    },
    { scope: 'worker' },
  ],
  // A core that died under a test is the failure to report, not whatever the page did next.
  coreAlive: [
    async ({ core }, use) => {
      await use();
      const exit = core.exited();
      if (exit) throw new Error(`marvolt --serve ended during the test (${exit})\n--- stderr ---\n${core.stderr()}`);
    },
    { auto: true },
  ],
  bridge: async ({ page }, use) => {
    await use(new BridgeRecorder(page));
  },
});

/** A screenshot once the start-up dialog of the local store has gone (it hides itself). */
export async function screenshotSettled(page: Page, path: string, fullPage = false): Promise<void> {
  await expect(page.locator('.db-init-overlay')).toHaveCount(0, { timeout: 15_000 });
  await page.screenshot({ path, fullPage });
}

export { expect } from '@playwright/test';

/** The four looks every screen's screenshots are taken in: each language, a dark and a light theme. */
export const SCREENSHOT_LOOKS = [
  ['zh-CN', 'tokyo-night', 'dark'],
  ['zh-CN', 'catppuccin-latte', 'light'],
  ['en-US', 'tokyo-night', 'dark'],
  ['en-US', 'catppuccin-latte', 'light'],
] as const;
