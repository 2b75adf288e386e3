// The remote monitor's samples: the sectioned text the monitor script prints on the host,
// read into a parse record, and two consecutive records turned into the view the panel draws
// (usage from counter deltas, rates over the real time between the samples).
//
// Everything here reads text a host printed: every list is capped, every number that does
// not read (or does not fit) is 0, and nothing throws past parseMonitorOutput's guard.

export const MONITOR_MARKER = '---CALVEX_SECTION---';
export const DEFAULT_MONITOR_INTERVAL_MS = 3000;

/** At most this many of each list are kept from one sample. */
export const MAX_DISKS = 256;
export const MAX_INTERFACES = 256;
export const MAX_ADDRESSES = 256;
export const MAX_GPUS = 64;
export const MAX_FREQUENCIES = 1024;
export const MAX_CORES = 1024;
/** The gap assumed when two samples give no better clue. */
export const FALLBACK_GAP_SECONDS = 3;

export interface CpuRaw {
  user: number;
  nice: number;
  system: number;
  idle: number;
  iowait: number;
  irq: number;
  softirq: number;
  steal: number;
  total: number;
}

export interface MemoryRaw {
  total: number;
  free: number;
  available: number;
  buffers: number;
  cached: number;
  swapTotal: number;
  swapFree: number;
}

export interface DiskRaw {
  device: string;
  mount: string;
  total: number;
  used: number;
  available: number;
  percent: number;
}

export interface NetworkRaw {
  name: string;
  rxBytes: number;
  rxPackets: number;
  txBytes: number;
  txPackets: number;
}

export interface GpuRaw {
  index: number;
  name: string;
  metricsAvailable: boolean;
  usage: number;
  memoryUsed: number;
  memoryTotal: number;
  temp: number;
  fanSpeed: number;
  powerDraw: number;
}

export interface HostInfo {
  hostname: string;
  uptimeSeconds: number;
  kernel: string;
  ip: string;
  gatewayIp: string;
  uname: string;
}

export interface MonitorParseResult {
  timestamp: string;
  /** Page clock (ms) when the sample was read: the gap between samples when nothing better. */
  receivedAt: number;
  cpuRaw: CpuRaw;
  /** The counters of each logical CPU ("cpuN" lines), by N. */
  cpuCoresRaw: CpuRaw[];
  memory: MemoryRaw;
  disks: DiskRaw[];
  network: NetworkRaw[];
  networkIpMap: Record<string, string>;
  cpuCores: { logical: number; physical: number };
  cpuFrequencies: number[];
  cpuTemp: number;
  gpus: GpuRaw[];
  loadAverage: [number, number, number];
  hostInfo: HostInfo;
  parseErrors: string[];
}

export interface MonitorView {
  timestamp: string;
  cpu: {
    total: number;
    user: number;
    system: number;
    idle: number;
    iowait: number;
    cores: { id: number; usage: number; freq: string }[];
    temp: number;
    loadAvg: [number, number, number];
  };
  memory: { total: number; used: number; cached: number; free: number; buffers: number; available: number; swapTotal: number; swapUsed: number };
  disks: { mount: string; device: string; total: number; used: number; percent: number }[];
  network: { name: string; ip: string; rx: number; tx: number }[];
  gpu: { id: string; name: string; metricsAvailable: boolean; usage: number; memoryTotal: number; memoryUsed: number; temp: number; fanSpeed: number; powerDraw: number }[];
  hostInfo?: HostInfo;
}

export function isCompleteMonitorOutput(text: string): boolean {
  return typeof text === 'string' && text.includes(MONITOR_MARKER) && text.includes('EOF');
}

function zeroCpu(): CpuRaw {
  return { user: 0, nice: 0, system: 0, idle: 0, iowait: 0, irq: 0, softirq: 0, steal: 0, total: 0 };
}

function emptyResult(now: Date, receivedAt: number): MonitorParseResult {
  const two = (n: number) => String(n).padStart(2, '0');
  return {
    timestamp: `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`,
    receivedAt,
    cpuRaw: zeroCpu(),
    cpuCoresRaw: [],
    memory: { total: 0, free: 0, available: 0, buffers: 0, cached: 0, swapTotal: 0, swapFree: 0 },
    disks: [],
    network: [],
    // No prototype: an interface a host calls "__proto__" is just a name.
    networkIpMap: Object.create(null) as Record<string, string>,
    cpuCores: { logical: 0, physical: 0 },
    cpuFrequencies: [],
    cpuTemp: 0,
    gpus: [],
    loadAverage: [0, 0, 0],
    hostInfo: { hostname: '', uptimeSeconds: 0, kernel: '', ip: '', gatewayIp: '', uname: '' },
    parseErrors: [],
  };
}

