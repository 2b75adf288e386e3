// The panel's charts (recharts): area charts of the history and the memory ring. Drawn without
// animation: a new point every few seconds would otherwise keep the charts moving.
import { memo } from 'react';
import { Area, AreaChart, Cell, Pie, PieChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import type { HistoryPoint } from './monitorFormat';

export interface Series {
  key: keyof HistoryPoint;
  color: string;
  name: string;
}

interface AreaProps {
  points: HistoryPoint[];
  series: Series[];
  height?: number;
  stacked?: boolean;
  /** A fixed 0..100 scale (percentages); otherwise the data decide. */
  percent?: boolean;
  testId?: string;
}

// The axes are hidden: their ticks are never drawn, so none are worked out for a domain that
// every new point moves (the percent scale is fixed). The free scale keeps its rounded top.
const MARGIN = { top: 4, right: 4, bottom: 0, left: -24 };
const TIME_DOMAIN: [string, string] = ['dataMin', 'dataMax'];
const PERCENT_DOMAIN: [number, number] = [0, 100];
const FREE_DOMAIN: [number, string] = [0, 'auto'];

export const HistoryChart = memo(function HistoryChart({ points, series, height = 110, stacked, percent, testId }: AreaProps) {
  return (
    <div className="mon-chart" style={{ height }} data-testid={testId} data-points={points.length}>
      <ResponsiveContainer width="100%" height="100%">
        <AreaChart data={points} margin={MARGIN}>
          <XAxis dataKey="collectedAt" type="number" domain={TIME_DOMAIN} niceTicks="none" hide />
          {percent ? <YAxis hide domain={PERCENT_DOMAIN} niceTicks="none" /> : <YAxis hide domain={FREE_DOMAIN} />}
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
            />
          ))}
        </AreaChart>
      </ResponsiveContainer>
    </div>
  );
});

export interface RingPart {
  name: string;
  value: number;
  color: string;
}

export const RingChart = memo(function RingChart({ parts, size = 130, children }: { parts: RingPart[]; size?: number; children?: React.ReactNode }) {
  const shown = parts.filter((p) => p.value > 0);
  return (
    <div className="mon-ring" style={{ width: size, height: size }} data-testid="mem-ring">
      <PieChart width={size} height={size}>
        <Pie data={shown} dataKey="value" nameKey="name" innerRadius={size * 0.33} outerRadius={size * 0.47} isAnimationActive={false} stroke="none">
          {shown.map((p) => (
            <Cell key={p.name} fill={p.color} />
          ))}
        </Pie>
        <Tooltip contentStyle={{ fontSize: 11 }} />
      </PieChart>
      <div className="mon-ring-center">{children}</div>
    </div>
  );
});
