// The remote system's name and type, read once after an SSH session is ready.
import { stripControls } from '../output/scanner';

export const OS_MARKER = '@@CALVEX_UNAME@@';
export const OS_DETECT_COMMAND = `cat /etc/os-release 2>/dev/null || true; echo "${OS_MARKER}"; uname -sr 2>/dev/null || true`;

const LINUX_NAMES = [
  'ubuntu', 'debian', 'centos', 'rocky', 'rhel', 'red hat', 'redhat', 'fedora', 'alpine', 'arch', 'opensuse', 'suse',
  'kali', 'amzn', 'amazon', 'anolis', 'kylin', 'uos', 'deepin', 'openeuler', 'oracle',
];

export function cleanOutput(text: string): string {
  return stripControls(text).replace(/[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/g, '');
}

export function parseOsDetection(answer: string): { distribution: string; osType: 'linux' | 'macos' | 'windows' | 'other' } {
  const text = cleanOutput(answer);
  const at = text.indexOf(OS_MARKER);
  const release = at >= 0 ? text.slice(0, at) : text;
  const uname = (at >= 0 ? text.slice(at + OS_MARKER.length) : '').trim().slice(0, 200);
  const field = (name: string) => {
    const m = new RegExp(`^${name}=(.*)$`, 'm').exec(release);
    return m ? m[1].trim().replace(/^["']|["']$/g, '') : '';
  };
  const pretty = field('PRETTY_NAME');
  const id = field('ID').toLowerCase();
  const distribution = (pretty || uname).slice(0, 200);
  const d = distribution.toLowerCase();
  const u = uname.toLowerCase();
  let osType: 'linux' | 'macos' | 'windows' | 'other' = 'other';
  if (u.startsWith('darwin') || /mac ?os/.test(d)) osType = 'macos';
  else if (/windows/.test(d) || /mingw|msys|cygwin/.test(u)) osType = 'windows';
  else if (u.startsWith('linux') || LINUX_NAMES.some((n) => id.includes(n) || d.includes(n))) osType = 'linux';
  return { distribution, osType };
}

// Network devices and embedded systems, by the words of a host's name, system or description.
const EXCLUDED_WORDS = [
  'ruijie', 'rg-os', 'rgos', '锐捷', 'h3c', 'comware', '华三', 'huawei', 'vrp', '华为', 'cisco', 'ios-xe', 'nx-os', '思科',
  'juniper', 'junos', 'routeros', 'mikrotik',
  'istoreos', 'immortalwrt', 'openwrt', 'busybox', 'dropbear',
];

/** Hosts never probed nor monitored: monitoring off, a network device by type or by its words. */
export function isMonitoringExcluded(host: { disableMonitoring?: boolean; osType?: string; name?: string; osDistribution?: string | null; description?: string | null } | undefined): boolean {
  if (!host) return true;
  if (host.disableMonitoring) return true;
  if (typeof host.osType === 'string' && host.osType.trim().toLowerCase() === 'network') return true;
  const text = [host.name, host.osDistribution, host.description]
    .filter((t): t is string => typeof t === 'string' && t !== '')
    .join(' ')
    .toLowerCase();
  return EXCLUDED_WORDS.some((word) => text.includes(word));
}
