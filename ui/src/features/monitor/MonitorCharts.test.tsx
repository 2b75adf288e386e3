// The history chart: samples between two animation frames are drawn once, in the frame, with
// the newest history; the points drawn never outnumber the chart's pixel columns; a chart
// given another tab's series draws what a new chart of them draws.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HistoryChart, type Series } from './MonitorCharts';
import type { HistoryPoint } from './monitorFormat';

const SERIES: Series[] = [{ key: 'cpuTotal', color: '#22d3ee', name: 'CPU' }];
const history = (n: number): HistoryPoint[] =>
  Array.from({ length: n }, (_, i) => ({ time: '', collectedAt: 1_000_000 + i * 900, cpuTotal: i % 100, cpuUser: 0, cpuSys: 0, netRx: 0, netTx: 0 }));
// Stacked shares, a free scale far above 100, and a gap in the times.
const busy: HistoryPoint[] = Array.from({ length: 40 }, (_, i) => ({
  time: '',
  collectedAt: 1_000_000 + i * 3000 + (i > 20 ? 60_000 : 0),
  cpuTotal: (i * 7) % 90,
  cpuUser: (i * 5) % 60,
  cpuSys: (i * 3) % 30,
  netRx: 5000 + i * 800,
  netTx: (i % 4) * 2500,
}));

let frames: FrameRequestCallback[] = [];
beforeEach(() => {
  frames = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const drawn = () => Number(screen.getByTestId('chart').getAttribute('data-points'));
const chart = (h: HistoryPoint[], width = 400) => <HistoryChart history={h} range={15} series={SERIES} width={width} testId="chart" />;

describe('HistoryChart', () => {
  it('takes the samples of one frame in that frame, once, the newest last', () => {
    const { rerender } = render(chart(history(10)));
    expect(drawn()).toBe(10);
    rerender(chart(history(11)));
    rerender(chart(history(12)));
    rerender(chart(history(13)));
    expect(drawn()).toBe(10);
    const frame = () => act(() => frames.splice(0).forEach((f) => f(0)));
    frame();
    expect(drawn()).toBe(13);
    rerender(chart(history(14)));
    frame();
    expect(drawn()).toBe(14);
  });

  it.each([
    // width, points drawn from a full history of 1,000
    [100, 120],
    [280, 300],
    [1200, 300],
  ])('at %i px draws %i points', (width, points) => {
    render(chart(history(1000), width));
    expect(drawn()).toBe(points);
  });

  // The overview, CPU and network tabs hand one chart their own series in turn.
  type Look = { series: Series[]; stacked?: boolean; percent?: boolean };
  const LOOKS: Record<string, Look> = {
    trend: { series: SERIES, percent: true },
    shares: {
      series: [
        { key: 'cpuSys', color: '#f472b6', name: 'Sys' },
        { key: 'cpuUser', color: '#22d3ee', name: 'User' },
      ],
      stacked: true,
      percent: true,
    },
    traffic: {
      series: [
        { key: 'netRx', color: '#4ade80', name: 'down' },
        { key: 'netTx', color: '#60a5fa', name: 'up' },
      ],
    },
  };
  const look = (l: Look) => <HistoryChart history={busy} range={15} series={l.series} stacked={l.stacked} percent={l.percent} width={400} testId="chart" />;
  // The drawing, without the ids each new chart numbers afresh.
  const picture = () => screen.getByTestId('chart').innerHTML.replace(/recharts\d+-clip/g, 'clip').replace(/id="[^"]*"/g, '');
  it.each([
    ['trend', 'shares'],
    ['shares', 'traffic'],
    ['traffic', 'trend'],
    ['shares', 'trend'],
    ['trend', 'traffic'],
  ])('a %s chart given the %s series draws them as a new chart does', (from, to) => {
    render(look(LOOKS[to]));
    const fresh = picture();
    expect(fresh.match(/class="recharts-curve recharts-area-area"/g)).toHaveLength(LOOKS[to].series.length);
    cleanup();
    const { rerender } = render(look(LOOKS[from]));
    expect(picture()).not.toBe(fresh);
    rerender(look(LOOKS[to]));
    expect(picture()).toBe(fresh);
  });
});
