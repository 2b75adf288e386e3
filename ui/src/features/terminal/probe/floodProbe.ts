// A bench-only run of the terminal page under a flood, for the desktop window, where no
// browser automation reaches the page (tests/integration/window_flood.sh starts the program
// with MARVOLT_PAGE_PROBE set). It drives the page as a user would, through the workspace's
// own buttons and the pane's input path, in local terminals:
//   - `seq` floods one pane: every number must reach the widget, none dropped;
//   - a base64 flood gives the characters the widget parsed per second, beside a bare
//     xterm.js of the pane's size and renderer fed the same lines by its write callback;
//   - a second pane is typed into while the first floods: key to the frame that shows the
//     echo; then Ctrl+C in the flooding pane, to the end of its program and to the prompt.
// The figures go to the program's log as one line "PAGE-PROBE {...}".
import { Terminal } from '@xterm/xterm';
import { invoke } from '../../../lib/bridge';
import { info } from '../../../lib/logger';
import { webglRendererName } from '../pane/render';
import { floodWidget } from './widgetFlood';

interface PaneElement extends HTMLElement {
  terminalText(last?: number): string;
  cursorLines(): [string, string];
  terminalInput(data: string): void;
  schedulerStats(): { written: number; parsed: number; dropped: number; notices: number };
  setParsedTap(tap: ((text: string) => void) | null): void;
}

export interface ProbeOptions {
  /** Lines of the `seq` flood. */
  seqLines: number;
  /** Bytes base64-encoded by the intake flood. */
  floodBytes: number;
  /** Keys typed while the other pane floods. */
  keys: number;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise<number>((r) => requestAnimationFrame(() => r(performance.now())));

async function until<T>(what: string, probe: () => T | null | undefined | false, limitMs = 60_000): Promise<T> {
  const end = performance.now() + limitMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (performance.now() > end) throw new Error(`the probe gave up waiting for ${what}`);
    await sleep(20);
  }
}

const panes = () => [...document.querySelectorAll('[data-testid="tab-body"]:not([hidden]) [data-testid="terminal-pane"]')] as PaneElement[];
// The cursor's line, or the one above it when the cursor stands on an empty one.
const lastLine = (pane: PaneElement) => {
  if (typeof pane.cursorLines !== 'function') return '';
  const [above, at] = pane.cursorLines().map((l) => l.trim());
  return at || above;
};
const atPrompt = (pane: PaneElement) => /[$#]$/.test(lastLine(pane));
const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : NaN;
};

// Clicks the first element of `selector` whose text is one of `texts` (either language), or
// the one at `index`.
function click(selector: string, texts: string[] = [], index = 0): void {
  const all = [...document.querySelectorAll(selector)] as HTMLElement[];
  const el = texts.length ? all.find((e) => texts.includes(e.textContent?.trim() ?? '')) : all[index];
  if (!el) throw new Error(`the probe found no ${selector} ${texts.join('/')}`);
  el.click();
}

// Runs `command` in the pane (typed as the widget hands typed text over) and resolves with the
// time from the first character the widget parsed to the one that holds `marker`.
function timedRun(pane: PaneElement, command: string, marker: string): Promise<{ seconds: number; parsed: number }> {
  return new Promise((resolve) => {
    let first = 0;
    let parsed = 0;
    pane.setParsedTap((text) => {
      const now = performance.now();
      if (!first) first = now;
      parsed += text.length;
      if (text.includes(marker)) {
        pane.setParsedTap(null);
        resolve({ seconds: (now - first) / 1000, parsed });
      }
    });
    pane.terminalInput(`${command}\r`);
  });
}

// A bare xterm.js over the pane, of its size and renderer, fed the flood's lines for `ms`.
async function bareXterm(over: HTMLElement, renderer: string, ms: number): Promise<number> {
  const box = over.getBoundingClientRect();
  const host = document.createElement('div');
  host.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;z-index:10000;background:#000`;
  document.body.appendChild(host);
  const term = new Terminal({ scrollback: 5000, fontSize: 13 });
  term.open(host);
  if (renderer === 'canvas') {
    const { CanvasAddon } = await import('@xterm/addon-canvas');
    term.loadAddon(new CanvasAddon());
  }
  const rate = await floodWidget(term, ms);
  term.dispose();
  host.remove();
  return rate;
}

// Whether the process `pid` is still there (the core reads /proc for the page).
async function alive(pid: number): Promise<boolean> {
  try {
    await invoke('read_text_file', { path: `/proc/${pid}/status` });
    return true;
  } catch {
    return false;
  }
}

