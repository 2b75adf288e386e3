// The monitor panel under a day of samples, against the real core and Debian's sshd: a real
// session's monitor starts and is stopped, then a day of samples 3 s apart by the host's
// uptime (28,800, made from a sample this machine printed) is sent as the core's
// monitor-data events (page emits, which the core hands to every page), one at a time. In the
// page each sample's handling is timed from its message's arrival to the end of the work it
// caused (the bridge, the parser, the view, the state, React's commit and a forced layout),
// plus the work of the animation frame in which the charts take the sample and its layout.
// Figures (one JSON line, checked by bench/monitor_page):
//   p99 handling per sample over the 16.7 ms frame (want <= 1.0)
//   history points held at the end (want <= 1000)
//   JS heap at the end over the heap after 15 minutes of samples (want within 10 %)
//   each tab's first draw, click to laid-out body (want <= 100 ms)
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from '@playwright/test';
import { invoke } from '../e2e/fixtures';
import base from '../playwright.config';
import { openHostTab, seedHost, startRig } from '../e2e/session';

const SAMPLES = Number(process.env.BENCH_SAMPLES || 28_800);
const FRAME_MS = 1000 / 60;
const TABS = ['ALL', 'CPU', 'GPU', 'MEM', 'DISK', 'NET'] as const;

test.use({ viewport: { width: 1280, height: 860 } });
// BENCH_JS_FLAGS=... hands V8 flags to Chromium (diagnostics only, e.g. "--max-opt=2" to see
// what TurboFan's code adds to the heap); the figures of such a run are not the bench's.
const jsFlags = process.env.BENCH_JS_FLAGS;
if (jsFlags) {
  const launch = base.use?.launchOptions ?? {};
  test.use({ launchOptions: { ...launch, args: [...(launch.args ?? []), `--js-flags=${jsFlags}`] } });
}

// Times each monitor-data message that reaches the page, whether from the bridge socket
// itself or in a batch from the worker that owns it: arrival to the end of the work it set
// off (the React commit is waited for by the panel's sample count).
function watchSamples() {
  type Waiting = { t0: number; resolve(ms: number): void };
  const w = window as unknown as { __monitorBench: { waiting: Waiting[]; handled: number } };
  w.__monitorBench = { waiting: [], handled: 0 };
  // A text of the core, or an event of an event stream the worker decoded already.
  const isSample = (message: unknown) =>
    typeof message === 'string' ? message.includes('"event":"monitor-data"') : (message as { event?: unknown } | null)?.event === 'monitor-data';
  const wrap = (target: { addEventListener(type: string, listener: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions): void }, carriesSample: (data: unknown) => boolean) => {
    const add = target.addEventListener;
    target.addEventListener = function (this: EventTarget, type: string, listener: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions) {
      if (type !== 'message' || typeof listener !== 'function') return add.call(this, type, listener, options);
      const inner = listener;
      const timed = function (this: EventTarget, event: Event) {
        const sample = carriesSample((event as MessageEvent).data);
        const t0 = performance.now();
        const asked = framesAsked;
        inner.call(this, event);
        if (!sample) return;
        const panel = () => document.querySelector('[data-testid="system-monitor"]');
        // The history stops growing at its cap, so its length cannot tell a committed sample
        // from one still waiting (each would wait out the second below): the count can.
        const committed = () => panel()?.getAttribute('data-samples') ?? '';
        const before = committed();
        // Posted after the work the handler scheduled; again until the panel has committed.
        const check = () => {
          void document.body.offsetHeight;
          const now = committed();
          if (now === before && performance.now() - t0 < 1000) {
            const c = new MessageChannel();
            c.port1.onmessage = check;
            c.port2.postMessage(0);
            return;
          }
          // Wall time so far (a frame that came in between is in it), then the frames asked for.
          const ms = performance.now() - t0;
          const finish = (frameMs: number) => {
            w.__monitorBench.handled += 1;
            w.__monitorBench.waiting.shift()?.resolve(ms + frameMs);
          };
          if (framesAsked === asked) finish(0);
          else nextFrame(finish);
        };
        queueMicrotask(() => {
          const c = new MessageChannel();
          c.port1.onmessage = check;
          c.port2.postMessage(0);
        });
      };
      return add.call(this, type, timed as EventListener, options);
    };
  };
  // A chart takes new data in the next animation frame: the work done in frame callbacks is
  // part of a sample's handling, the wait for the frame is not.
  const frame = window.requestAnimationFrame.bind(window);
  let frameWork = 0;
  let framesAsked = 0;
  window.requestAnimationFrame = (callback) => {
    framesAsked += 1;
    return frame((at) => {
      const start = performance.now();
      try {
        callback(at);
      } finally {
        frameWork += performance.now() - start;
      }
    });
  };
  // After the frame callbacks the sample asked for (they were asked for before this one): the
  // frame's work and its layout.
  const nextFrame = (done: (ms: number) => void) => {
    const work = frameWork;
    frame(() => {
      const start = performance.now();
      void document.body.offsetHeight;
      done(frameWork - work + performance.now() - start);
    });
  };
  wrap(WebSocket.prototype, isSample);
  wrap(Worker.prototype, (data) => {
    const messages = (data as { kind?: string; messages?: unknown[] } | null)?.messages;
    return (data as { kind?: string } | null)?.kind === 'messages' && Array.isArray(messages) && messages.some(isSample);
  });
}

