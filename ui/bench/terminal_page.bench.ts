// The terminal page under load, against the real core and Debian's sshd, beside OpenSSH's
// client on the same server in the same run. Figures (printed as one JSON line, checked by
// bench/terminal_page_vs_openssh):
//   intake: characters the pane's widget parsed per second while a remote `head -c | base64`
//           floods it, from its first output to the end marker; `dropped` must stay 0 (the
//           page's flow control holds the session back instead); beside it the same data fed
//           to a bare xterm.js of the same renderer and size, paced by its write callback, in
//           a page of its own in the same browser while the flood runs (the pane's rate over
//           the same seconds is set against it), again alone once the flood is over; and
//           `ssh … same command > /dev/null`
//   echo:   a typed key in one pane to the frame that shows its echo, measured in the page,
//           while the other pane floods: once with the flooding pane a clone on the same SSH
//           connection, once on a connection of its own (the harness's own typing and
//           polling, which a busy main thread slows too, are reported apart)
//   ctrl-c: Ctrl+C during each flood to the end of the flood's remote process, and to the
//           prompt
//   rss:    the core's resident set at rest and its peak over the run
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { startCore } from '../e2e/harness';
import { bareXterm, bundleBare, loadBare } from './bareTerminal';
import { Sshd } from '../e2e/sshd';
import { invokeFromPage, paneText } from '../e2e/terminalPage';

const MIB = Number(process.env.BENCH_MIB || 512);
// A p99 needs more than a hundred keys: of 100 or fewer it is the slowest key alone.
const KEYS = Number(process.env.BENCH_KEYS || 120);
// Seconds the bare widget is fed while the flood runs.
const PAIRED_MS = 10_000;
// BENCH_BARE_OPTIONS=unicode11,csiClamp,widget.fontFamily,pane,...: the bare widget again with
// each of these of the pane's pieces (bareTerminalEntry.ts names them; a+b for several), and
// "in-app" for the plain widget opened in the app's page itself, over the pane.
const BARE_OPTIONS = (process.env.BENCH_BARE_OPTIONS || '').split(',').filter(Boolean);
// BENCH_TRACE_INVALIDATIONS=1 adds what invalidated style and layout, with the script's stack,
// to BENCH_TRACE's traces (which code makes the page draw or lay out again).
const TRACE_CATEGORIES = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'blink',
  'v8',
  ...(process.env.BENCH_TRACE_INVALIDATIONS ? ['disabled-by-default-devtools.timeline.invalidationTracking', 'disabled-by-default-devtools.timeline.stack'] : []),
];

test.use({ viewport: { width: 1280, height: 800 } });

type Stats = { written: number; parsed: number; dropped: number; notices: number; writes: number; waits: number };
const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : NaN;
};

// The renderer a pane draws with: the canvas add-on leaves canvases in the widget, WebGL a
// WebGL canvas, the DOM renderer rows of text.
const rendererOf = (pane: Locator) =>
  pane.evaluate((el) => {
    const canvases = [...el.querySelectorAll('.xterm-screen canvas')] as HTMLCanvasElement[];
    if (canvases.length === 0) return 'dom';
    return canvases.some((c) => !!c.getContext('webgl2') || !!c.getContext('webgl')) ? 'webgl' : 'canvas';
  });

const stats = (pane: Locator) => pane.evaluate((el) => (el as HTMLElement & { schedulerStats: () => Stats }).schedulerStats());

// With BENCH_PROFILE, a CPU profile of `page` from now until the returned stop writes it to `file`.
async function startProfile(page: Page, file: string | undefined): Promise<() => Promise<void>> {
  if (!file) return async () => {};
  const session = await page.context().newCDPSession(page);
  await session.send('Profiler.enable');
  await session.send('Profiler.start');
  return async () => writeFileSync(file, JSON.stringify((await session.send('Profiler.stop')).profile));
}

async function typeLine(page: Page, pane: Locator, line: string) {
  await pane.locator('.xterm-screen').click();
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}

