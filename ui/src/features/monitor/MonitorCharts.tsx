// The panel's charts (recharts): area charts of the history and the memory ring. Drawn without
// animation: a new point every few seconds would otherwise keep the charts moving.
// A chart's size is given, not measured: the panel measures its body once for all its charts.
// Samples reach the history at once, but a chart takes new data at most once per animation
// frame, however fast they come, and draws no more points than it has pixels across.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { Area, AreaChart, Cell, Pie, PieChart, Tooltip, XAxis, YAxis } from 'recharts';
import { shownHistory, SHOWN_POINTS, type HistoryPoint } from './monitorFormat';

export interface Series {
  key: keyof HistoryPoint;
  color: string;
  name: string;
}

/** `value` as of the last animation frame: a newer one is taken in the next frame, once. */
function useFrameValue<T>(value: T): T {
  const [shown, setShown] = useState(value);
  const latest = useRef(value);
  latest.current = value;
  const frame = useRef(0);
  useLayoutEffect(() => {
    if (frame.current || value === shown) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      // Drawn in this frame, not in a task after it.
      flushSync(() => setShown(latest.current));
    });
  }, [value, shown]);
  useEffect(
    () => () => {
      cancelAnimationFrame(frame.current);
      frame.current = 0;
    },
    [],
  );
  return shown;
}

interface AreaProps {
  history: HistoryPoint[];
  /** Minutes of history shown. */
  range: number;
  series: Series[];
  /** The chart's width in pixels (0: not laid out, nothing drawn). */
  width: number;
  height?: number;
  stacked?: boolean;
  /** A fixed 0..100 scale (percentages); otherwise the data decide. */
  percent?: boolean;
  testId?: string;
}

// The axes are hidden: their ticks are never drawn, so none are worked out for a domain that
// every new point moves (the percent scale is fixed). The free scale, from 0 to a rounded top,
// is the chart's own scale when it is given no value axis, so such a chart mounts one part
// fewer.
const MARGIN = { top: 4, right: 4, bottom: 0, left: -24 };
const TIME_DOMAIN: [string, string] = ['dataMin', 'dataMax'];
const PERCENT_DOMAIN: [number, number] = [0, 100];

export const HistoryChart = memo(function HistoryChart({ history, range, series, width, height = 110, stacked, percent, testId }: AreaProps) {
  const drawn = useFrameValue(history);
  // One point per pixel column of the plot at most.
  const columns = Math.floor(width - MARGIN.left - MARGIN.right);
  // Frozen before the chart's store takes them: it would otherwise walk every point to freeze it.
  const points = useMemo(() => {
    const shown = shownHistory(drawn, range, Math.max(2, Math.min(SHOWN_POINTS, columns)));
    return Object.freeze(shown === drawn ? [...shown] : shown);
  }, [drawn, range, columns]);
  // The same element while the points stay: a sample between frames draws nothing here.
  const chart = useMemo(
    () =>
      width > 0 && (
        <AreaChart width={width} height={height} data={points as object[]} margin={MARGIN}>
          <XAxis dataKey="collectedAt" type="number" domain={TIME_DOMAIN} niceTicks="none" hide />
          {percent && <YAxis hide domain={PERCENT_DOMAIN} niceTicks="none" />}
          {series.map((s) => (
            <Area
              key={String(s.key)}
              type="linear"
              dataKey={s.key}
              name={s.name}
              stroke={s.color}
              fill={s.color}
              fillOpacity={0.25}
              strokeWidth={1.5}
              stackId={stacked ? 'a' : undefined}
              isAnimationActive={false}
              dot={false}
              activeDot={false}
            />
          ))}
        </AreaChart>
      ),
    [points, width, height, percent, series, stacked],
  );
  return (
    <div className="mon-chart" style={{ height }} data-testid={testId} data-points={points.length}>
      {chart}
    </div>
  );
});

export interface RingPart {
  name: string;
  value: number;
  color: string;
}

export const RingChart = memo(function RingChart({ parts, size = 130, children }: { parts: RingPart[]; size?: number; children?: React.ReactNode }) {
  const drawn = useFrameValue(parts);
  // The tooltip is set up when the pointer first comes over the ring.
  const [pointed, setPointed] = useState(false);
  const chart = useMemo(() => {
    const shown = drawn.filter((p) => p.value > 0);
    return (
      <PieChart width={size} height={size}>
        <Pie data={shown} dataKey="value" nameKey="name" innerRadius={size * 0.33} outerRadius={size * 0.47} isAnimationActive={false} stroke="none">
          {shown.map((p) => (
            <Cell key={p.name} fill={p.color} />
          ))}
        </Pie>
        {pointed && <Tooltip contentStyle={{ fontSize: 11 }} />}
      </PieChart>
    );
  }, [drawn, size, pointed]);
  return (
    <div className="mon-ring" style={{ width: size, height: size }} data-testid="mem-ring" onPointerEnter={pointed ? undefined : () => setPointed(true)}>
      {chart}
      <div className="mon-ring-center">{children}</div>
    </div>
  );
});
