// The JS heap of the page Chromium shows, after a collection: the window memory bench's view of
// what the page itself holds. Connects to Chromium's DevTools endpoint (--remote-debugging-port),
// takes the first page target, collects garbage and prints "used_bytes=<n> total_bytes=<n>".
//
//   node page_heap.mjs <DevTools port>
import { connectPage } from './devtools.mjs';

const { send, close } = await connectPage('page_heap', 30_000);
await send('HeapProfiler.enable');
await send('HeapProfiler.collectGarbage');
const usage = await send('Runtime.getHeapUsage');
console.log(`used_bytes=${usage.usedSize} total_bytes=${usage.totalSize}`);
close();
process.exit(0);
