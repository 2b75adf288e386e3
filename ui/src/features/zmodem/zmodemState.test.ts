import { describe, expect, it } from 'vitest';
import { barWidth, fileStarted, formatSize, INITIAL_ZMODEM_STATE, percentText, progressed, remainingSeconds, shownPercent, type ZmodemPanelState } from './zmodemState';

const progress = (transferred: number, total = 10_000_000) => ({ id: 's', filename: 'f', transferred, total, percent: 0 });

describe('ZMODEM panel figures', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [8193, '8 KB'],
    [1.234 * 1024 ** 2, '1.23 MB'],
    [100 * 1024 ** 2, '100 MB'],
    [1024 ** 4 * 2.5, '2.5 TB'],
    [1024 ** 5, '1024 TB'],
  ])('formats %d bytes as %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    // transferred, total, event percent -> shown text, bar width
    [0, 1000, 0, '0', 0],
    [1, 1_000_000, 0, '0.0', 0.5],
    [5_000, 1_000_000, 0, '0.5', 0.5],
    [10_000, 1_000_000, 0, '1', 1],
    [333, 1000, 0, '33', 33.3],
    [150, 100, 100, '100', 100],
    [0, 0, 0, '0', 0],
    [7, 0, 42, '42', 42],  // size unknown: the core's percent
  ])('%d of %d bytes shows %s %% with a bar of %d %%', (transferred, total, percent, text, width) => {
    const s = { transferred, total, percent };
    expect(percentText(shownPercent(s))).toBe(text);
    expect(barWidth(s)).toBeCloseTo(width, 5);
  });

  it.each([
    [{ total: 1000, transferred: 0, speed: 0 }, null],
    [{ total: 1000, transferred: 1000, speed: 50 }, null],
    [{ total: 1000, transferred: 0, speed: 300 }, 4],
    [{ total: 1001, transferred: 1, speed: 1000 }, 1],
  ])('remaining time of %o is %s', (s, seconds) => {
    expect(remainingSeconds(s)).toBe(seconds);
  });
});

describe('ZMODEM speed average', () => {
  it('averages samples at least 200 ms apart, and ignores empty and repeated progress', () => {
    let s: ZmodemPanelState = fileStarted(INITIAL_ZMODEM_STATE, { id: 's', filename: 'f', size: 10_000_000, is_upload: false, file_index: 0, total_files: 0 }, 10_000);
    s = progressed(s, progress(0), 10_500);
    expect(s.lastTime).toBe(10_000);  // the 0 of a file start changes nothing
    s = progressed(s, progress(100_000), 10_100);
    expect(s.speed).toBe(0);  // too soon for a rate, yet the figures move
    expect(s.transferred).toBe(100_000);
    s = progressed(s, progress(1_000_000), 11_000);
    expect(s.speed).toBe(1_000_000);  // the first rate alone
    s = progressed(s, progress(1_000_000), 12_000);
    expect(s.speed).toBe(1_000_000);  // nothing moved: no sample
    s = progressed(s, progress(3_000_000), 12_000 + 1_000);
    expect(s.speed).toBeCloseTo(0.6 * 1_000_000 + 0.4 * 2_000_000 / 2, 3);
    expect(s.lastTransferred).toBe(3_000_000);
  });

  it('takes the first progress as the first sample when no start was seen', () => {
    const s = progressed(INITIAL_ZMODEM_STATE, progress(500), 1_000);
    expect([s.lastTime, s.lastTransferred, s.speed, s.status, s.active]).toEqual([1_000, 500, 0, 'transferring', true]);
  });

  it('counts the files of a download that does not announce them', () => {
    const start = (file_index: number, total_files = 0) => ({ id: 's', filename: `f${file_index}`, size: 10, is_upload: false, file_index, total_files });
    let s = fileStarted(INITIAL_ZMODEM_STATE, start(0), 1);
    expect(s.totalFiles).toBe(1);
    s = fileStarted(s, start(1), 2);
    expect(s.totalFiles).toBe(2);
    expect(fileStarted(s, start(0, 5), 3).totalFiles).toBe(5);
  });
});
