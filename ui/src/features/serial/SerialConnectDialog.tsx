// Picks a serial port and its line settings for a new serial tab.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { BAUD_RATES, DATA_BITS, FLOW_CONTROLS, PARITIES, portLabel, STOP_BITS, type SerialPortListing } from './serialView';
import './serial.css';
import './texts';
import { tw } from '../../i18n/twins';

export interface SerialConnectChoice {
  portName: string;
  baudRate: number;
  dataBits: string;
  stopBits: string;
  parity: string;
  flowControl: string;
  dtr: boolean;
  rts: boolean;
}

export interface SerialConnectDialogProps {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  onConnect(choice: SerialConnectChoice): void;
  onClose(): void;
}

const errorText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));

export function SerialConnectDialog({ invoke, onConnect, onClose }: SerialConnectDialogProps) {
  const { t } = useTranslation();
  const [ports, setPorts] = useState<SerialPortListing[]>([]);
  const [listing, setListing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [advanced, setAdvanced] = useState(false);
  const [choice, setChoice] = useState<SerialConnectChoice>({ portName: '', baudRate: 115200, dataBits: '8', stopBits: '1', parity: 'None', flowControl: 'None', dtr: true, rts: true });
  const set = (patch: Partial<SerialConnectChoice>) => setChoice((c) => ({ ...c, ...patch }));

  const list = async () => {
    setListing(true);
    try {
      const found = (await invoke('serial_list_ports')) as SerialPortListing[];
      setPorts(found);
      setError(null);
      if (found.length > 0) setChoice((c) => (c.portName ? c : { ...c, portName: found[0].port_name }));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setListing(false);
    }
  };
  useEffect(() => {
    void list();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const connect = () => {
    if (!choice.portName) {
      setError(t('serial.error.noPort'));
      return;
    }
    onConnect(choice);
    onClose();
  };

  return (
    <Modal title={t('serial.title')} onClose={onClose} testId="serial-connect-dialog">
      <div className="serial-dialog">
        <label>
          {t('serial.port')}
          <span className="serial-dialog-port">
            <select aria-label={t('serial.port')} value={choice.portName} onChange={(e) => set({ portName: e.target.value })}>
              {ports.length === 0 && <option value="">{t('serial.noPorts')}</option>}
              {ports.map((p) => (
                <option key={p.port_name} value={p.port_name}>
                  {portLabel(p)}
                </option>
              ))}
            </select>
            <button type="button" className={listing ? 'spinning' : ''} onClick={() => void list()} disabled={listing}>
              {t('serial.refresh')}
            </button>
          </span>
        </label>
        <label>
          {t('serial.baudRate')}
          <select aria-label={t('serial.baudRate')} value={choice.baudRate} onChange={(e) => set({ baudRate: Number(e.target.value) })}>
            {BAUD_RATES.map((r) => (
              <option key={r} value={r}>
                {r}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="link" onClick={() => setAdvanced(!advanced)}>
          {advanced ? t('serial.hideAdvanced') : t('serial.showAdvanced')}
        </button>
        {advanced && (
          <div className="serial-dialog-advanced">
            <Choice label={t('serial.dataBits')} value={choice.dataBits} options={DATA_BITS} onChange={(v) => set({ dataBits: v })} />
            <Choice label={t('serial.stopBits')} value={choice.stopBits} options={STOP_BITS} onChange={(v) => set({ stopBits: v })} />
            <Choice label={t('serial.parity')} value={choice.parity} options={PARITIES} onChange={(v) => set({ parity: v })} />
            <Choice label={t('serial.flowControl')} value={choice.flowControl} options={FLOW_CONTROLS} onChange={(v) => set({ flowControl: v })} />
            <label>
              <input type="checkbox" checked={choice.dtr} onChange={(e) => set({ dtr: e.target.checked })} /> DTR
            </label>
            <label>
              <input type="checkbox" checked={choice.rts} onChange={(e) => set({ rts: e.target.checked })} /> RTS
            </label>
          </div>
        )}
        {error && (
          <div className="serial-error" role="alert">
            {error}
          </div>
        )}
        <div className="serial-dialog-actions">
          <button type="button" className="btn" onClick={onClose}>
            {t('serial.cancel')}
          </button>
          <button type="button" className="btn btn-primary" disabled={!choice.portName} onClick={connect}>
            {t('serial.connect')}
          </button>
        </div>
      </div>
    </Modal>
  );
}

/** One labelled line setting: plain values, or [value, shown] pairs. */
function Choice({ label, value, options, onChange }: { label: string; value: string; options: readonly (string | readonly [string, string])[]; onChange: (value: string) => void }) {
  return (
    <label>
      {label}
      <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map((o) => {
          const [v, shown] = typeof o === 'string' ? [o, o] : o;
          return (
            <option key={v} value={v}>
              {tw(shown)}
            </option>
          );
        })}
      </select>
    </label>
  );
}
