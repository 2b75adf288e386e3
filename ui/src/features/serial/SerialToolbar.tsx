// The bar above a serial pane's terminal: port and rate, the encoding of what is shown, the
// view toggles (hex, time stamps, local echo), recording of received lines, the modem lines
// (DTR, RTS, break) and the input signals.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { recordingFileName, type SerialDisplaySettings, type SerialView } from './serialView';
import './serial.css';
import './texts';
import { tw } from '../../i18n/twins';

export interface SerialStatus {
  cts: boolean;
  dsr: boolean;
  dcd: boolean;
  ri: boolean;
}

export interface SerialToolbarProps {
  sessionId: string;
  portName?: string;
  baudRate?: number;
  encoding: string;
  dtr?: boolean;
  rts?: boolean;
  connected: boolean;
  view: SerialView;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  saveText(text: string, name: string): Promise<unknown>;
  onEncodingChange(encoding: string): void;
  /** Test seam: the clock of the status readings. */
  timers?: { setTimeout: typeof setTimeout; clearTimeout: typeof clearTimeout; setInterval: typeof setInterval; clearInterval: typeof clearInterval };
}

const errorText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));

export function SerialToolbar(props: SerialToolbarProps) {
  const { t } = useTranslation();
  const timers = props.timers ?? window;
  const [settings, setSettings] = useState<SerialDisplaySettings>({ ...props.view.settings });
  const [lines, setLines] = useState(props.view.recordedLines().length);
  const [dtr, setDtr] = useState(props.dtr ?? false);
  const [rts, setRts] = useState(props.rts ?? false);
  const [statusOpen, setStatusOpen] = useState(false);
  const [status, setStatus] = useState<SerialStatus | null>(null);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const toggle = (key: keyof SerialDisplaySettings) => {
    const next = { ...settings, [key]: !settings[key] };
    props.view.settings = next;
    setSettings(next);
  };

  const readStatus = async () => {
    setReading(true);
    try {
      const s = (await props.invoke('serial_get_status', { id: props.sessionId })) as SerialStatus;
      if (alive.current) setStatus(s);
    } catch (e) {
      const text = errorText(e);
      if (alive.current && !text.includes('不存在')) setError(text);
    } finally {
      if (alive.current) setReading(false);
    }
  };

  useEffect(() => {
    if (!props.connected) return;
    const first = timers.setTimeout(() => void readStatus(), 500);
    return () => timers.clearTimeout(first);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.connected]);
  useEffect(() => {
    if (!props.connected || !statusOpen) return;
    const every = timers.setInterval(() => void readStatus(), 2000);
    return () => timers.clearInterval(every);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.connected, statusOpen]);
  useEffect(() => {
    if (!settings.isRecording) return;
    const tick = timers.setInterval(() => setLines(props.view.recordedLines().length), 1000);
    return () => timers.clearInterval(tick);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settings.isRecording]);

  const setLine = async (cmd: 'serial_set_dtr' | 'serial_set_rts', level: boolean, apply: (v: boolean) => void) => {
    try {
      await props.invoke(cmd, { id: props.sessionId, value: level });
      apply(level);
      setError(null);
      timers.setTimeout(() => void readStatus(), 100);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const sendBreak = async () => {
    try {
      await props.invoke('serial_send_break', { id: props.sessionId });
    } catch (e) {
      setError(errorText(e));
    }
  };
  const save = async () => {
    await props.saveText(props.view.recordedLines().join('\n'), recordingFileName(props.portName, new Date()));
  };

  const onOff = (label: string, on: boolean) => tw('{{label}}: {{state}} (点击切换)', { label, state: on ? 'ON' : 'OFF' });
  const lamp = (label: string, on: boolean | undefined) => (
    <span key={label} className={`serial-lamp${on ? ' lit' : ''}`} data-testid={`serial-lamp-${label}`} title={`${label}: ${on ? 'Active' : 'Inactive'}`}>
      {label}
    </span>
  );
  const toggleButton = (key: keyof SerialDisplaySettings, label: string) => (
    <button type="button" className={`serial-toggle${settings[key] ? ' on' : ''}`} aria-pressed={settings[key]} title={onOff(label, settings[key])} onClick={() => toggle(key)}>
      {label}
    </button>
  );
  const recording = settings.isRecording;

  return (
    <div className="serial-toolbar" data-testid="serial-toolbar">
      <div className="serial-toolbar-row">
        <span className="serial-port">
          {props.portName || 'Serial'}
          {props.baudRate ? ` ${props.baudRate} baud` : ''}
        </span>
        <label title={t('terminal.serial.encodingHint')}>
          {t('terminal.serial.encoding')}
          <select aria-label={t('terminal.serial.encoding')} value={props.encoding} onChange={(e) => props.onEncodingChange(e.target.value)}>
            <option value="UTF-8">UTF-8</option>
            <option value="GBK">GBK</option>
          </select>
        </label>
        {toggleButton('hexMode', 'HEX')}
        {toggleButton('showTimestamp', t('terminal.serial.timestamp'))}
        {toggleButton('localEcho', t('terminal.serial.localEcho'))}
        <button
          type="button"
          className={`serial-toggle${recording ? ' recording' : ''}`}
          title={recording ? t('terminal.serial.stopRecording') : t('terminal.serial.startRecording')}
          onClick={() => {
            toggle('isRecording');
            setLines(props.view.recordedLines().length);
          }}
        >
          {recording ? 'REC' : t('terminal.serial.record')}
        </button>
        {lines > 0 && (
          <>
            <span className="serial-lines">
              {lines} {t('terminal.serial.lines')}
            </span>
            <button type="button" onClick={() => void save()}>
              {t('terminal.serial.saveRecording')}
            </button>
            <button
              type="button"
              onClick={() => {
                props.view.clearRecording();
                setLines(0);
              }}
            >
              {t('terminal.serial.clearRecording')}
            </button>
          </>
        )}
        <button type="button" className={`serial-toggle${dtr ? ' on' : ''}`} aria-pressed={dtr} onClick={() => void setLine('serial_set_dtr', !dtr, setDtr)}>
          DTR
        </button>
        <button type="button" className={`serial-toggle${rts ? ' on' : ''}`} aria-pressed={rts} onClick={() => void setLine('serial_set_rts', !rts, setRts)}>
          RTS
        </button>
        <button type="button" title={t('terminal.serial.sendBreak')} onClick={() => void sendBreak()}>
          Break
        </button>
        <button type="button" onClick={() => setStatusOpen(!statusOpen)}>
          {statusOpen ? t('terminal.serial.hideStatus') : t('terminal.serial.showStatus')}
        </button>
      </div>
      {statusOpen && (
        <div className="serial-toolbar-row" data-testid="serial-status">
          <span>{t('terminal.serial.inputSignals')}:</span>
          {lamp('CTS', status?.cts)}
          {lamp('DSR', status?.dsr)}
          {lamp('DCD', status?.dcd)}
          {lamp('RI', status?.ri)}
          <button type="button" title={t('terminal.serial.refreshStatus')} disabled={reading} onClick={() => void readStatus()}>
            {reading ? '…' : t('terminal.serial.refresh')}
          </button>
        </div>
      )}
      {error && (
        <div className="serial-error" role="alert" data-testid="serial-error">
          {error}
        </div>
      )}
    </div>
  );
}
