// The history chart: samples between two animation frames are drawn once, in the frame, with
// the newest history; the points drawn never outnumber the chart's pixel columns.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HistoryChart, type Series } from './MonitorCharts';
import type { HistoryPoint } from './monitorFormat';

const SERIES: Series[] = [{ key: 'cpuTotal', color: '#22d3ee', name: 'CPU' }];
const history = (n: number): HistoryPoint[] =>
  Array.from({ length: n }, (_, i) => ({ time: '', collectedAt: 1_000_000 + i * 900, cpuTotal: i % 100, cpuUser: 0, cpuSys: 0, netRx: 0, netTx: 0 }));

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
});