// Times each typed key in `quiet` to the frame that shows its echo, in the page's own clock:
// from the keydown to the first animation frame after the widget parsed the echo (the widget
// draws it in that frame). Beside it, the harness's own view: key typed to echo seen by polling.
async function echoTimes(page: Page, quiet: Locator, keys: number) {
  await quiet.evaluate((el) => {
    const w = window as unknown as { __echo: { key: number | null; want: string; times: number[] } };
    w.__echo = { key: null, want: '', times: [] };
    document.addEventListener('keydown', () => (w.__echo.key = performance.now()), true);
    (el as HTMLElement & { setParsedTap(tap: ((t: string) => void) | null): void }).setParsedTap((text) => {
      const e = w.__echo;
      if (e.key === null || !text.includes(e.want)) return;
      const key = e.key;
      e.key = null;
      requestAnimationFrame(() => e.times.push(performance.now() - key));
    });
  });
  await quiet.locator('.xterm-screen').click();
  const harness: number[] = [];
  for (let i = 0; i < keys; i++) {
    const ch = String.fromCharCode(97 + (i % 26));
    await page.evaluate((c) => ((window as unknown as { __echo: { want: string } }).__echo.want = c), ch);
    const len = (await paneText(quiet)).replace(/\s+$/, '').length;
    const s = performance.now();
    await page.keyboard.type(ch);
    await expect.poll(async () => (await paneText(quiet)).replace(/\s+$/, '').length, { timeout: 10_000, intervals: [5] }).toBeGreaterThan(len);
    harness.push(performance.now() - s);
  }
  const inPage = await quiet.evaluate((el) => {
    (el as HTMLElement & { setParsedTap(tap: null): void }).setParsedTap(null);
    return (window as unknown as { __echo: { times: number[] } }).__echo.times;
  });
  await page.keyboard.press('Control+u');
  return { inPage, harness };
}

