// The panel's memory ring (recharts), loaded with the memory tab. Drawn without animation: a
// new sample every few seconds would otherwise keep it moving.
import { memo } from 'react';
import { Cell, Pie, PieChart, Tooltip } from 'recharts';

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