/** A whole number (digits only, with an optional sign), else 0; never beyond what is exact. */
export function readInt(word: string | undefined): number {
  if (word === undefined) return 0;
  const w = word.trim();
  if (!/^[+-]?\d+$/.test(w)) return 0;
  const n = Number(w);
  return Number.isSafeInteger(n) ? n : 0;
}

/** A decimal number, else 0 (finite only). */
export function readDecimal(word: string | undefined): number {
  if (word === undefined) return 0;
  const w = word.trim();
  if (!/^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/.test(w)) return 0;
  const n = Number(w);
  return Number.isFinite(n) ? n : 0;
}

const words = (text: string) => text.split(/\s+/).filter(Boolean);
const lines = (text: string) => text.split(/\r?\n/);

function readCpuLine(parts: string[]): CpuRaw {
  const c = zeroCpu();
  c.user = readInt(parts[1]);
  c.nice = readInt(parts[2]);
  c.system = readInt(parts[3]);
  c.idle = readInt(parts[4]);
  c.iowait = readInt(parts[5]);
  c.irq = readInt(parts[6]);
  c.softirq = readInt(parts[7]);
  c.steal = readInt(parts[8]);
  c.total = c.user + c.nice + c.system + c.idle + c.iowait + c.irq + c.softirq + c.steal;
  return c;
}

// Section 1: the overall "cpu" line first, then "cpuN" lines.
function readCpu(part: string, out: MonitorParseResult) {
  const rows = lines(part).map((l) => words(l)).filter((w) => w.length > 0);
  if (rows.length === 0 || rows[0][0] !== 'cpu') return;
  out.cpuRaw = readCpuLine(rows[0]);
  for (const row of rows.slice(1)) {
    const m = /^cpu(\d+)$/.exec(row[0]);
    if (!m) continue;
    const n = Number(m[1]);
    if (n >= MAX_CORES) continue;
    out.cpuCoresRaw[n] = readCpuLine(row);
  }
}

const MEMORY_KEYS: Record<string, keyof MemoryRaw> = {
  MemTotal: 'total',
  MemFree: 'free',
  MemAvailable: 'available',
  Buffers: 'buffers',
  Cached: 'cached',
  SwapTotal: 'swapTotal',
  SwapFree: 'swapFree',
};

function readMemory(part: string, out: MonitorParseResult) {
  for (const line of lines(part)) {
    const m = /^(\w+):\s+(\d+)/.exec(line.trim());
    if (!m) continue;
    const key = MEMORY_KEYS[m[1]];
    if (key) out.memory[key] = readInt(m[2]);
  }
}

function readDisks(part: string, out: MonitorParseResult) {
  for (const line of lines(part)) {
    if (out.disks.length >= MAX_DISKS) break;
    const w = words(line);
    if (w.length < 6) continue;
    const device = w[0];
    if (device === 'none' || device.startsWith('tmpfs')) continue;
    // A device with one blank in its name: the numbers start one place later.
    const shift = !/^\d+$/.test(w[1]) && w.length >= 7 ? 1 : 0;
    out.disks.push({
      device: shift ? `${w[0]} ${w[1]}` : device,
      total: readInt(w[1 + shift]),
      used: readInt(w[2 + shift]),
      available: readInt(w[3 + shift]),
      percent: readInt(w[4 + shift].replace('%', '')),
      mount: w[5 + shift],
    });
  }
}

function readNetwork(part: string, out: MonitorParseResult) {
  for (const line of lines(part)) {
    if (out.network.length >= MAX_INTERFACES) break;
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const name = line.slice(0, colon).trim();
    if (name === 'lo') continue;
    const rest = line.slice(colon + 1);
    const second = rest.indexOf(':');
    const w = words(second < 0 ? rest : rest.slice(0, second));
    out.network.push({ name, rxBytes: readInt(w[0]), rxPackets: readInt(w[1]), txBytes: readInt(w[8]), txPackets: readInt(w[9]) });
  }
}

const ADDRESS_LINE = /^([A-Za-z0-9_.:@-]+)\|([^\s|]+)$/;
const ADDRESS_SECTION = /^[A-Za-z0-9_.:-]+\|/m;

function looksLikeAddresses(part: string): boolean {
  return part === '' || (part.includes('|') && ADDRESS_SECTION.test(part));
}

