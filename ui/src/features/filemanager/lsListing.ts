// The folder listing read from `ls -la` where the server refuses SFTP listing.

import type { SftpEntry } from '../../models/records';
import { cleanTerminalText } from '../file-transfers/remoteShell';
import { tw } from '../../i18n/twins';

export const MAX_LS_ENTRIES = 200_000;

const LINE =
  /^([drwxlsStT+@-]{10,})\s+(\d+)\s+(\S+)\s+(\S+)\s+(\d+)\s+([A-Za-z]+)\s+(\d{1,2})\s+(\d{1,2}:\d{2}|\d{4})\s(.+)$/;
const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
const HALF_YEAR_MS = 183 * 24 * 3600 * 1000;

/**
 * Seconds since the epoch of an `ls` date ("Dec 19 12:57" or "Dec 19 2024"), or null.
 * A date with a clock time and no year lies within the last half year, as `ls` prints it.
 */
export function parseLsDate(month: string, day: string, timeOrYear: string, nowMs: number): number | null {
  const m = MONTHS.indexOf(month.slice(0, 3).toLowerCase());
  const d = Number(day);
  if (m < 0 || d < 1 || d > 31) return null;
  if (/^\d{4}$/.test(timeOrYear)) return Math.floor(new Date(Number(timeOrYear), m, d).getTime() / 1000);
  const [hh, mm] = timeOrYear.split(':').map(Number);
  if (hh > 23 || mm > 59) return null;
  const year = new Date(nowMs).getFullYear();
  let at = new Date(year, m, d, hh, mm).getTime();
  if (at - nowMs > HALF_YEAR_MS) at = new Date(year - 1, m, d, hh, mm).getTime();
  return Math.floor(at / 1000);
}

export class LsListingError extends Error {}

/** The entries of `dir` in the output of "LC_ALL=C ls -la dir". */
export function parseLsListing(output: string, dir: string, nowMs: number = Date.now()): SftpEntry[] {
  if (String(output ?? '').trim() === '') throw new LsListingError(tw('目录列表为空'));
  if (/No such file or directory|Permission denied|Not a directory/.test(output)) {
    throw new LsListingError(output.trim());
  }
  const prefix = dir.endsWith('/') ? dir.slice(0, -1) : dir;
  const entries: SftpEntry[] = [];
  for (const raw of output.split('\n')) {
    const line = cleanTerminalText(raw);
    if (line === '' || line.startsWith('total ')) continue;
    const match = LINE.exec(line);
    if (!match) continue;
    const [, perms, , , , size, month, day, timeOrYear, rest] = match;
    let name = rest;
    if (perms.startsWith('l')) {
      const arrow = name.indexOf(' -> ');
      if (arrow >= 0) name = name.slice(0, arrow);
    }
    if (name === '.' || name === '..' || name === '' || name.includes('/')) continue;
    entries.push({
      name,
      path: `${prefix}/${name}`,
      kind: perms.startsWith('d') ? 'folder' : 'file',
      size: Number(size),
      mtime: parseLsDate(month, day, timeOrYear, nowMs) ?? Math.floor(nowMs / 1000),
      permissions: null,
      encodingLossy: false,
    });
    if (entries.length >= MAX_LS_ENTRIES) break;
  }
  return entries;
}