test('a day of samples in the monitor panel', async ({ browser }) => {
  // Each sample is sent once the one before it was handled: a day takes minutes, more on a
  // loaded machine.
  test.setTimeout(60 * 60_000);
  mkdirSync('test-results/bench', { recursive: true });
  const rig = await startRig(browser, { page: { viewport: { width: 1280, height: 860 } } });
  const { page, sshd, core } = rig;
  try {
    await page.addInitScript(watchSamples);
    await page.goto(core.url);
    const hostId = await seedHost(page, sshd);
    await openHostTab(page, hostId, { trustKey: true });
    const panel = page.getByTestId('system-monitor');
    await expect(panel).toHaveAttribute('data-state', 'data', { timeout: 30_000 });
    await page.getByTestId('monitor-toggle').click();
    // The tab shown while the samples arrive (the overview, with its chart, unless asked).
    await page.getByTestId(`monitor-tab-${process.env.BENCH_TAB || 'ALL'}`).click();
    const sessionId = await page.locator('[data-testid="terminal-pane"][data-kind="Ssh"]').first().getAttribute('data-session-id');
    // The real monitor stops; the replayed samples take its place.
    await invoke(page, 'monitor_stop', { sessionId });
    await expect(page.getByTestId('monitor-notice')).toBeVisible({ timeout: 10_000 });

    // A sample this machine printed, with its counters made templates.
    const src = readFileSync(join(process.cwd(), '..', 'src', 'monitor', 'monitor_script.cpp'), 'utf8');
    const script = src.slice(src.indexOf('R"SH(') + 5, src.indexOf(')SH"'));
    const recorded = execFileSync('sh', ['-s'], { input: script, encoding: 'utf8' });

    // The day's samples are made in the page (between the timed handlings), sent by a bridge
    // socket of its own as page emits, and handed by the core to the page's own socket.
    await page.evaluate(
      async ({ id, recorded }) => {
        const socket = new WebSocket(`ws://${location.host}/__bridge?token=${encodeURIComponent(sessionStorage.getItem('marvolt-serve-token') ?? '')}`);
        await new Promise((r) => socket.addEventListener('open', r, { once: true }));
        const D = '---CALVEX_SECTION---';
        const parts = recorded.split(D);
        const cores = parts[1].trim().split('\n').filter((l) => /^cpu\d+ /.test(l)).length;
        const hostLine = parts[11].trim().split('|');
        let seed = 7;
        const rand = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
        const cpu = Array.from({ length: cores + 1 }, () => [0, 0, 0, 0, 0, 0, 0, 0]);
        let rx = 0;
        let tx = 0;
        const sample = (k: number) => {
          // 3 s of ticks per core: user, system and idle.
          for (let c = 1; c <= cores; c++) {
            const busy = Math.floor(rand() * 300);
            const sys = Math.floor(rand() * (300 - busy) * 0.3);
            const add = [busy, 0, sys, 300 - busy - sys, 0, 0, 0, 0];
            for (let i = 0; i < 8; i++) cpu[c][i] += add[i];
          }
          for (let i = 0; i < 8; i++) cpu[0][i] = cpu.slice(1).reduce((sum, row) => sum + row[i], 0);
          rx += Math.floor(rand() * 3 * 1024 * 1024);
          tx += Math.floor(rand() * 1024 * 1024);
          const cpuLines = cpu.map((row, i) => `${i === 0 ? 'cpu ' : `cpu${i - 1}`} ${row.join(' ')} 0 0`).join('\n');
          const mem = parts[2].replace(/MemAvailable:\s+\d+/, `MemAvailable: ${4_000_000 + Math.floor(rand() * 1_000_000)}`);
          const net = `  eth0: ${rx} ${k} 0 0 0 0 0 0 ${tx} ${k} 0 0 0 0 0 0\n  docker0: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0`;
          const host = [hostLine[0], String(100_000 + 3 * k), ...hostLine.slice(2)].join('|');
          const p = [...parts];
          p[1] = `\n${cpuLines}\n`;
          p[2] = mem;
          p[4] = `\n${net}\n`;
          p[11] = `\n${host}\n`;
          return p.join(D);
        };
        const w = window as unknown as { __monitorBench: { waiting: Array<{ t0: number; resolve(ms: number): void }> }; __replay: (from: number, to: number) => Promise<number[]> };
        w.__replay = async (from, to) => {
          const times: number[] = [];
          for (let k = from; k < to; k++) {
            const handled = new Promise<number>((resolve) => w.__monitorBench.waiting.push({ t0: 0, resolve }));
            socket.send(JSON.stringify({ kind: 'emit', event: 'monitor-data', payload: { id, raw_output: sample(k), timestamp: k } }));
            times.push(await handled);
          }
          return times;
        };
      },
      { id: sessionId, recorded },
    );
    const cdp = await page.context().newCDPSession(page);
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      return ((await cdp.send('Runtime.getHeapUsage')) as { usedSize: number }).usedSize;
    };
    const replay = (from: number, to: number) => page.evaluate(([a, b]) => (window as unknown as { __replay(a: number, b: number): Promise<number[]> }).__replay(a, b), [from, to] as const);
    if (process.env.BENCH_PROFILE) {
      // Where the handling's time goes once the history is full: the functions with the most
      // time of their own over 300 samples. Only the profile is printed; no figures.
      await replay(0, 1100);
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
      const profiled = await replay(1100, 1400);
      const { profile } = (await cdp.send('Profiler.stop')) as { profile: { nodes: Array<{ id: number; callFrame: { functionName: string; url: string; lineNumber: number } }>; samples: number[]; timeDeltas: number[] } };
      const self = new Map<string, number>();
      const byId = new Map(profile.nodes.map((n) => [n.id, n]));
      profile.samples.forEach((id, i) => {
        const f = byId.get(id)!.callFrame;
        const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
        self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
      });
      console.log([...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 40).map(([k, v]) => `${v.toFixed(1)} ms ${k}`).join('\n'));
      const sorted = [...profiled].sort((a, b) => a - b);
      console.log(`PROFILED p50 ${sorted[150].toFixed(1)} ms p99 ${sorted[297].toFixed(1)} ms`);
      // The browser's own work (style, layout, paint, tasks) on the page's main thread over
      // another 300 samples, by the time each kind of trace event took itself.
      await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'v8'] });
      await replay(1400, 1700);
      const trace = JSON.parse((await browser.stopTracing()).toString('utf8')) as { traceEvents: Array<{ name: string; ph: string; ts: number; dur?: number; pid: number; tid: number; args?: { name?: string } }> };
      const main = trace.traceEvents.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
      const spans = trace.traceEvents.filter((e) => e.ph === 'X' && main && e.pid === main.pid && e.tid === main.tid && e.dur !== undefined).sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
      const own = new Map<string, number>();
      const open: Array<{ end: number; name: string }> = [];
      for (const e of spans) {
        while (open.length && open[open.length - 1].end <= e.ts) open.pop();
        const parent = open[open.length - 1];
        if (parent) own.set(parent.name, (own.get(parent.name) ?? 0) - (e.dur ?? 0) / 1000);
        own.set(e.name, (own.get(e.name) ?? 0) + (e.dur ?? 0) / 1000);
        open.push({ end: e.ts + (e.dur ?? 0), name: e.name });
      }
      console.log([...own.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => `TRACE ${(v / 300).toFixed(3)} ms/sample ${k}`).join('\n'));
      return;
    }
    // BENCH_HEAP_SNAPSHOTS=DIR also writes a heap snapshot at both points (15min and end
    // .heapsnapshot, taken after the collection; bench/heap_diff.mjs compares them).
    const snapshots = process.env.BENCH_HEAP_SNAPSHOTS;
    const snapshot = async (name: string) => {
      if (!snapshots) return;
      const chunks: string[] = [];
      const take = (e: { chunk: string }) => chunks.push(e.chunk);
      cdp.on('HeapProfiler.addHeapSnapshotChunk', take);
      await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
      cdp.off('HeapProfiler.addHeapSnapshotChunk', take);
      mkdirSync(snapshots, { recursive: true });
      writeFileSync(join(snapshots, `${name}.heapsnapshot`), chunks.join(''));
    };
    // 15 minutes of samples, the heap, then the rest of the day.
    const times = await replay(0, Math.min(300, SAMPLES));
    const heap15 = await heap();
    await snapshot('15min');
    times.push(...(await replay(times.length, SAMPLES)));
    const heapEnd = await heap();
    await snapshot('end');
    const history = Number(await panel.getAttribute('data-history'));
    const result = { times, heapAt15: heap15, history };

    const firstDraw: Record<string, number> = {};
    for (const tab of [...TABS.slice(1), TABS[0]]) {
      firstDraw[tab] = await page.evaluate(async (id) => {
        const button = document.querySelector(`[data-testid="monitor-tab-${id}"]`) as HTMLButtonElement;
        const t0 = performance.now();
        button.click();
        // React commits a click's update in a microtask or the task after it.
        while (!document.querySelector(`[data-testid="monitor-body-${id}"]`)) {
          if (performance.now() - t0 > 5000) return Number.POSITIVE_INFINITY;
          await new Promise((r) => {
            const c = new MessageChannel();
            c.port1.onmessage = r;
            c.port2.postMessage(0);
          });
        }
        void document.body.offsetHeight;
        return performance.now() - t0;
      }, tab);
    }
    await page.screenshot({ path: 'test-results/bench/monitor-page-after-a-day.png' });

    const sorted = [...result.times].sort((a, b) => a - b);
    const pct = (p: number) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
    const figures = {
      samples: result.times.length,
      p50_ms: pct(0.5),
      p99_ms: pct(0.99),
      max_ms: sorted[sorted.length - 1],
      p99_over_frame: pct(0.99) / FRAME_MS,
      history_points: result.history,
      heap_15min_mib: result.heapAt15 / 1048576,
      heap_end_mib: heapEnd / 1048576,
      heap_end_over_15min: heapEnd / result.heapAt15,
      first_draw_ms: firstDraw,
      load_average: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '),
    };
    console.log(`BENCH ${JSON.stringify(figures)}`);
    expect(result.times).toHaveLength(SAMPLES);
  } finally {
    await rig.stop();
  }
});
