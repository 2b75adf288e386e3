// The panel's history charts: filled line charts of the recent samples, drawn on a canvas.
// A new sample redraws a few hundred points in well under a millisecond, where an SVG chart
// library rebuilds its whole scene; the memory ring (MonitorCharts) stays a library chart.
import { memo, useLayoutEffect, useRef, useState } from 'react';
import type { HistoryPoint } from './monitorFormat';

export interface Series {
  key: keyof HistoryPoint;
  color: string;
  name: string;
}

export interface ChartBox {
  width: number;
  height: number;
}

export interface ChartShape {
  color: string;
  /** The top edge, left to right, in the box's pixels. */
  top: Array<[number, number]>;
  /** The lower edge, left to right (the series below, or the floor). */
  base: Array<[number, number]>;
}

// Room kept free above the plot, so a line at the scale's top is not cut in half.
const PAD_TOP = 4;
const PAD_RIGHT = 4;

/** The scale's top for data up to `max`: 1, 2, 2.5 or 5 times a power of ten, at least `max`. */
export function niceTop(max: number): number {
  if (!(max > 0) || !Number.isFinite(max)) return 1;
  const step = 10 ** Math.floor(Math.log10(max));
  for (const m of [1, 2, 2.5, 5, 10]) if (m * step >= max) return m * step;
  return 10 * step;
}

const value = (p: HistoryPoint, key: keyof HistoryPoint) => {
  const v = Number(p[key]);
  return Number.isFinite(v) && v > 0 ? v : 0;
};

/**
 * Where each series lies in a box: time runs from the first point to the last, values from 0
 * to 100 (`percent`) or to a rounded top of the largest value shown. Stacked series sit on the
 * ones before them. Points are taken in order; at most one point per pixel column is kept
 * (the column's highest, so no peak is lost).
 */
export function chartShapes(points: HistoryPoint[], series: Series[], box: ChartBox, opts: { stacked?: boolean; percent?: boolean } = {}): ChartShape[] {
  const w = box.width - PAD_RIGHT;
  const h = box.height - PAD_TOP;
  if (points.length < 2 || w <= 0 || h <= 0 || series.length === 0) return [];
  const t0 = points[0].collectedAt;
  const span = points[points.length - 1].collectedAt - t0;
  const sums = points.map(() => 0);
  const layers = series.map((s) =>
    points.map((p, i) => {
      const below = opts.stacked ? sums[i] : 0;
      const above = below + value(p, s.key);
      if (opts.stacked) sums[i] = above;
      return [below, above] as const;
    }),
  );
  let max = 0;
  for (const layer of layers) for (const [, above] of layer) max = Math.max(max, above);
  const top = opts.percent ? 100 : niceTop(max);
  const x = (i: number) => (span > 0 ? ((points[i].collectedAt - t0) / span) * w : (i / (points.length - 1)) * w);
  const y = (v: number) => PAD_TOP + h - (Math.min(v, top) / top) * h;
  // One point per pixel column: the highest of the column, the first column's and last's kept.
  const keep: number[] = [];
  for (let i = 0; i < points.length; i++) {
    const last = keep[keep.length - 1];
    if (last === undefined || i === points.length - 1 || Math.floor(x(i)) !== Math.floor(x(last))) keep.push(i);
    else if (opts.stacked ? sums[i] > sums[last] : layers.some((l) => l[i][1] > l[last][1])) keep[keep.length - 1] = i;
  }
  return series.map((s, k) => ({
    color: s.color,
    top: keep.map((i) => [x(i), y(layers[k][i][1])] as [number, number]),
    base: keep.map((i) => [x(i), y(layers[k][i][0])] as [number, number]),
  }));
}

function draw(canvas: HTMLCanvasElement, shapes: ChartShape[], box: ChartBox) {
  const ratio = window.devicePixelRatio || 1;
  const pw = Math.max(1, Math.round(box.width * ratio));
  const ph = Math.max(1, Math.round(box.height * ratio));
  if (canvas.width !== pw) canvas.width = pw;
  if (canvas.height !== ph) canvas.height = ph;
  // A small chart redrawn whole: drawn by the CPU, with no GPU round trip per sample.
  const g = canvas.getContext('2d', { willReadFrequently: true });
  if (!g) return;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, box.width, box.height);
  g.lineJoin = 'round';
  g.lineWidth = 1.5;
  for (const s of shapes) {
    g.beginPath();
    s.top.forEach(([px, py], i) => (i === 0 ? g.moveTo(px, py) : g.lineTo(px, py)));
    for (let i = s.base.length - 1; i >= 0; i--) g.lineTo(s.base[i][0], s.base[i][1]);
    g.closePath();
    g.globalAlpha = 0.25;
    g.fillStyle = s.color;
    g.fill();
    g.globalAlpha = 1;
    g.beginPath();
    s.top.forEach(([px, py], i) => (i === 0 ? g.moveTo(px, py) : g.lineTo(px, py)));
    g.strokeStyle = s.color;
    g.stroke();
  }
}

interface HistoryChartProps {
  points: HistoryPoint[];
  series: Series[];
  height?: number;
  stacked?: boolean;
  /** A fixed 0..100 scale (percentages); otherwise the data decide. */
  percent?: boolean;
  testId?: string;
}

export const HistoryChart = memo(function HistoryChart({ points, series, height = 110, stacked, percent, testId }: HistoryChartProps) {
  const holder = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [width, setWidth] = useState(0);

  useLayoutEffect(() => {
    const el = holder.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Drawn in the commit that brings the points, so what is on screen is never a sample behind.
  useLayoutEffect(() => {
    if (!canvas.current || width <= 0) return;
    const box = { width, height };
    draw(canvas.current, chartShapes(points, series, box, { stacked, percent }), box);
  }, [points, series, width, height, stacked, percent]);

  return (
    <div ref={holder} className="mon-chart" style={{ height }} data-testid={testId} data-points={points.length}>
      <canvas ref={canvas} style={{ display: 'block', width: '100%', height: '100%' }} aria-hidden="true" />
    </div>
  );
});
