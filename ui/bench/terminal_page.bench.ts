// The terminal page under load, against the real core and Debian's sshd, beside OpenSSH's
// client on the same server in the same run. Figures (printed as one JSON line, checked by
// bench/terminal_page_vs_openssh):
//   intake: MB/s of a remote `head -c` of base64 lines until the end marker shows in a pane,
//           beside `ssh … same command > /dev/null`; the pane's scheduler must have written or
//           knowingly dropped every character (nothing silently lost), and the marker must
//           arrive intact
//   budget: characters written per frame / the scheduler's frame budget (4 × 32,768), beside
//           the same figure for a bare xterm.js fed by terminal.write in the same browser
//           (no bridge, no scheduler; the same budget, written once the last frame's writes
//           are parsed)
//   echo p99: typed key to its echo in one pane while the other pane floods, with where the
//           time went (key to the page's write, the write to the echo's arrival, the rest)
//   ctrl-c: Ctrl+C during a flood to the end of the flood's remote process, and to the prompt
//   rss: the core's resident set after the flood, beside its idle one
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { startCore } from '../e2e/harness';
import { Sshd } from '../e2e/sshd';
import { invokeFromPage, paneText } from '../e2e/terminalPage';

const MIB = Number(process.env.BENCH_MIB || 512);
const FRAME_BUDGET = 4 * 32_768;

test.use({ viewport: { width: 1280, height: 800 } });

type Stats = { written: number; dropped: number; notices: number; frames: number; writes: number };
const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : NaN;
};

// What the page's bridge socket carries for one session, in the page's clock: when a write
// for it left and when a small output event of it arrived (the echo, not the flood).
// Beside that, how many messages the page took and how long their handlers ran.
type NetLog = { watch: string; writes: number[]; echoes: number[]; keys: number[]; messages: number; handlerMs: number };
function watchBridge() {
  const net: NetLog = { watch: '', writes: [], echoes: [], keys: [], messages: 0, handlerMs: 0 };
  (window as unknown as { __benchNet: NetLog }).__benchNet = net;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (net.watch && typeof data === 'string' && data.includes('"session_write"') && data.includes(net.watch)) net.writes.push(performance.now());
    return send.call(this, data);
  };
  const add = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function (this: WebSocket, type: string, listener: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions) {
    if (type === 'message' && typeof listener === 'function') {
      const inner = listener;
      listener = function (this: WebSocket, event: Event) {
        const data = (event as MessageEvent).data;
        const start = performance.now();
        if (net.watch && typeof data === 'string' && data.length < 4096 && data.includes('"session-data"') && data.includes(net.watch)) net.echoes.push(start);
        try {
          return inner.call(this, event);
        } finally {
          net.messages++;
          net.handlerMs += performance.now() - start;
        }
      };
    }
    return add.call(this, type, listener, options);
  } as typeof WebSocket.prototype.addEventListener;
  document.addEventListener('keydown', () => net.watch && net.keys.push(performance.now()), true);
}

