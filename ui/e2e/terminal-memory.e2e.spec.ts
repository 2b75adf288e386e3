// What terminal tabs cost the page out of sight and after they are closed. A tab in the
// background, or behind another screen, draws with no renderer of its own and keeps all it
// shows. A walk opens local terminal tabs, fills each with output, closes them all and reads the
// page's JS heap after a collection: what stays must not grow with the number of tabs.
import { expect, test, type Browser, type CDPSession, type Page } from '@playwright/test';
import { dispatchWindowEvent } from './fixtures';
import { startCore, type ServedCore } from './harness';
import { paneText } from './terminalPage';

test.use({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
test.describe.configure({ mode: 'serial' });

let core: ServedCore;
let page: Page;
let cdp: CDPSession;

// The page draws with the canvas renderer only on a hardware GPU; the window's core names the
// display's renderer, and a browser test names one the same way.
const HARDWARE_GPU = 'Mesa Intel(R) UHD Graphics 620 (KBL GT2)';

async function newPage(browser: Browser, gpu: string | null): Promise<Page> {
  const fresh = await browser.newPage();
  if (gpu) await fresh.addInitScript((name) => ((window as { __marvoltGpuRenderer?: string }).__marvoltGpuRenderer = name), gpu);
  return fresh;
}

test.beforeAll(async () => {
  core = await startCore();
});
test.afterAll(async () => {
  await core?.stop();
});

/** The page's used JS heap in bytes, after collections until it holds still. */
async function heapAfterCollection(): Promise<number> {
  let last = Number.POSITIVE_INFINITY;
  for (let round = 0; round < 6; round++) {
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    if (Math.abs(last - usedSize) < 16 * 1024) return usedSize;
    last = usedSize;
  }
  return last;
}

let walkSeq = 0;
let drawsOnCanvas = false;
const MANY = 10;

/**
 * Opens `count` local terminal tabs, fills each with output (waiting for a mark only the
 * shell's answer holds) and closes them all through their close buttons. The heap while they
 * are open is handed back.
 */
async function walk(count: number): Promise<number> {
  const tabs = page.getByTestId('terminal-tab');
  const panes = page.getByTestId('terminal-pane');
  const walkId = ++walkSeq;
  for (let i = 0; i < count; i++) {
    await dispatchWindowEvent(page, 'calvex:open-local-terminal', { title: `walk ${walkId}.${i}` });
    await expect(tabs).toHaveCount(i + 1);
    const pane = page.locator('[data-testid="tab-body"]:not([hidden]) [data-testid="terminal-pane"]');
    await expect(pane).toHaveCount(1);
    if (drawsOnCanvas) await expect(pane.locator('.xterm-screen canvas').first()).toBeAttached();
    // The mark is computed by the shell: the typed line shows only the expression.
    await pane.locator('.xterm-screen').click();
    await page.keyboard.type(`seq 1 15000; echo filled$((${walkId} * 1000 + ${i}))x`);
    await page.keyboard.press('Enter');
    await expect.poll(() => paneText(pane), { timeout: 20_000 }).toContain(`filled${walkId * 1000 + i}x`);
  }
  const open = await heapAfterCollection();
  for (let i = count; i > 0; i--) {
    await tabs.last().getByRole('button', { name: 'Close Tab', exact: true }).click();
    await expect(tabs).toHaveCount(i - 1);
  }
  await expect(panes).toHaveCount(0);
  return open;
}

for (const [renderer, gpu] of [
  ['DOM', null],
  ['canvas', HARDWARE_GPU],
] as const) {
  test(`closed terminal tabs (${renderer} renderer) leave no heap behind that grows with their number`, async ({ browser }) => {
    test.setTimeout(240_000);
    page = await newPage(browser, gpu);
    try {
      cdp = await page.context().newCDPSession(page);
      await page.goto(core.url);
      await expect(page.getByTestId('desktop-app')).toBeVisible();
      await page.getByTestId('sidebar').getByRole('button', { name: 'Terminal', exact: true }).click();
      await expect(page.getByTestId('terminal-empty')).toBeVisible();
      drawsOnCanvas = gpu !== null;

      // A first walk loads and compiles what every terminal tab uses (and the engine optimises
      // the busy paths of it); that code stays, once.
      await walk(8);
      const base = await heapAfterCollection();
      await walk(2);
      const afterFew = await heapAfterCollection();
      const openMany = await walk(MANY);
      const afterMany = await heapAfterCollection();
      report(renderer, { base, afterFew, openMany, afterMany });
    } finally {
      await page.close();
    }
  });
}

function report(renderer: string, { base, afterFew, openMany, afterMany }: Record<'base' | 'afterFew' | 'openMany' | 'afterMany', number>) {
  const mib = (bytes: number) => (bytes / 1048576).toFixed(2);
  const perOpenTab = (openMany - afterFew) / MANY;
  const perClosedTab = (afterMany - afterFew) / MANY;
  console.log(
    `page heap MiB (${renderer} renderer): base ${mib(base)}, after 2 closed ${mib(afterFew)}, ${MANY} open ${mib(openMany)}, after ${MANY} more closed ${mib(afterMany)}; ` +
      `one open tab ${mib(perOpenTab)}, left per closed tab ${mib(perClosedTab)}`,
  );
  // An open tab holds its widget, buffer and scrollback; a closed one leaves at most a trace.
  expect(perOpenTab).toBeGreaterThan(256 * 1024);
  // A tab's output cache alone (64 Ki characters) is more than the bound; what stays is code
  // the engine optimised meanwhile (15-30 KiB a tab here).
  expect(perClosedTab).toBeLessThan(48 * 1024);
}

test('a terminal out of sight gives its renderer back and shows the same when it returns', async ({ browser }) => {
  const gpuPage = await newPage(browser, HARDWARE_GPU);
  try {
    await gpuPage.goto(core.url);
    const sidebar = gpuPage.getByTestId('sidebar');
    await sidebar.getByRole('button', { name: 'Terminal', exact: true }).click();
    await expect(gpuPage.getByTestId('terminal-empty')).toBeVisible();
    await dispatchWindowEvent(gpuPage, 'calvex:open-local-terminal', { title: 'first' });
    const pane = gpuPage.getByTestId('terminal-pane').first();
    const drawn = pane.locator('.xterm-screen canvas');
    await expect(drawn.first()).toBeAttached();
    await pane.locator('.xterm-screen').click();
    await gpuPage.keyboard.type('seq 1 300; echo mark$((6 * 7))x');
    await gpuPage.keyboard.press('Enter');
    await expect.poll(() => paneText(pane)).toContain('mark42x');
    const text = await paneText(pane);

    // A search and a selection, both kept while the tab is away.
    await pane.locator('.xterm-screen').click({ button: 'right' });
    await gpuPage.getByRole('menuitem', { name: 'Search' }).click();
    const find = pane.getByTestId('find-bar');
    await find.getByPlaceholder('Find').fill('mark42x');
    await expect(find.getByTestId('find-count')).toHaveText('1/1');
    await pane.locator('.xterm-screen').click({ button: 'right' });
    await gpuPage.getByRole('menuitem', { name: 'Select All' }).click();

    const selection = () => pane.evaluate((el) => (el as HTMLElement & { selectionText?: () => string }).selectionText?.() ?? '');
    // The menu's action runs in the next frame: until then the search's match is the selection.
    await expect.poll(selection).toContain('seq 1 300');
    const selected = await selection();
    expect(selected).toContain('mark42x');

    for (const away of ['another tab', 'another screen']) {
      if (away === 'another tab') {
        await dispatchWindowEvent(gpuPage, 'calvex:open-local-terminal', { title: 'second' });
        await expect(gpuPage.getByTestId('terminal-tab')).toHaveCount(2);
      } else await sidebar.getByRole('button', { name: 'Hosts', exact: true }).click();
      await expect(drawn, `renderer left while on ${away}`).toHaveCount(0);
      if (away === 'another tab') await gpuPage.getByTestId('terminal-tab').first().click();
      else await sidebar.getByRole('button', { name: 'Terminal', exact: true }).click();
      await expect(drawn.first()).toBeAttached();
      expect(await paneText(pane)).toBe(text);
      await expect(find.getByPlaceholder('Find')).toHaveValue('mark42x');
      await expect(find.getByTestId('find-count')).toHaveText('1/1');
      expect(await selection()).toBe(selected);
    }
  } finally {
    await gpuPage.close();
  }
});
