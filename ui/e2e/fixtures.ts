import { test as base, type Page, type WebSocket } from '@playwright/test';
import { startCore, type ServedCore } from './harness';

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

export { expect } from '@playwright/test';
