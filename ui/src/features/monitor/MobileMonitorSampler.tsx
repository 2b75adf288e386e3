// The touch interface's monitor: a dashboard over the terminal of a ready SSH session, fed by
// the sampler (one plain command every 3 s after the previous one).
import { RefreshCw, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { terminalBridge, type TerminalBridge } from '../terminal/lib/bridge';
import { formatUptime, percentOf } from './monitorFormat';
import { INITIAL_SAMPLER, MobileSampler, gaugeTone, mobileRate, mobileSize, type SamplerState } from './mobileMonitor';
import { localizeNative } from './nativeText';
import './monitor.css';

function Gauge({ label, value, detail, testId }: { label: string; value: number; detail: string; testId: string }) {
  return (
    <div className={`mob-gauge ${gaugeTone(value)}`} data-testid={testId}>
      <div className="mob-gauge-value">{Math.round(value)}%</div>
      <div className="mob-gauge-label">{label}</div>
      <div className="mob-gauge-detail">{detail}</div>
    </div>
  );
}

export function MobileMonitorSampler({ sessionId, onClose, bridge = terminalBridge() }: { sessionId: string; onClose(): void; bridge?: TerminalBridge }) {
  const { t } = useTranslation();
  const [s, setS] = useState<SamplerState>(INITIAL_SAMPLER);
  const sampler = useRef<MobileSampler | null>(null);
  useEffect(() => {
    const made = new MobileSampler(bridge, sessionId, setS);
    sampler.current = made;
    made.start();
    return () => made.stop();
  }, [bridge, sessionId]);

  const v = s.view;
  const disk = v ? (v.disks.find((d) => d.mount === '/') ?? v.disks[0]) : undefined;
  const down = v ? v.network.reduce((sum, n) => sum + n.rx, 0) : 0;
  const up = v ? v.network.reduce((sum, n) => sum + n.tx, 0) : 0;
  return (
    <div className="mob-monitor" data-testid="mobile-monitor" data-status={s.status}>
      <div className="mob-head">
        <span className="mob-line" data-testid="mobile-status-line">
          {s.line}
        </span>
        <button type="button" className="icon-btn" aria-label={t('monitor.mobile.refresh')} onClick={() => sampler.current?.start()}>
          <RefreshCw size={14} />
        </button>
        <button type="button" className="icon-btn" aria-label={t('monitor.mobile.close')} onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      {s.status === 'error' && (
        <div className="mob-error">
          <span>{localizeNative(s.error ?? '')}</span>
          <button type="button" className="btn btn-sm" onClick={() => sampler.current?.start()} data-testid="mobile-retry">
            {t('monitor.mobile.retry')}
          </button>
        </div>
      )}
      {!v ? (
        <div className="mob-awaiting">{t('monitor.mobile.awaiting')}</div>
      ) : (
        <>
          <div className="mob-gauges">
            <Gauge label="CPU" value={s.samples < 2 ? 0 : v.cpu.total} detail={t('monitor.mobile.cores', { count: v.cpu.cores.length })} testId="mobile-cpu" />
            <Gauge label={t('monitor.mobile.memory')} value={percentOf(v.memory.used, v.memory.total)} detail={`${mobileSize(v.memory.used)} / ${mobileSize(v.memory.total)}`} testId="mobile-mem" />
            <Gauge label={t('monitor.mobile.disk')} value={disk?.percent ?? 0} detail={disk ? `${mobileSize(disk.used)} / ${mobileSize(disk.total)}` : '-'} testId="mobile-disk" />
          </div>
          <div className="mob-block">
            <b>{t('monitor.mobile.networkIo')}</b>
            <span>
              {t('monitor.mobile.down')} {mobileRate(down)}
            </span>
            <span>
              {t('monitor.mobile.up')} {mobileRate(up)}
            </span>
          </div>
          <div className="mob-block">
            <b>{t('monitor.mobile.cpuTrend')}</b>
            <span className="mob-trend">{s.trend.map((p) => Math.round(p)).join(' · ')}</span>
          </div>
          <div className="mob-block">
            <b>{t('monitor.mobile.loadAverage')}</b>
            <span>{v.cpu.loadAvg.map((n) => n.toFixed(2)).join(' ')}</span>
            <b>{t('monitor.mobile.temp')}</b>
            <span>{v.cpu.temp > 0 ? `${v.cpu.temp}°C` : '-'}</span>
            <b>{t('monitor.mobile.swap')}</b>
            <span>
              {mobileSize(v.memory.swapUsed)} / {mobileSize(v.memory.swapTotal)}
            </span>
          </div>
          <div className="mob-block">
            <b>{t('monitor.mobile.hostInfo')}</b>
            <span>
              {t('monitor.mobile.host')} {v.hostInfo?.hostname || '-'}
            </span>
            <span>
              {t('monitor.mobile.kern')} {v.hostInfo?.kernel || '-'}
            </span>
            <span>
              {t('monitor.mobile.uptime')} {formatUptime(v.hostInfo?.uptimeSeconds)}
            </span>
          </div>
          <div className="mob-block">
            <b>{t('monitor.mobile.partitions')}</b>
            {v.disks.map((d) => (
              <span key={`${d.device}|${d.mount}`}>
                {d.mount} {d.percent}%
              </span>
            ))}
          </div>
        </>
      )}
    </div>
  );
}
