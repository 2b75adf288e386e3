// vnc_viewer.mjs BENCH VNC_PORT WEBSOCKIFY_PORT: noVNC in Debian's Chromium viewing one VNC
// display through our proxy (`vnc_proxy_bench serve`, started here for this page's Origin)
// and through websockify, the sides alternating ROUNDS_VIEWER (5) times for SECS (5) seconds each
// after a second of warm-up. Counts the framebuffer updates the viewer completed; a side
// that connects to nothing, draws a screen of another size than the display's, or completes
// no update fails the run. Prints one line `VIEWER {...}` with the medians per second.
import { spawn } from 'node:child_process';
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { delimiter, dirname, extname, join, normalize } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..', 'ui');
const require = createRequire(join(ui, 'package.json'));
const { chromium } = require('@playwright/test');
const novnc = join(ui, 'node_modules', '@novnc', 'novnc');

const [bench, vncPort, websockifyPort] = process.argv.slice(2);
const rounds = Number(process.env.ROUNDS_VIEWER || 5);
const secs = Number(process.env.SECS || 5);
const width = Number(process.env.WIDTH || 1280);
const height = Number(process.env.HEIGHT || 800);

const PAGE = `<!doctype html><html><body style="margin:0"><div id="screen"></div>
<script type="module">
import RFB from '/novnc/core/rfb.js';
window.measure = (url, secs) => new Promise((resolve, reject) => {
  const target = document.getElementById('screen');
  target.replaceChildren();
  const rfb = new RFB(target, url);
  let counting = false, count = 0, settled = false;
  // A completed update is one the viewer has decoded whole; it then asks for the next.
  const update = rfb._framebufferUpdate.bind(rfb);
  rfb._framebufferUpdate = () => {
    const done = update();
    if (done && counting) count += 1;
    return done;
  };
  const finish = (f) => { if (!settled) { settled = true; f(); } };
  rfb.addEventListener('disconnect', (e) => finish(() => reject(new Error('disconnected: ' + JSON.stringify(e.detail)))));
  rfb.addEventListener('securityfailure', (e) => finish(() => reject(new Error('security failure: ' + JSON.stringify(e.detail)))));
  rfb.addEventListener('connect', () => {
    setTimeout(() => {
      counting = true;
      const t0 = performance.now();
      setTimeout(() => {
        counting = false;
        const elapsed = (performance.now() - t0) / 1000;
        const canvas = target.querySelector('canvas');
        const result = { count, elapsed, width: canvas ? canvas.width : 0, height: canvas ? canvas.height : 0 };
        finish(() => resolve(result));
        setTimeout(() => rfb.disconnect(), 500);
      }, secs * 1000);
    }, 1000);
  });
});
</script></body></html>`;

const types = { '.js': 'text/javascript', '.html': 'text/html' };
const server = createServer((req, res) => {
  const path = new URL(req.url, 'http://x').pathname;
  if (path === '/') {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(PAGE);
    return;
  }
  const file = normalize(join(novnc, path.replace(/^\/novnc\//, '')));
  if (!path.startsWith('/novnc/') || !file.startsWith(novnc + '/') || !existsSync(file) || !statSync(file).isFile()) {
    res.writeHead(404);
    res.end();
    return;
  }
  res.writeHead(200, { 'content-type': types[extname(file)] || 'application/octet-stream' });
  createReadStream(file).pipe(res);
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const origin = `http://127.0.0.1:${server.address().port}`;

const proxy = spawn(bench, ['serve', vncPort, origin], { stdio: ['pipe', 'pipe', 'inherit'] });
const ours = await new Promise((ok, fail) => {
  const lines = createInterface({ input: proxy.stdout });
  lines.once('line', ok);
  proxy.once('exit', (code) => fail(new Error(`our proxy exited (${code})`)));
});

function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const dir of (process.env.PATH || '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser']) if (dir && existsSync(join(dir, name))) return join(dir, name);
  throw new Error('chromium was not found on PATH (Debian package chromium)');
}

const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
});
let failed = '';
const rates = { ours: [], websockify: [] };
try {
  const page = await browser.newPage({ viewport: { width, height } });
  const sides = { ours, websockify: `ws://127.0.0.1:${websockifyPort}/` };
  for (let r = 0; r < rounds && !failed; r++) {
    for (const [name, url] of Object.entries(sides)) {
      await page.goto(origin + '/');
      await page.waitForFunction(() => typeof window.measure === 'function');
      let m;
      try {
        m = await page.evaluate(([u, s]) => window.measure(u, s), [url, secs]);
      } catch (e) {
        failed = `${name}: ${e.message}`;
        break;
      }
      if (m.width !== width || m.height !== height) failed = `${name}: the viewer drew ${m.width}x${m.height}, not ${width}x${height}`;
      else if (m.count === 0) failed = `${name}: no framebuffer update completed`;
      if (failed) break;
      // BENCH_SHOT=<file.png>: what the viewer showed through ours, to look at.
      if (process.env.BENCH_SHOT && name === 'ours' && r === 0) await page.screenshot({ path: process.env.BENCH_SHOT });
      const rate = m.count / m.elapsed;
      rates[name].push(rate);
      console.log(`viewer round ${r + 1}: ${name} ${rate.toFixed(1)} updates/s`);
    }
  }
} finally {
  await browser.close();
  proxy.stdin.end();
  server.close();
}
if (failed) {
  console.error(`viewer: ${failed}`);
  process.exit(2);
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
console.log(`VIEWER ${JSON.stringify({ ours: median(rates.ours), websockify: median(rates.websockify) })}`);
