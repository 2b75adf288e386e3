// Times of backups and of the last sync: read from numbers and the texts the native side and
// older versions wrote, shown as year, month, day, hour and minute.

const STRUCTURED = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(Z|z|[+-]\d{2}:?\d{2})?$/;

function fromNumber(n: number): Date | null {
  if (!Number.isFinite(n)) return null;
  const d = new Date(Math.abs(n) < 1_000_000_000_000 ? n * 1000 : n);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** A time, or null when there is none or it cannot be read. */
export function parseSyncTime(value: unknown): Date | null {
  if (typeof value === 'number') return fromNumber(value);
  if (typeof value !== 'string') return null;
  const s = value.trim();
  if (s === '') return null;
  if (/^-?\d+(\.\d+)?$/.test(s)) return fromNumber(Number(s));
  const m = STRUCTURED.exec(s);
  if (m) {
    const [, y, mo, d, h, mi, se, frac, zone] = m;
    const year = Number(y), month = Number(mo), day = Number(d), hour = Number(h), minute = Number(mi), second = Number(se);
    const ms = frac ? Number(frac.slice(0, 3).padEnd(3, '0')) : 0;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return null;
    const days = new Date(Date.UTC(year, month, 0)).getUTCDate();
    if (day > days) return null;
    if (zone) {
      let offset = 0;
      if (zone !== 'Z' && zone !== 'z') {
        const sign = zone[0] === '-' ? -1 : 1;
        const digits = zone.slice(1).replace(':', '');
        offset = sign * (Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2, 4)));
      }
      return new Date(Date.UTC(year, month - 1, day, hour, minute, second, ms) - offset * 60_000);
    }
    const local = new Date(year, month - 1, day, hour, minute, second, ms);
    return local.getDate() === day ? local : null;
  }
  const general = new Date(s);
  return Number.isNaN(general.getTime()) ? null : general;
}

/** "2025/01/02 03:04" in the locale's order; "--" for no time. */
export function formatSyncTime(value: unknown, locale?: string): string {
  const date = value instanceof Date ? value : parseSyncTime(value);
  if (!date || Number.isNaN(date.getTime())) return '--';
  try {
    return date.toLocaleString(locale, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' });
  } catch {
    return '--';
  }
}

/** The page clock's UTC text with milliseconds and "Z" (`last_sync_time`, restore times). */
export function nowText(): string {
  return new Date().toISOString();
}