function readAddresses(part: string, out: MonitorParseResult) {
  let count = 0;
  for (const line of lines(part)) {
    const m = ADDRESS_LINE.exec(line.trim());
    if (!m) continue;
    const iface = m[1].split('@')[0];
    if (Object.prototype.hasOwnProperty.call(out.networkIpMap, iface)) continue;
    if (count >= MAX_ADDRESSES) break;
    out.networkIpMap[iface] = m[2].split('/')[0];
    count += 1;
  }
}

function readGpus(part: string, out: MonitorParseResult) {
  for (const raw of lines(part)) {
    if (out.gpus.length >= MAX_GPUS) break;
    const line = raw.trim();
    if (!line) continue;
    if (line.startsWith('BASIC|')) {
      const fields = line.split('|');
      const name = fields.slice(2).join('|').trim();
      if (!name) continue;
      const index = readInt(fields[1]);
      out.gpus.push({
        index: index === 0 ? out.gpus.length : index,
        name,
        metricsAvailable: false,
        usage: 0,
        memoryUsed: 0,
        memoryTotal: 0,
        temp: 0,
        fanSpeed: 0,
        powerDraw: 0,
      });
      continue;
    }
    const v = line.split(',').map((s) => s.trim());
    if (v.length < 6) continue;
    out.gpus.push({
      index: readInt(v[0]),
      name: v[1] || 'Unknown GPU',
      metricsAvailable: true,
      usage: readInt(v[2]),
      memoryUsed: readInt(v[3]),
      memoryTotal: readInt(v[4]),
      temp: readInt(v[5]),
      fanSpeed: readInt(v[6]),
      powerDraw: readDecimal(v[7]),
    });
  }
}

function readHost(part: string, out: MonitorParseResult) {
  const first = (part.split(/\r?\n/)[0] ?? '').trim();
  if (!first || first === 'EOF' || !first.includes('|')) return;
  const f = first.split('|').map((s) => s.trim());
  out.hostInfo = {
    hostname: f[0] ?? '',
    uptimeSeconds: Math.max(0, readDecimal(f[1])),
    kernel: f[2] ?? '',
    ip: f[3] ?? '',
    uname: f[4] ?? '',
    gatewayIp: f[5] ?? '',
  };
}

/** Reads one sample. `now` and `receivedAt` are for tests; they default to the clock. */
export function parseMonitorOutput(text: string, now: Date = new Date(), receivedAt: number = Date.now()): MonitorParseResult {
  const out = emptyResult(now, receivedAt);
  try {
    const parts = String(text).split(MONITOR_MARKER).map((p) => p.trim());
    const part = (i: number) => parts[i] ?? '';
    readCpu(part(1), out);
    readMemory(part(2), out);
    readDisks(part(3), out);
    readNetwork(part(4), out);
    let p = 5;
    const cores = part(5);
    if (cores.startsWith('CORES|')) {
      out.cpuCores.logical = readInt(/logical=(\d+)/.exec(cores)?.[1]);
      out.cpuCores.physical = readInt(/physical=(\d+)/.exec(cores)?.[1]);
      p = 6;
    }
    if (p < parts.length && looksLikeAddresses(part(p))) {
      readAddresses(part(p), out);
      p += 1;
    }
    for (const line of lines(part(p))) {
      if (out.cpuFrequencies.length >= MAX_FREQUENCIES) break;
      const f = readInt(line);
      if (f > 0) out.cpuFrequencies.push(f);
    }
    p += 1;
    out.cpuTemp = readInt(part(p));
    p += 1;
    readGpus(part(p), out);
    p += 1;
    const load = words(part(p));
    out.loadAverage = [readDecimal(load[0]), readDecimal(load[1]), readDecimal(load[2])];
    p += 1;
    readHost(part(p), out);
  } catch (error) {
    out.parseErrors.push(`解析错误: ${error instanceof Error ? error.message : String(error)}`);
  }
  return out;
}

const round1 = (n: number) => Math.round(n * 10) / 10;
const round2 = (n: number) => Math.round(n * 100) / 100;
const finite = (n: number) => (Number.isFinite(n) ? n : 0);

interface Usage {
  total: number;
  user: number;
  system: number;
  idle: number;
  iowait: number;
}

/** Usage in percent between two readings of the same counters. */
export function cpuUsage(current: CpuRaw, previous: CpuRaw | undefined): Usage {
  if (!previous) return { total: 0, user: 0, system: 0, idle: 100, iowait: 0 };
  const d = current.total - previous.total;
  if (!(d > 0)) return { total: 0, user: 0, system: 0, idle: 100, iowait: 0 };
  const pct = (delta: number) => finite(round1(Math.min(100, Math.max(0, (delta / d) * 100))));
  const dIdle = current.idle - previous.idle;
  return {
    total: pct(d - dIdle),
    user: pct(current.user + current.nice - previous.user - previous.nice),
    system: pct(current.system + current.irq + current.softirq - previous.system - previous.irq - previous.softirq),
    idle: pct(dIdle),
    iowait: pct(current.iowait - previous.iowait),
  };
}

