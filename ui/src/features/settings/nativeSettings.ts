// Readers of the Terminal tab's keys in the native settings table: an empty or absent value
// always reads as the key's default.

export type Platform = 'windows' | 'macos' | 'linux';

export function platformOf(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): Platform {
  const ua = userAgent.toLowerCase();
  if (ua.includes('windows')) return 'windows';
  if (ua.includes('mac')) return 'macos';
  return 'linux';
}

/** The shell the panel shows: the stored one, else the platform's recommended one. */
export function shownShell(stored: string | null | undefined, platform: Platform): string {
  const value = (stored ?? '').trim();
  if (value) return value;
  return platform === 'windows' ? 'powershell.exe' : platform === 'macos' ? '/bin/zsh' : '/bin/bash';
}

export function shellChoices(platform: Platform): Array<[value: string, label: string]> {
  return platform === 'windows'
    ? [
        ['powershell.exe', 'PowerShell'],
        ['cmd.exe', 'CMD'],
      ]
    : [
        ['/bin/zsh', '/bin/zsh'],
        ['/bin/bash', '/bin/bash'],
        ['/bin/sh', '/bin/sh'],
      ];
}

/** `sftp_auto_sync`, `cli_enabled`: anything but "false" (also nothing) is on. */
export function isOnUnlessFalse(value: unknown): boolean {
  return value !== 'false';
}

/** The monitor's switches: absent or empty is on; otherwise on unless "false" or "0". */
export function monitorFlag(value: unknown): boolean {
  if (typeof value !== 'string' || value.trim() === '') return true;
  return value !== 'false' && value !== '0';
}

/** A list text: trimmed, split at white space, commas, semicolons and line breaks. */
export function parseListText(value: unknown): string[] {
  if (typeof value !== 'string') return [];
  return value
    .trim()
    .split(/[\s,;]+/)
    .filter(Boolean);
}

export const MONITOR_KEYS = ['monitor_hide_special_disks', 'monitor_hide_docker_disks', 'monitor_hide_docker_nics', 'monitor_disk_only_mounts', 'monitor_net_only_ifaces'] as const;