// A bare xterm.js with the canvas renderer, the pane's size, fed base64 lines by
// terminal.write for `ms`: the frame budget each animation frame once the widget has parsed
// what the frames before gave it (the rule of the pane's scheduler).
async function directWrite(page: Page, width: number, height: number, ms: number) {
  const lib = (name: string) => join(process.cwd(), 'node_modules', '@xterm', name);
  await page.setContent(`<div id="t" style="width:${width}px;height:${height}px"></div>`);
  await page.addStyleTag({ path: join(lib('xterm'), 'css', 'xterm.css') });
  for (const file of ['xterm/lib/xterm.js', 'addon-canvas/lib/addon-canvas.js', 'addon-fit/lib/addon-fit.js']) await page.addScriptTag({ path: lib(file) });
  return page.evaluate(
    ([budgetChunk, chunksPerFrame, duration]) =>
      new Promise<{ written: number; frames: number; seconds: number }>((resolve) => {
        type Ctor = new (...args: unknown[]) => unknown;
        const w = window as unknown as { Terminal: Ctor; CanvasAddon: { CanvasAddon: Ctor }; FitAddon: { FitAddon: Ctor } };
        const term = new w.Terminal({ convertEol: true, scrollback: 5000, fontSize: 13 }) as {
          open(el: HTMLElement): void;
          loadAddon(a: unknown): void;
          write(d: string, cb?: () => void): void;
        };
        const fit = new w.FitAddon.FitAddon() as { fit(): void };
        term.loadAddon(fit);
        term.open(document.getElementById('t')!);
        term.loadAddon(new w.CanvasAddon.CanvasAddon());
        fit.fit();
        const line = `${'A'.repeat(76)}\n`;
        const chunk = line.repeat(Math.ceil(budgetChunk / line.length)).slice(0, budgetChunk);
        let written = 0;
        let frames = 0;
        let unparsed = 0;
        const start = performance.now();
        const frame = () => {
          const now = performance.now();
          if (now - start >= duration) {
            resolve({ written, frames, seconds: (now - start) / 1000 });
            return;
          }
          frames++;
          if (unparsed === 0) {
            for (let i = 0; i < chunksPerFrame; i++) {
              unparsed++;
              term.write(chunk, () => unparsed--);
              written += chunk.length;
            }
          }
          requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }),
    [32_768, 4, ms] as const,
  );
}

const stats = (pane: Locator) => pane.evaluate((el) => (el as HTMLElement & { schedulerStats: () => unknown }).schedulerStats()) as Promise<Stats>;

async function typeLine(page: Page, pane: Locator, line: string) {
  await pane.locator('.xterm-screen').click();
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}

test('terminal page throughput, frame budget, echo under flood, Ctrl+C, core RSS', async ({ page }) => {
  const sshd = new Sshd();
  // The shells get HOME in the server's folder: nothing is written into the machine's home.
  mkdirSync(join(sshd.dir, 'home'));
  await sshd.start(['-o', 'Compression=no', `-oSetEnv=HOME=${join(sshd.dir, 'home')}`]);
  const { dir, port } = sshd;
  const core = await startCore();
  /** The core's memory figure `field` of /proc/<pid>/status, in MiB. */
  const memory = (field: string) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${core.pid}/status`, 'utf8'))?.[1] ?? 0) / 1024;
  const user = execFileSync('id', ['-un'], { encoding: 'utf8' }).trim();
  // Printed however the run ends, so that a bound missed by far still shows its figures.
  const figures: Record<string, number | null> = { mib: MIB };
  try {
    // The flood: base64 lines of known length; its checksum line and the marker come after it.
    const bytes = MIB * 1024 * 1024;
    const flood = `head -c ${bytes} /dev/zero | base64 -w 76`;
    const expectedChars = Number(execFileSync('bash', ['-c', `${flood} | wc -c`], { encoding: 'utf8' }).trim());

    // OpenSSH, same server, same command, into /dev/null.
    writeFileSync(join(dir, 'known_hosts'), `[127.0.0.1]:${port} ${readFileSync(join(dir, 'host_ed25519.pub'), 'utf8').split(' ').slice(0, 2).join(' ')}\n`);
    const sshArgs = ['-p', String(port), '-i', join(dir, 'openssh_ed25519'), '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=yes', '-o', `UserKnownHostsFile=${join(dir, 'known_hosts')}`,
      '-o', 'GlobalKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR', '-o', 'Compression=no', '-o', 'IdentitiesOnly=yes', '-o', 'ControlPath=none', `${user}@127.0.0.1`];
    const t0 = performance.now();
    const got = execFileSync('ssh', [...sshArgs, `${flood} | wc -c`], { encoding: 'utf8' });
    const opensshSeconds = (performance.now() - t0) / 1000;
    expect(Number(got.trim())).toBe(expectedChars);
    const t1 = performance.now();
    const sink = spawnSync('ssh', [...sshArgs, flood], { stdio: ['ignore', 'ignore', 'inherit'] });
    const opensshSinkSeconds = (performance.now() - t1) / 1000;
    expect(sink.status).toBe(0);
    Object.assign(figures, { openssh_devnull_mb_s: bytes / 1e6 / opensshSinkSeconds, openssh_wc_mib_s: MIB / opensshSeconds, openssh_devnull_mib_s: MIB / opensshSinkSeconds });

    await page.addInitScript(watchBridge);
    await page.goto(core.url);
    await expect(page.getByTestId('desktop-app')).toBeVisible();
    // The shell reports no directory: the file manager's offer of the sync set-up would cover the page.
    await invokeFromPage(page, 'set_setting', { key: 'sftp_auto_sync', value: 'false' });
    const host = (await invokeFromPage(page, 'create_host', {
      input: { name: 'bench', protocol: 'SSH', ip: '127.0.0.1', port, username: user, authMethod: 'PASSWORD', password: readFileSync(join(dir, 'password'), 'utf8'), group: '', tags: [], osType: 'linux' },
    })) as { id: string };
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('calvex:refresh-hosts')));
    await page.waitForTimeout(300);
    await page.getByTestId('sidebar').getByRole('button', { name: 'Terminal', exact: true }).click();
    await page.evaluate((id) => window.dispatchEvent(new CustomEvent('open-terminal-with-host', { detail: { hostId: id } })), host.id);
    const dialog = page.getByTestId('hostkey-dialog');
    await expect(dialog).toBeVisible({ timeout: 20_000 });
    await dialog.getByTestId('hostkey-trust').click();
    const body = page.locator('[data-testid="tab-body"]:not([hidden])');
    const panes = body.locator('[data-testid="terminal-pane"][data-kind="Ssh"]');
    await expect.poll(() => paneText(panes.first()), { timeout: 30_000 }).toMatch(/[$#] $/m);
    await typeLine(page, panes.first(), 'stty -echo; PS1="$ "');
    await page.waitForTimeout(500);

    figures.core_idle_rss_mib = memory('VmRSS');

    // Intake. BENCH_PROFILE=<file> keeps a CPU profile of the page meanwhile.
    const profiler = process.env.BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
    if (profiler) {
      await profiler.send('Profiler.enable');
      await profiler.send('Profiler.start');
    }
    const netLog = () => page.evaluate(() => ({ ...(window as unknown as { __benchNet: NetLog }).__benchNet }));
    const netBefore = await netLog();
    const before = await stats(panes.first());
    const started1 = performance.now();
    await typeLine(page, panes.first(), `${flood}; echo "END-$((${bytes}/1024))-MARK"`);
    // Only the last lines are read while waiting: reading the whole scrollback would load the
    // page's main thread that the figure is about.
    await expect.poll(() => paneText(panes.first(), 8), { timeout: 600_000, intervals: [50] }).toContain(`END-${bytes / 1024}-MARK`);
    const pageSeconds = (performance.now() - started1) / 1000;
    if (profiler) writeFileSync(process.env.BENCH_PROFILE!, JSON.stringify((await profiler.send('Profiler.stop')).profile));
    const after = await stats(panes.first());
    const netAfter = await netLog();
    // The size of the pane the flood was drawn in, for the bare xterm.js beside it.
    const floodBox = (await panes.first().boundingBox())!;
    const written = after.written - before.written;
    const dropped = after.dropped - before.dropped;
    const frames = after.frames - before.frames;
    Object.assign(figures, {
      page_mb_s: bytes / 1e6 / pageSeconds,
      page_mib_s: MIB / pageSeconds,
      written,
      dropped,
      frames,
      written_per_frame_over_budget: frames ? written / frames / FRAME_BUDGET : 0,
      written_mchars_s: written / 1e6 / pageSeconds,
      // Where the intake goes on the page's side: bridge messages per scheduler frame, and the
      // share of the time their handlers (parse, filters, scheduler) took.
      page_messages_per_frame: frames ? (netAfter.messages - netBefore.messages) / frames : 0,
      page_message_handling_share: (netAfter.handlerMs - netBefore.handlerMs) / 1000 / pageSeconds,
    });
    // Every character accounted for: written to the widget or dropped with a notice (the
    // notices are written too, and the line endings may grow by the LF to CRLF rule).
    expect(written + dropped).toBeGreaterThanOrEqual(expectedChars);
    if (dropped > 0) expect(after.notices - before.notices).toBeGreaterThan(0);

    // Echo while another pane floods.
    await page.getByTestId('split-vertical').click();
    await page.getByTestId('split-picker').getByRole('button', { name: 'Current session' }).click();
    await expect(panes).toHaveCount(2);
    await expect.poll(() => paneText(panes.nth(1)), { timeout: 30_000 }).toMatch(/[$#] $/m);
    // The flood's shell leaves its pid behind, so the bench sees when Ctrl+C has reached it.
    const floodPid = join(dir, 'flood.pid');
    await typeLine(page, panes.first(), `sh -c 'echo $$ > ${floodPid}; while :; do head -c 1048576 /dev/zero | base64 -w 76; done'`);
    await page.waitForTimeout(1000);
    await panes.nth(1).locator('.xterm-screen').click();
    const quietId = await panes.nth(1).getAttribute('data-session-id');
    await page.evaluate((id) => ((window as unknown as { __benchNet: NetLog }).__benchNet.watch = JSON.stringify(id)), quietId);
    const echoes: number[] = [];
    for (let i = 0; i < 40; i++) {
      const ch = String.fromCharCode(97 + (i % 26));
      const len = (await paneText(panes.nth(1))).replace(/\s+$/, '').length;
      const s = performance.now();
      await page.keyboard.type(ch);
      await expect.poll(async () => (await paneText(panes.nth(1))).replace(/\s+$/, '').length, { timeout: 10_000, intervals: [5] }).toBeGreaterThan(len);
      echoes.push(performance.now() - s);
    }
    const net = await page.evaluate(() => {
      const n = (window as unknown as { __benchNet: NetLog }).__benchNet;
      n.watch = '';
      return { ...n };
    });
    // Per key: the first write after its keydown and the first echo after that write.
    const keyToWrite: number[] = [];
    const writeToEcho: number[] = [];
    for (const key of net.keys) {
      const write = net.writes.find((t) => t >= key);
      const echo = write === undefined ? undefined : net.echoes.find((t) => t >= write);
      if (write !== undefined) keyToWrite.push(write - key);
      if (write !== undefined && echo !== undefined) writeToEcho.push(echo - write);
    }
    Object.assign(figures, {
      echo_p99_ms: percentile(echoes, 0.99),
      echo_median_ms: percentile(echoes, 0.5),
      echo_key_to_write_p99_ms: percentile(keyToWrite, 0.99),
      echo_write_to_arrival_median_ms: percentile(writeToEcho, 0.5),
      echo_write_to_arrival_p99_ms: percentile(writeToEcho, 0.99),
    });
    await page.keyboard.press('Control+u');

    // Ctrl+C on the flooding pane: time until the flood's process has ended (the key left the
    // page and reached the remote terminal), then until the prompt's marker shows (the rest of
    // the flood has reached the page, or was dropped with a notice).
    const pid = Number(readFileSync(floodPid, 'utf8').trim());
    expect(pid).toBeGreaterThan(0);
    const alive = () => existsSync(`/proc/${pid}`);
    expect(alive()).toBe(true);
    await panes.first().locator('.xterm-screen').click();
    const s2 = performance.now();
    await page.keyboard.press('Control+c');
    while (alive() && performance.now() - s2 < 10_000) await new Promise((r) => setTimeout(r, 1));
    expect(alive()).toBe(false);
    figures.ctrl_c_ms = performance.now() - s2;
    await page.keyboard.type('echo STOP-$((2+3))');
    await page.keyboard.press('Enter');
    await expect.poll(() => paneText(panes.first(), 8), { timeout: 60_000, intervals: [20] }).toContain('STOP-5');
    figures.flood_stop_s = (performance.now() - s2) / 1000;
    figures.core_rss_mib = memory('VmRSS');

    // The same budget into a bare xterm.js of the size the flooded pane had, in a page of its own.
    const bare = await page.context().newPage();
    const direct = await directWrite(bare, Math.round(floodBox.width), Math.round(floodBox.height), 8_000);
    await bare.close();
    Object.assign(figures, {
      direct_written_per_frame_over_budget: direct.frames ? direct.written / direct.frames / FRAME_BUDGET : 0,
      direct_mchars_s: direct.written / 1e6 / direct.seconds,
    });

  } finally {
    figures.core_peak_rss_mib = memory('VmHWM');
    console.log(`BENCH ${JSON.stringify(figures)}`);
    await core.stop();
    sshd.stop();
  }
});
