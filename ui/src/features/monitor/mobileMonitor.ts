// The touch interface's sampler: a shorter Linux-only script of the monitor's layout, run as
// a plain command of the session every 3 s after the previous run, read by the same parser.
import i18n from '../../i18n';
import { shellQuote } from '../../lib/shellQuote';
import type { TerminalBridge } from '../terminal/lib/bridge';
import { failureText, normalizeFailure } from './monitorFormat';
import { buildMonitorView, isCompleteMonitorOutput, parseMonitorOutput, type MonitorParseResult, type MonitorView } from './monitorParser';
import './texts';

export const MOBILE_GAP_MS = 3000;
export const MOBILE_TIMEOUT_SECS = 6;
export const TREND_LENGTH = 30;

const SKIPPED_FS = 'tmpfs devtmpfs udev proc sysfs cgroup cgroup2 efivarfs debugfs tracefs securityfs configfs pstore bpf fusectl mqueue hugetlbfs rpc_pipefs';

export const MOBILE_MONITOR_SCRIPT = `export LC_ALL=C LANG=C
D='---CALVEX_SECTION---'
echo "$D"
l=$(grep '^cpu' /proc/stat 2>/dev/null); if [ -n "$l" ]; then echo "$l"; else echo 'cpu 0 0 0 0 0 0 0 0 0 0'; fi
echo "$D"
l=$(grep -E '^(MemTotal|MemFree|MemAvailable|Buffers|Cached|SwapTotal|SwapFree):' /proc/meminfo 2>/dev/null); if [ -n "$l" ]; then echo "$l"; else echo 'MemTotal: 0 kB'; fi
echo "$D"
{ df -Pk -l 2>/dev/null || df -Pk 2>/dev/null; } | awk -v x=" ${SKIPPED_FS} " 'NR>1 && $2 ~ /^[0-9]+$/ && index(x, " "$1" ") == 0 {printf "%s %.0f %.0f %.0f", $1, $2*1024, $3*1024, $4*1024; for (i = 5; i <= NF; i++) printf " %s", $i; printf "\\n"}'
echo "$D"
l=$(tail -n +3 /proc/net/dev 2>/dev/null); if [ -n "$l" ]; then echo "$l"; else echo 'lo: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0'; fi
echo "$D"
n=$(getconf _NPROCESSORS_ONLN 2>/dev/null || nproc 2>/dev/null || grep -c '^processor' /proc/cpuinfo 2>/dev/null)
case "$n" in ''|*[!0-9]*|0) n=1 ;; esac
echo "CORES|logical=$n|physical=$n"
echo "$D"
a=$(hostname -I 2>/dev/null | awk '{print $1}'); echo "default|\${a:-0.0.0.0}/32"
echo "$D"
echo 0
echo "$D"
echo 0
echo "$D"
echo
echo "$D"
l=$(awk '{print $1,$2,$3}' /proc/loadavg 2>/dev/null); if [ -n "$l" ]; then echo "$l"; else echo '0 0 0'; fi
echo "$D"
h=$(hostname 2>/dev/null); k=$(uname -r 2>/dev/null); u=$(uname -a 2>/dev/null)
up=$(awk '{print $1}' /proc/uptime 2>/dev/null)
gw=$(ip -4 route show default 2>/dev/null | awk '/^default /{for(i=1;i<NF;i++)if($i=="via"){print $(i+1);exit}}')
[ -n "$gw" ] || gw=$(route -n 2>/dev/null | awk '$1=="0.0.0.0" && $2!="0.0.0.0"{print $2;exit}')
echo "\${h:-unknown}|\${up:-0}|\${k:-unknown}|$a|$u|$gw"
echo "$D"
echo EOF
`;

/** The command line the sampler sends: the script as one quoted word for /bin/sh -c. */
export const MOBILE_MONITOR_COMMAND = `/bin/sh -c ${shellQuote(MOBILE_MONITOR_SCRIPT)}`;

export interface SamplerState {
  status: 'connecting' | 'connected' | 'error';
  line: string;
  error: string | null;
  samples: number;
  trend: number[];
  view: MonitorView | null;
  coreCount: number;
}

export const INITIAL_SAMPLER: SamplerState = { status: 'connecting', line: '', error: null, samples: 0, trend: [], view: null, coreCount: 0 };