export async function runFloodProbe(options: ProbeOptions): Promise<Record<string, unknown>> {
  const figures: Record<string, unknown> = { ...options };
  try {
    const terminalScreen = await until('the sidebar', () => document.querySelector('[data-testid="sidebar"] button[data-screen="TERMINAL"]') as HTMLElement | null);
    terminalScreen.click();
    const empty = await until('the empty workspace', () => document.querySelector('[data-testid="new-local-terminal"]') as HTMLElement | null);
    empty.click();
    const first = await until('a local terminal at its prompt', () => panes().find(atPrompt));
    figures.renderer = first.querySelector('.xterm-screen canvas') ? 'canvas' : 'dom';
    figures.webgl_renderer = webglRendererName();
    first.terminalInput("stty -echo; PS1='$ '\r");
    await until('the new prompt', () => lastLine(first) === '$');

    // Whole: every number of `seq`, the last lines exact, nothing dropped.
    const before = first.schedulerStats();
    const seq = await timedRun(first, `seq 1 ${options.seqLines}; printf 'SEQ-%s\\n' DONE`, 'SEQ-DONE');
    await until('the prompt after seq', () => atPrompt(first));
    const lines = first.terminalText().split('\n');
    const done = lines.lastIndexOf('SEQ-DONE');
    const tail = lines.slice(Math.max(0, done - 1000), done);
    let expectedChars = 0;
    for (let n = 1; n <= options.seqLines; n++) expectedChars += String(n).length + 2;
    const after = first.schedulerStats();
    figures.seq_whole =
      done > 0 && tail.length === Math.min(1000, options.seqLines) && tail.every((l, i) => l === String(options.seqLines - tail.length + 1 + i)) && seq.parsed >= expectedChars;
    figures.seq_mchars_s = seq.parsed / 1e6 / seq.seconds;

    // Intake of a base64 flood, beside a bare xterm.js.
    const flood = await timedRun(first, `head -c ${options.floodBytes} /dev/zero | base64 -w 76; printf 'END-%s\\n' MARK`, 'END-MARK');
    figures.written_mchars_s = flood.parsed / 1e6 / flood.seconds;
    figures.intake_s = flood.seconds;
    await until('the prompt after the flood', () => atPrompt(first));
    figures.direct_mchars_s = await bareXterm(first.querySelector('.xterm') as HTMLElement, String(figures.renderer), 8_000);
    figures.written_over_direct = (figures.written_mchars_s as number) / (figures.direct_mchars_s as number);
    // The canvas add-on in the same engine, for the table of what each renderer takes.
    if (figures.renderer !== 'canvas') figures.direct_canvas_mchars_s = await bareXterm(first.querySelector('.xterm') as HTMLElement, 'canvas', 5_000);

    // Echo in a second pane while the first floods, then Ctrl+C there.
    click('[data-testid="split-vertical"]');
    await until('the split picker', () => document.querySelector('[data-testid="split-picker"]'));
    // The picker's second button opens a local terminal.
    click('[data-testid="split-picker"] .btn', [], 1);
    const quiet = await until('a second pane at its prompt', () => panes().length === 2 && atPrompt(panes()[1]) && panes()[1]);
    const pidFile = `/tmp/marvolt-probe-${Date.now()}.pid`;
    first.terminalInput(`sh -c 'echo $$ > ${pidFile}; while :; do head -c 1048576 /dev/zero | base64 -w 76; done'\r`);
    await sleep(1500);
    const echoes: number[] = [];
    for (let i = 0; i < options.keys; i++) {
      const ch = String.fromCharCode(97 + (i % 26));
      const shown = new Promise<number>((resolve) => {
        quiet.setParsedTap((text) => {
          if (text.includes(ch)) {
            quiet.setParsedTap(null);
            void frame().then(resolve);
          }
        });
      });
      const key = performance.now();
      quiet.terminalInput(ch);
      echoes.push((await shown) - key);
      await sleep(30);
    }
    quiet.terminalInput('\x15');
    Object.assign(figures, { echo_p99_ms: percentile(echoes, 0.99), echo_median_ms: percentile(echoes, 0.5) });
    const pid = Number(String(await invoke('read_text_file', { path: pidFile })).trim());
    const pressed = performance.now();
    first.terminalInput('\x03');
    while ((await alive(pid)) && performance.now() - pressed < 10_000) await sleep(1);
    figures.ctrl_c_ms = performance.now() - pressed;
    await until('the prompt after Ctrl+C', () => lastLine(first) === '$', 30_000);
    figures.prompt_back_ms = performance.now() - pressed;
    figures.dropped = first.schedulerStats().dropped + quiet.schedulerStats().dropped;
    figures.notices = after.notices - before.notices;
  } catch (error) {
    figures.error = error instanceof Error ? error.message : String(error);
    figures.screens = panes().map((p) => (typeof p.terminalText === 'function' ? p.terminalText(4) : '(no widget)'));
  }
  info(`PAGE-PROBE ${JSON.stringify(figures)}`);
  return figures;
}

/** Starts the probe when the program asks for it (MARVOLT_PAGE_PROBE="seq,floodBytes,keys"). */
export function startProbeFromEnvironment(value: string): void {
  const [seqLines, floodBytes, keys] = value.split(',').map((v) => Number(v));
  void runFloodProbe({ seqLines: seqLines || 300_000, floodBytes: floodBytes || 64 << 20, keys: keys || 40 });
}