/**
 * Seconds between two samples: the host's own uptime difference when both report one and it
 * grew; else the page's arrival gap; else 3 s. (Samples that caught up with a late schedule
 * arrive back to back: only the uptime tells their real distance.)
 */
export function sampleGapSeconds(current: MonitorParseResult, previous: MonitorParseResult): number {
  const up = current.hostInfo.uptimeSeconds - previous.hostInfo.uptimeSeconds;
  if (current.hostInfo.uptimeSeconds > 0 && previous.hostInfo.uptimeSeconds > 0 && up > 0) return up;
  const arrival = (current.receivedAt - previous.receivedAt) / 1000;
  if (Number.isFinite(arrival) && arrival > 0) return arrival;
  return FALLBACK_GAP_SECONDS;
}

const GIB = 1024 * 1024 * 1024;

export function buildMonitorView(current: MonitorParseResult, previous?: MonitorParseResult | null, coreCountHint?: number | null): MonitorView {
  const usage = cpuUsage(current.cpuRaw, previous?.cpuRaw);
  let n = current.cpuCores.logical > 0 ? current.cpuCores.logical : 0;
  if (n <= 0 && typeof coreCountHint === 'number' && coreCountHint > 0) n = Math.floor(coreCountHint);
  if (n <= 0 && current.cpuFrequencies.length > 0) n = current.cpuFrequencies.length;
  if (n <= 0) n = 1;
  n = Math.min(n, MAX_CORES);
  const cores = [];
  for (let k = 0; k < n; k++) {
    const mine = current.cpuCoresRaw[k];
    const before = previous?.cpuCoresRaw[k];
    // A core's own counters when both samples have them; else the overall figure.
    const coreUsage = mine && before ? cpuUsage(mine, before).total : usage.total;
    const f = current.cpuFrequencies[k];
    cores.push({ id: k, usage: Math.round(coreUsage), freq: `${f ? (f / 1_000_000).toFixed(2) : '0.00'} GHz` });
  }
  const m = current.memory;
  const gib = (kb: number) => finite(round2(kb / 1024 / 1024));
  const disks = current.disks.map((d) => ({
    mount: d.mount,
    device: d.device,
    total: finite(Math.round(d.total / GIB)),
    used: finite(Math.round(d.used / GIB)),
    percent: d.percent,
  }));
  const gap = previous ? sampleGapSeconds(current, previous) : FALLBACK_GAP_SECONDS;
  const network = current.network.map((iface) => {
    const before = previous?.network.find((x) => x.name === iface.name);
    const rate = (now: number, then: number) => finite(Math.max(0, Math.round((now - then) / gap / 1024)));
    return {
      name: iface.name,
      ip: Object.prototype.hasOwnProperty.call(current.networkIpMap, iface.name) ? current.networkIpMap[iface.name] : '',
      rx: before ? rate(iface.rxBytes, before.rxBytes) : 0,
      tx: before ? rate(iface.txBytes, before.txBytes) : 0,
    };
  });
  const h = current.hostInfo;
  const hasHost = Boolean(h.hostname || h.ip || h.gatewayIp || h.kernel || h.uname || h.uptimeSeconds > 0);
  return {
    timestamp: current.timestamp,
    cpu: {
      ...usage,
      cores,
      temp: current.cpuTemp > 0 ? Math.round(current.cpuTemp / 1000) : 0,
      loadAvg: current.loadAverage,
    },
    memory: {
      total: gib(m.total),
      used: gib(m.total - m.available),
      cached: gib(m.cached),
      free: gib(m.free),
      buffers: gib(m.buffers),
      available: gib(m.available),
      swapTotal: gib(m.swapTotal),
      swapUsed: gib(m.swapTotal - m.swapFree),
    },
    disks: disks.length ? disks : [{ mount: '/', device: 'unknown', total: 0, used: 0, percent: 0 }],
    network: network.length ? network : [{ name: 'eth0', ip: '', rx: 0, tx: 0 }],
    gpu: current.gpus.map((g) => ({
      id: `gpu${g.index}`,
      name: g.name,
      metricsAvailable: g.metricsAvailable,
      usage: g.usage,
      memoryTotal: g.memoryTotal / 1024,
      memoryUsed: g.memoryUsed / 1024,
      temp: g.temp,
      fanSpeed: g.fanSpeed,
      powerDraw: g.powerDraw,
    })),
    hostInfo: hasHost ? h : undefined,
  };
}
