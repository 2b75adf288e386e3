// What closed terminal tabs leave in the page Chromium shows: opens local terminal tabs, fills
// each with output, closes them again and reads the page's JS heap after a collection, for a
// walk of few tabs and one of many. Tabs that were open before are left alone. Prints
// "base_bytes=<n> few_bytes=<n> many_open_bytes=<n> many_bytes=<n> many=<n>"; the caller judges.
//
//   node page_walk.mjs <DevTools port>
import { connectPage } from './devtools.mjs';

const MANY = 10;
const WAIT_MS = 60_000;
const { send, fail, close } = await connectPage('page_walk', 600_000);

/** The value of an expression in the page (awaited). */
async function inPage(expression) {
  const { result, exceptionDetails } = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
  if (exceptionDetails) fail(`${expression}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
  return result.value;
}

async function until(expression, what) {
  const end = Date.now() + WAIT_MS;
  for (;;) {
    if (await inPage(expression)) return;
    if (Date.now() > end) fail(`no ${what} within ${WAIT_MS / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function heap() {
  let last = Infinity;
  for (let round = 0; round < 6; round++) {
    await send('HeapProfiler.collectGarbage');
    const { usedSize } = await send('Runtime.getHeapUsage');
    if (Math.abs(last - usedSize) < 16 * 1024) return usedSize;
    last = usedSize;
  }
  return last;
}

const tabCount = "document.querySelectorAll('[data-testid=terminal-tab]').length";
const shownPane = "document.querySelector('[data-testid=tab-body]:not([hidden]) [data-testid=terminal-pane]')";
let walks = 0;

/** Opens `count` local tabs, fills each (waiting for a mark only the shell's answer holds), closes them. */
async function walk(count) {
  const walkId = ++walks;
  const before = await inPage(tabCount);
  for (let i = 0; i < count; i++) {
    const mark = `filled${walkId * 1000 + i}x`;
    await inPage(`window.dispatchEvent(new CustomEvent('calvex:open-local-terminal', { detail: { title: 'walk ${walkId}.${i}' } }))`);
    await until(`${tabCount} === ${before + i + 1} && ${shownPane}?.terminalInput !== undefined`, `tab ${i + 1} of walk ${walkId}`);
    await inPage(`${shownPane}.terminalInput('seq 1 15000; echo filled$((${walkId} * 1000 + ${i}))x\\r')`);
    await until(`${shownPane}.terminalText(4).includes('${mark}')`, `output in tab ${i + 1} of walk ${walkId}`);
  }
  const open = await heap();
  for (let left = count; left > 0; left--) {
    await inPage("[...document.querySelectorAll('[data-testid=terminal-tab]')].at(-1).querySelector('.terminal-tab-close').click()");
    await until(`${tabCount} === ${before + left - 1}`, `the close of a tab of walk ${walkId}`);
  }
  return open;
}

await send('HeapProfiler.enable');
await send('Runtime.enable');
// The first walk loads and compiles what every terminal tab uses; that stays, once.
await walk(8);
const base = await heap();
await walk(2);
const few = await heap();
const manyOpen = await walk(MANY);
const many = await heap();
console.log(`base_bytes=${base} few_bytes=${few} many_open_bytes=${manyOpen} many_bytes=${many} many=${MANY}`);
close();
process.exit(0);