test('terminal page: intake beside a bare xterm.js, echo under a flood, Ctrl+C, core RSS', async ({ page, browser }) => {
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
  const figures: Record<string, number | string | null> = { mib: MIB, load_average: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ') };
  try {
    // The flood: base64 lines of known length; the marker comes after it. `cat` writes them to
    // the pseudo terminal in large pieces, as `cat big.log` does; base64 alone writes each line
    // with a call of its own (its output is line-buffered on a terminal), which holds the
    // server's side to a fraction of what the page can take.
    const bytes = MIB * 1024 * 1024;
    const flood = `head -c ${bytes} /dev/zero | base64 -w 76 | cat`;
    const expectedChars = Number(execFileSync('bash', ['-c', `${flood} | wc -c`], { encoding: 'utf8' }).trim());

    // OpenSSH, same server, same command, into /dev/null.
    writeFileSync(join(dir, 'known_hosts'), `[127.0.0.1]:${port} ${readFileSync(join(dir, 'host_ed25519.pub'), 'utf8').split(' ').slice(0, 2).join(' ')}\n`);
    const sshArgs = ['-p', String(port), '-i', join(dir, 'openssh_ed25519'), '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=yes', '-o', `UserKnownHostsFile=${join(dir, 'known_hosts')}`,
      '-o', 'GlobalKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR', '-o', 'Compression=no', '-o', 'IdentitiesOnly=yes', '-o', 'ControlPath=none', `${user}@127.0.0.1`];
    const t1 = performance.now();
    const sink = spawnSync('ssh', [...sshArgs, flood], { stdio: ['ignore', 'ignore', 'inherit'] });
    expect(sink.status).toBe(0);
    figures.openssh_devnull_mb_s = bytes / 1e6 / ((performance.now() - t1) / 1000);
    // The same through a pseudo terminal on the server, as the pane's shell gets it: what the
    // server's side can give a terminal at all on this machine.
    const t2 = performance.now();
    const tty = spawnSync('ssh', ['-tt', ...sshArgs, flood], { stdio: ['ignore', 'ignore', 'inherit'] });
    expect(tty.status).toBe(0);
    figures.openssh_tty_mchars_s = expectedChars / 1e6 / ((performance.now() - t2) / 1000);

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
    const floodPane = panes.first();
    await expect.poll(() => paneText(floodPane), { timeout: 30_000 }).toMatch(/[$#] $/m);
    await typeLine(page, floodPane, 'stty -echo; PS1="$ "');
    await page.waitForTimeout(500);
    figures.core_idle_rss_mib = memory('VmRSS');
    figures.renderer = await rendererOf(floodPane);

    // The bare widget's page, ready before the flood starts.
    const box = (await floodPane.locator('.xterm').boundingBox())!;
    const [width, height] = [Math.round(box.width), Math.round(box.height)];
    const bareCode = await bundleBare();
    const bare = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await loadBare(bare, bareCode);

    // Intake, from the first character the widget parsed to the marker. BENCH_PROFILE=<file>
    // keeps a CPU profile of the page meanwhile.
    const stopProfile = await startProfile(page, process.env.BENCH_PROFILE);
    const before = await stats(floodPane);
    await floodPane.evaluate((el) => {
      const w = window as unknown as { __intake: { first: number; last: number } };
      w.__intake = { first: 0, last: 0 };
      (el as HTMLElement & { setParsedTap(tap: ((t: string) => void) | null): void }).setParsedTap((text) => {
        const now = performance.now();
        if (!w.__intake.first) w.__intake.first = now;
        if (text.includes('-MARK')) w.__intake.last = now;
      });
    });
    await typeLine(page, floodPane, `${flood}; echo "END-$((${bytes}/1024))-MARK"`);
    // BENCH_TRACE=<file> keeps Chromium's performance trace of 5 s of the flood.
    await expect.poll(() => floodPane.evaluate(() => (window as unknown as { __intake: { first: number } }).__intake.first), { timeout: 30_000 }).toBeGreaterThan(0);
    if (process.env.BENCH_TRACE) {
      await browser.startTracing(page, { path: process.env.BENCH_TRACE, categories: TRACE_CATEGORIES });
      await page.waitForTimeout(5000);
      await browser.stopTracing();
    } else await page.waitForTimeout(1000);
    // The bare widget fed the same lines while the flood runs, and the pane's rate over the
    // same seconds. Both then share the machine as it is during a flood: the server, the core
    // and the browser's own traffic busy beside them. (A bare widget measured alone on a
    // machine at rest is the faster by as much as that load costs any page here: an
    // `ssh -tt` flood beside it alone slowed it by a quarter to two fifths.)
    // With BENCH_TRACE the bare widget's run is traced too (<file>.bare.json), to set beside
    // the page's; with BENCH_PROFILE its CPU profile is kept (<file>.bare).
    if (process.env.BENCH_TRACE) await browser.startTracing(bare, { path: `${process.env.BENCH_TRACE}.bare.json`, categories: TRACE_CATEGORIES });
    const stopBareProfile = await startProfile(bare, process.env.BENCH_PROFILE && `${process.env.BENCH_PROFILE}.bare`);
    const paneBefore = await stats(floodPane);
    const pairedStart = performance.now();
    const direct = await bareXterm(bare, bareCode, width, height, String(figures.renderer), PAIRED_MS, [], true);
    const paneAfter = await stats(floodPane);
    const pairedSeconds = (performance.now() - pairedStart) / 1000;
    if (process.env.BENCH_TRACE) await browser.stopTracing();
    await stopBareProfile();
    // The pane's figure counts only if its flood lasted the whole time.
    const floodLasted = !(await paneText(floodPane, 8)).includes('-MARK');
    Object.assign(figures, {
      direct_mchars_s: direct.mchars,
      direct_cols_rows: `${direct.cols}x${direct.rows}`,
      paired_written_mchars_s: floodLasted ? (paneAfter.parsed - paneBefore.parsed) / 1e6 / pairedSeconds : null,
    });
    if (floodLasted) figures.written_over_direct = (figures.paired_written_mchars_s as number) / direct.mchars;
    else console.log('the flood ended before the bare widget had run beside it: raise BENCH_MIB');
    // Only the last lines are read while waiting: reading the whole scrollback would load the
    // page's main thread that the figure is about.
    // Meanwhile what the widget was given and had not parsed yet, sampled: a widget kept busy
    // holds near its bound, a starved one little.
    const unparsed: number[] = [];
    await expect
      .poll(
        async () => {
          const now = await stats(floodPane);
          unparsed.push(now.written - now.parsed);
          return paneText(floodPane, 8);
        },
        { timeout: 900_000, intervals: [100] },
      )
      .toContain(`END-${bytes / 1024}-MARK`);
    await stopProfile();
    const intake = await floodPane.evaluate((el) => {
      (el as HTMLElement & { setParsedTap(tap: null): void }).setParsedTap(null);
      return (window as unknown as { __intake: { first: number; last: number } }).__intake;
    });
    const after = await stats(floodPane);
    const parsed = after.parsed - before.parsed;
    const seconds = (intake.last - intake.first) / 1000;
    Object.assign(figures, {
      parsed,
      dropped: after.dropped - before.dropped,
      notices: after.notices - before.notices,
      written_mchars_s: parsed / 1e6 / seconds,
      intake_s: seconds,
      // How often the widget had its bound unparsed (it set the pace) per write.
      widget_bound_share: (after.waits - before.waits) / Math.max(1, after.writes - before.writes),
      widget_unparsed_median_kib: percentile(unparsed, 0.5) / 1024,
      widget_unparsed_p90_kib: percentile(unparsed, 0.9) / 1024,
    });
    // Every character reached the widget (the line endings may grow by the LF to CRLF rule).
    expect(parsed).toBeGreaterThanOrEqual(expectedChars);

    // The same bare widget again alone, the machine at rest (shown, not bounded).
    figures.direct_at_rest_mchars_s = (await bareXterm(bare, bareCode, width, height, String(figures.renderer), 10_000)).mchars;
    figures.written_over_direct_at_rest = (figures.written_mchars_s as number) / figures.direct_at_rest_mchars_s;
    // The other renderers of the same bare widget, for the table of what each engine draws fastest.
    for (const other of ['dom', 'canvas', 'webgl'].filter((r) => r !== figures.renderer)) {
      figures[`direct_${other}_mchars_s`] = (await bareXterm(bare, bareCode, width, height, other, 5_000)).mchars;
    }
    // The pane's pieces one at a time, each beside a plain run just before it (the machine's
    // load moves between runs).
    for (const set of BARE_OPTIONS.filter((o) => o !== 'in-app')) {
      figures[`direct_plain_before_${set}_mchars_s`] = (await bareXterm(bare, bareCode, width, height, String(figures.renderer), 5_000)).mchars;
      figures[`direct_${set}_mchars_s`] = (await bareXterm(bare, bareCode, width, height, String(figures.renderer), 5_000, set.split('+'))).mchars;
    }
    await bare.close();
    if (BARE_OPTIONS.includes('in-app')) {
      // The script joins the app's page from the core's own origin (its policy allows only those).
      await page.route(`${core.origin}/bare-terminal.js`, (route) => route.fulfill({ contentType: 'text/javascript', body: bareCode.code }));
      await page.addScriptTag({ url: `${core.origin}/bare-terminal.js` });
      figures['direct_in-app_mchars_s'] = (await bareXterm(page, bareCode, width, height, String(figures.renderer), 10_000, [], true)).mchars;
    }

    // Echo while another pane floods, then Ctrl+C there: the flooding pane's shell leaves its
    // pid behind, so the bench sees when Ctrl+C has reached it.
    const floodPid = join(dir, 'flood.pid');
    const scenario = async (name: string, quiet: Locator) => {
      await expect.poll(() => paneText(quiet), { timeout: 30_000 }).toMatch(/[$#] $/m);
      await typeLine(page, floodPane, `sh -c 'echo $$ > ${floodPid}; while :; do head -c 1048576 /dev/zero | base64 -w 76; done'`);
      await page.waitForTimeout(1000);
      const { inPage, harness } = await echoTimes(page, quiet, KEYS);
      Object.assign(figures, {
        [`echo_${name}_p99_ms`]: percentile(inPage, 0.99),
        [`echo_${name}_median_ms`]: percentile(inPage, 0.5),
        [`echo_${name}_keys`]: inPage.length,
        [`echo_${name}_harness_p99_ms`]: percentile(harness, 0.99),
      });
      const pid = Number(readFileSync(floodPid, 'utf8').trim());
      const alive = () => existsSync(`/proc/${pid}`);
      expect(alive()).toBe(true);
      await floodPane.locator('.xterm-screen').click();
      const s = performance.now();
      await page.keyboard.press('Control+c');
      while (alive() && performance.now() - s < 10_000) await new Promise((r) => setTimeout(r, 1));
      expect(alive()).toBe(false);
      figures[`ctrl_c_${name}_ms`] = performance.now() - s;
      // The prompt after the interrupted flood: the last line is the bare prompt.
      await expect
        .poll(async () => (await paneText(floodPane, 4)).split('\n').map((l) => l.trim()).filter(Boolean).pop(), { timeout: 30_000, intervals: [10] })
        .toBe('$');
      figures[`prompt_back_${name}_ms`] = performance.now() - s;
      await page.keyboard.type('echo STOP-$((2+3))');
      await page.keyboard.press('Enter');
      await expect.poll(() => paneText(floodPane, 8), { timeout: 60_000, intervals: [20] }).toContain('STOP-5');
      await quiet.locator('.xterm-screen').click();
      await page.keyboard.press('Alt+x');
      await expect(panes).toHaveCount(1);
    };
    // A clone on the same connection.
    await page.getByTestId('split-vertical').click();
    await page.getByTestId('split-picker').getByRole('button', { name: 'Current session' }).click();
    await expect(panes).toHaveCount(2);
    await scenario('clone', panes.nth(1));
    // The saved host again: a connection of its own.
    await floodPane.locator('.xterm-screen').click();
    await page.getByTestId('split-vertical').click();
    await page.getByTestId('split-picker').locator('.split-picker-host', { hasText: 'bench' }).first().click();
    await expect(panes).toHaveCount(2);
    await scenario('own', panes.nth(1));
    figures.core_rss_mib = memory('VmRSS');
    const finalStats = await stats(floodPane);
    figures.dropped = finalStats.dropped;
  } finally {
    figures.core_peak_rss_mib = memory('VmHWM');
    console.log(`BENCH ${JSON.stringify(figures)}`);
    await core.stop();
    sshd.stop();
  }
});
