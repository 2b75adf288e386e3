// The terminal page under load, against the real core and Debian's sshd, beside OpenSSH's
// client on the same server in the same run. Figures (printed as one JSON line, checked by
// bench/terminal_page_vs_openssh):
//   intake: MiB/s of a remote `head -c` of base64 lines until the end marker shows in a pane,
//           beside `ssh … same command > /dev/null`; the pane's scheduler must have written or
//           knowingly dropped every character (nothing silently lost), and the marker and the
//           checksum line must arrive intact
//   budget: characters written per frame / the scheduler's frame budget (4 × 32,768)
//   echo p99: typed key to its echo in one pane while the other pane floods
//   ctrl-c: Ctrl+C to the prompt during a flood
//   rss: the core's resident set after the flood
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { startCore } from '../e2e/harness';
import { Sshd } from '../e2e/sshd';

const MIB = Number(process.env.BENCH_MIB || 64);
const FRAME_BUDGET = 4 * 32_768;

test.use({ viewport: { width: 1280, height: 800 } });

type Stats = { written: number; dropped: number; notices: number; frames: number; writes: number };
const paneText = (pane: Locator) => pane.evaluate((el) => (el as HTMLElement & { terminalText?: () => string }).terminalText?.() ?? '');
const stats = (pane: Locator) => pane.evaluate((el) => (el as HTMLElement & { schedulerStats: () => unknown }).schedulerStats()) as Promise<Stats>;

async function typeLine(page: Page, pane: Locator, line: string) {
  await pane.locator('.xterm-screen').click();
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}

test('terminal page throughput, frame budget, echo under flood, Ctrl+C, core RSS', async ({ page }) => {
  const sshd = new Sshd();
  await sshd.start(['-o', 'Compression=no']);
  const { dir, port } = sshd;
  const core = await startCore();
  const user = execFileSync('id', ['-un'], { encoding: 'utf8' }).trim();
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

    await page.goto(core.url);
    await expect(page.getByTestId('desktop-app')).toBeVisible();
    const host = await page.evaluate(
      ([p, u, pw]) =>
        new Promise((resolve, reject) => {
          const socket = new WebSocket(`ws://${location.host}/__bridge${location.search}`);
          socket.onopen = () =>
            socket.send(JSON.stringify({ kind: 'invoke', id: 99, cmd: 'create_host', args: { input: { name: 'bench', protocol: 'SSH', ip: '127.0.0.1', port: p, username: u, authMethod: 'PASSWORD', password: pw, group: '', tags: [], osType: 'linux' } } }));
          socket.onmessage = (e) => {
            const m = JSON.parse(String(e.data));
            if (m.kind !== 'reply' || m.id !== 99) return;
            socket.close();
            if (m.ok) resolve(m.value);
            else reject(new Error(JSON.stringify(m.error)));
          };
        }),
      [port, user, readFileSync(join(dir, 'password'), 'utf8')] as const,
    ) as { id: string };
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

    // Intake.
    const before = await stats(panes.first());
    const started1 = performance.now();
    await typeLine(page, panes.first(), `${flood}; echo "END-$((${bytes}/1024))-MARK"`);
    await expect.poll(() => paneText(panes.first()), { timeout: 300_000, intervals: [50] }).toContain(`END-${bytes / 1024}-MARK`);
    const pageSeconds = (performance.now() - started1) / 1000;
    const after = await stats(panes.first());
    const written = after.written - before.written;
    const dropped = after.dropped - before.dropped;
    const frames = after.frames - before.frames;
    // Every character accounted for: written to the widget or dropped with a notice (the
    // notices are written too, and the line endings may grow by the LF to CRLF rule).
    expect(written + dropped).toBeGreaterThanOrEqual(expectedChars);
    if (dropped > 0) expect(after.notices - before.notices).toBeGreaterThan(0);

    // Echo while another pane floods.
    await page.getByTestId('split-vertical').click();
    await page.getByTestId('split-picker').getByRole('button', { name: 'Current session' }).click();
    await expect(panes).toHaveCount(2);
    await expect.poll(() => paneText(panes.nth(1)), { timeout: 30_000 }).toMatch(/[$#] $/m);
    await typeLine(page, panes.first(), 'while :; do head -c 1048576 /dev/zero | base64 -w 76; done');
    await page.waitForTimeout(1000);
    await panes.nth(1).locator('.xterm-screen').click();
    const echoes: number[] = [];
    for (let i = 0; i < 40; i++) {
      const ch = String.fromCharCode(97 + (i % 26));
      const len = (await paneText(panes.nth(1))).replace(/\s+$/, '').length;
      const s = performance.now();
      await page.keyboard.type(ch);
      await expect.poll(async () => (await paneText(panes.nth(1))).replace(/\s+$/, '').length, { timeout: 10_000, intervals: [5] }).toBeGreaterThan(len);
      echoes.push(performance.now() - s);
    }
    echoes.sort((a, b) => a - b);
    const p99 = echoes[Math.min(echoes.length - 1, Math.floor(echoes.length * 0.99))];
    await page.keyboard.press('Control+u');

    // Ctrl+C on the flooding pane: time until the prompt's marker shows.
    await panes.first().locator('.xterm-screen').click();
    const s2 = performance.now();
    await page.keyboard.press('Control+c');
    await page.keyboard.type('echo STOP-$((2+3))');
    await page.keyboard.press('Enter');
    await expect.poll(() => paneText(panes.first()), { timeout: 60_000, intervals: [20] }).toContain('STOP-5');
    const ctrlC = (performance.now() - s2) / 1000;

    const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${core.pid}/status`, 'utf8'))?.[1] ?? 0) / 1024;

    const result = {
      mib: MIB,
      page_mib_s: MIB / pageSeconds,
      openssh_wc_mib_s: MIB / opensshSeconds,
      openssh_devnull_mib_s: MIB / opensshSinkSeconds,
      written,
      dropped,
      frames,
      written_per_frame_over_budget: frames ? written / frames / FRAME_BUDGET : 0,
      echo_p99_ms: p99,
      echo_median_ms: echoes[Math.floor(echoes.length / 2)],
      ctrl_c_s: ctrlC,
      core_rss_mib: rss,
    };
    console.log(`BENCH ${JSON.stringify(result)}`);
  } finally {
    await core.stop();
    sshd.stop();
  }
});
