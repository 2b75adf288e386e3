// What the browser tests and the bench of the terminal page share: a core call made from the
// page over a bridge socket of its own, and reading and typing into terminal panes.
import { expect, type Locator, type Page } from '@playwright/test';

/** Calls `cmd` on the core the page came from; its answer, or the core's error. */
export async function invokeFromPage(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return page.evaluate(
    ([c, a]) =>
      new Promise((resolve, reject) => {
        const socket = new WebSocket(`ws://${location.host}/__bridge?token=${encodeURIComponent(sessionStorage.getItem('marvolt-serve-token') ?? '')}`);
        socket.onopen = () => socket.send(JSON.stringify({ kind: 'invoke', id: 4343, cmd: c, args: a }));
        socket.onmessage = (event) => {
          const message = JSON.parse(String(event.data));
          if (message.kind !== 'reply' || message.id !== 4343) return;
          socket.close();
          if (message.ok) resolve(message.value);
          else reject(new Error(JSON.stringify(message.error)));
        };
      }),
    [cmd, args] as const,
  );
}

/** Everything the pane's terminal holds, scrollback included (or only its `last` lines). */
export const paneText = (pane: Locator, last?: number) =>
  pane.evaluate((el, n) => (el as HTMLElement & { terminalText?: (last?: number) => string }).terminalText?.(n) ?? '', last);

/** Types a line into a pane (after focusing it) and waits until `expected` shows up there. */
export async function runInPane(page: Page, pane: Locator, line: string, expected: string | RegExp) {
  await pane.locator('.xterm-screen').click();
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
  if (typeof expected === 'string') await expect.poll(() => paneText(pane), { timeout: 15_000 }).toContain(expected);
  else await expect.poll(() => paneText(pane), { timeout: 15_000 }).toMatch(expected);
}
