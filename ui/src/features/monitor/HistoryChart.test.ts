// Where the history charts put their points: the time and value scales, stacking, and the
// thinning to the chart's width that must not lose a peak.
import { describe, expect, it } from 'vitest';
import { chartShapes, niceTop, type Series } from './HistoryChart';
import type { HistoryPoint } from './monitorFormat';

const point = (collectedAt: number, cpuUser: number, cpuSys = 0): HistoryPoint => ({ time: '', collectedAt, cpuTotal: cpuUser + cpuSys, cpuUser, cpuSys, netRx: cpuUser, netTx: 0 });
const USER: Series[] = [{ key: 'cpuUser', color: '#000', name: 'User' }];
const SHARES: Series[] = [
  { key: 'cpuSys', color: '#f00', name: 'Sys' },
  { key: 'cpuUser', color: '#0f0', name: 'User' },
];
// 4 px are kept free at the top and on the right: a 104 x 104 box plots 100 x 100.
const BOX = { width: 104, height: 104 };
const ys = (pairs: Array<[number, number]>) => pairs.map(([, y]) => y);

describe('chartShapes', () => {
  it.each([
    ['no points', []],
    ['one point', [point(0, 50)]],
  ])('draws nothing for %s', (_, points) => {
    expect(chartShapes(points, USER, BOX, { percent: true })).toEqual([]);
  });

  it('places points by their time, not their index, on a fixed percent scale', () => {
    const [s] = chartShapes([point(0, 0), point(1000, 50), point(4000, 100), point(5000, 250)], USER, BOX, { percent: true });
    expect(s.top).toEqual([
      [0, 104],
      [20, 54],
      [80, 4],
      [100, 4], // above 100 %: held at the top, not drawn outside the box
    ]);
    expect(ys(s.base)).toEqual([104, 104, 104, 104]);
  });

  it('stacks each series on the one before it', () => {
    const [sys, user] = chartShapes([point(0, 30, 10), point(1000, 60, 40)], SHARES, BOX, { stacked: true, percent: true });
    expect(ys(sys.top)).toEqual([94, 64]);
    expect(user.base).toEqual(sys.top);
    expect(ys(user.top)).toEqual([64, 4]);
  });

  it('scales free data to a rounded top above the largest value', () => {
    const [s] = chartShapes([point(0, 0), point(1000, 730)], [{ key: 'netRx', color: '#000', name: 'rx' }], BOX);
    expect(ys(s.top)).toEqual([104, 104 - 73]);
  });

  it('counts values that are not numbers as zero', () => {
    const odd = { ...point(1000, 0), cpuUser: Number.NaN };
    const [s] = chartShapes([point(0, 50), odd, point(2000, Number.POSITIVE_INFINITY)], USER, BOX, { percent: true });
    expect(ys(s.top)).toEqual([54, 104, 104]);
  });

  it('keeps one point per pixel column, the highest, with the first and last', () => {
    // 1,000 points across 100 px, all at 10 % but one spike of 90 % in the middle.
    const points = Array.from({ length: 1000 }, (_, i) => point(i, i === 503 ? 90 : 10));
    const [s] = chartShapes(points, USER, BOX, { percent: true });
    expect(s.top.length).toBeLessThanOrEqual(101);
    expect(s.top[0][0]).toBe(0);
    expect(s.top[s.top.length - 1][0]).toBe(100);
    expect(Math.min(...ys(s.top))).toBeCloseTo(14);
    const columns = s.top.map(([x]) => Math.floor(x));
    expect(new Set(columns.slice(0, -1)).size).toBe(columns.length - 1);
  });
});

describe('niceTop', () => {
  it.each([
    [0, 1],
    [Number.NaN, 1],
    [0.7, 1],
    [1, 1],
    [1.2, 2],
    [2.2, 2.5],
    [3, 5],
    [730, 1000],
    [4100, 5000],
  ])('%s -> %s', (max, top) => expect(niceTop(max)).toBe(top));
});
