// A long streamed AI reply, end to end: the scripted chat server sends 20,000 server-sent
// events paced 1 ms apart; the page's request path (the core's streamed command, its page
// channel, the page's parser, onToken) takes them in Debian's Chromium against
// `marvolt --serve`, and `curl -N` reads the same stream in the same run. Every token carries
// its index and the wall-clock time the server wrote it, so both sides check that every event
// arrived once and in order, and the page's side times server write to onToken.
// Figures (one JSON line, checked by bench/ai_vs_curl):
//   ours_ms / curl_ms, the whole request (want <= 1.05)
//   p99 server write -> onToken (want <= 20 ms)
import { spawn, type ChildProcess } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { expect, test } from '@playwright/test';
import { build } from 'vite';
import { startCore, type ServedCore } from '../e2e/harness';

const EVENTS = Number(process.env.BENCH_EVENTS || 20_000);
const GAP_MS = Number(process.env.BENCH_GAP_MS || 1);
const AI_SERVER = fileURLToPath(new URL('../../tests/fixtures/http/scripted_server.py', import.meta.url));
const ENTRY = fileURLToPath(new URL('./aiStreamEntry.ts', import.meta.url));

interface StreamFigures {
  ms: number;
  tokens: number;
  wrong: number;
  latencies: number[];
  error: string | null;
}

function quantile(sorted: number[], q: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

/** The page's request path as one script (the app's bundle hides its modules). */
async function bundle(): Promise<string> {
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    define: { 'process.env.NODE_ENV': '"production"' },
    build: { write: false, minify: false, lib: { entry: ENTRY, formats: ['iife'], name: 'aiBench', fileName: 'ai-bench' } },
  });
  const outputs = (Array.isArray(out) ? out : [out]) as { output: { type: string; code?: string }[] }[];
  const chunk = outputs.flatMap((o) => o.output).find((o) => o.type === 'chunk');
  if (!chunk?.code) throw new Error('the bench page did not bundle');
  return chunk.code;
}

/** curl -N on the stream: its time, and the events it printed checked like the page's. */
function curlRun(url: string): Promise<{ ms: number; tokens: number; wrong: number; done: boolean }> {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const curl = spawn('curl', ['-sSN', '--fail', '-H', 'Content-Type: application/json', '--data-binary', '{"model":"bench","stream":true,"messages":[]}', url], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let next = 0;
    let wrong = 0;
    let done = false;
    createInterface({ input: curl.stdout! }).on('line', (line) => {
      if (line === 'data: [DONE]') done = true;
      if (!line.startsWith('data: {')) return;
      const content = (JSON.parse(line.slice(6)) as { choices: { delta: { content?: string } }[] }).choices[0].delta.content ?? '';
      if (Number(content.split('@')[0]) !== next) wrong += 1;
      next += 1;
    });
    curl.on('error', reject);
    curl.on('close', (code) => (code === 0 ? resolve({ ms: performance.now() - t0, tokens: next, wrong, done }) : reject(new Error(`curl exited ${code}`))));
  });
}

let server: ChildProcess;
let core: ServedCore;

test.afterAll(async () => {
  await core?.stop();
  server?.kill();
});

test('a long streamed reply through the core into the page, beside curl -N', async ({ page }) => {
  test.setTimeout(10 * 60_000);
  server = spawn('python3', [AI_SERVER], { stdio: ['ignore', 'pipe', 'inherit'] });
  const root = await new Promise<string>((resolve) =>
    createInterface({ input: server.stdout! }).on('line', (l) => l.startsWith('PORT ') && resolve(`http://127.0.0.1:${l.slice(5)}`)),
  );
  const plan = { count: EVENTS, stamp: true, gapMs: GAP_MS };
  expect((await fetch(`${root}/__script/bench`, { method: 'POST', body: JSON.stringify(plan) })).ok).toBe(true);
  const base = `${root}/s/bench/v1`;

  const code = await bundle();
  core = await startCore();
  // The request path joins the app's page as a script of the core's own origin (its policy
  // allows only those); it opens a bridge socket of its own, so the stream's channel and
  // parser are the bench's alone.
  await page.route(`${core.origin}/ai-bench.js`, (route) => route.fulfill({ contentType: 'text/javascript', body: code }));
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await page.addScriptTag({ url: `${core.origin}/ai-bench.js` });
  await page.waitForFunction(() => '__aiBench' in window);

  const curl = await curlRun(`${base}/chat/completions`);
  const ours = await page.evaluate((b) => (window as unknown as { __aiBench: { run(base: string): Promise<StreamFigures> } }).__aiBench.run(b), base);

  const sorted = [...ours.latencies].sort((a, b) => a - b);
  const figures = {
    events: EVENTS,
    gap_ms: GAP_MS,
    curl_ms: curl.ms,
    ours_ms: ours.ms,
    time_ratio: ours.ms / curl.ms,
    latency_p50_ms: quantile(sorted, 0.5),
    latency_p99_ms: quantile(sorted, 0.99),
    latency_max_ms: sorted[sorted.length - 1],
    curl_events: curl.tokens,
    curl_wrong: curl.wrong,
    curl_done: curl.done,
    ours_events: ours.tokens,
    ours_wrong: ours.wrong,
    ours_error: ours.error,
  };
  console.log(`BENCH ${JSON.stringify(figures)}`);
  // What was received is checked here; the bounds are the script's.
  expect(ours.error).toBeNull();
  expect([ours.tokens, ours.wrong]).toEqual([EVENTS, 0]);
  expect([curl.tokens, curl.wrong, curl.done]).toEqual([EVENTS, 0, true]);
});