/** What one answer does to the sampler: the next state, and whether the sampler goes on. */
export function applyAnswer(state: SamplerState, previous: MonitorParseResult | null, answer: string): { state: SamplerState; record: MonitorParseResult | null; go: boolean } {
  if (!isCompleteMonitorOutput(answer)) {
    const head = answer.slice(0, 80).replace(/\s+/g, ' ');
    return { state: stopped(state, i18n.t('monitor.mobile.invalid', { len: answer.length, head })), record: null, go: false };
  }
  const record = parseMonitorOutput(answer);
  if (previous && previous.cpuRaw.total === record.cpuRaw.total) {
    return { state: { ...state, line: i18n.t('monitor.mobile.duplicate', { total: record.cpuRaw.total }) }, record: previous, go: true };
  }
  const coreCount = record.cpuCores.logical > 0 ? record.cpuCores.logical : state.coreCount;
  const view = buildMonitorView(record, previous, coreCount || null);
  // The dashboard shows sizes unrounded.
  view.disks = record.disks.map((d) => ({ mount: d.mount, device: d.device, total: d.total / 1024 ** 3, used: d.used / 1024 ** 3, percent: d.percent }));
  const samples = state.samples + 1;
  const diff = previous ? record.cpuRaw.total - previous.cpuRaw.total : 0;
  const line =
    samples === 1
      ? i18n.t('monitor.mobile.first', { total: record.cpuRaw.total })
      : i18n.t('monitor.mobile.sample', { count: samples, cpu: view.cpu.total.toFixed(1), diff, mem: view.memory.used.toFixed(1) });
  const trend = samples >= 2 ? [...state.trend, view.cpu.total].slice(-TREND_LENGTH) : state.trend;
  return { state: { ...state, status: 'connected', line, error: null, samples, trend, view, coreCount }, record, go: true };
}

function stopped(state: SamplerState, text: string): SamplerState {
  return { ...state, status: 'error', error: text, line: i18n.t('monitor.mobile.stopped', { error: text }) };
}

/** The sampler over a session: starts at once, then 3 s after each run, until stopped. */
export class MobileSampler {
  private state: SamplerState = INITIAL_SAMPLER;
  private previous: MonitorParseResult | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private generation = 0;

  constructor(
    private readonly bridge: Pick<TerminalBridge, 'invoke'>,
    private readonly sessionId: string,
    private readonly onChange: (s: SamplerState) => void,
  ) {}

  start(): void {
    this.stop();
    const mine = ++this.generation;
    this.previous = null;
    this.set({ ...INITIAL_SAMPLER, line: i18n.t('monitor.mobile.starting') });
    void this.run(mine);
  }

  stop(): void {
    this.generation += 1;
    clearTimeout(this.timer);
  }

  private set(s: SamplerState) {
    this.state = s;
    this.onChange(s);
  }

  private async run(mine: number): Promise<void> {
    let answer: string;
    try {
      answer = await this.bridge.invoke<string>('ssh_exec_command', { sessionId: this.sessionId, command: MOBILE_MONITOR_COMMAND, timeoutSecs: MOBILE_TIMEOUT_SECS });
    } catch (error) {
      if (mine === this.generation) this.set(stopped(this.state, failureText(normalizeFailure(error, true))));
      return;
    }
    if (mine !== this.generation) return;
    const next = applyAnswer(this.state, this.previous, String(answer ?? ''));
    this.previous = next.record ?? this.previous;
    this.set(next.state);
    if (next.go) this.timer = setTimeout(() => void this.run(mine), MOBILE_GAP_MS);
  }
}

// ---- the dashboard's written forms ----------------------------------------------------------

export const gaugeTone = (p: number) => (p > 90 ? 'danger' : p > 70 ? 'warning' : 'primary');

/** Bytes per second: B/s below 1 KiB/s, K/s with one decimal below 1 MiB/s, else M/s. */
export function mobileRate(kibPerSecond: number): string {
  const bytes = kibPerSecond * 1024;
  if (bytes < 1024) return `${Math.round(bytes)} B/s`;
  if (kibPerSecond < 1024) return `${kibPerSecond.toFixed(1)} K/s`;
  return `${(kibPerSecond / 1024).toFixed(1)} M/s`;
}

/** GiB as whole M below 1 GiB, else G with one decimal. */
export function mobileSize(gib: number): string {
  return gib < 1 ? `${Math.round(gib * 1024)}M` : `${gib.toFixed(1)}G`;
}
