// The connection fields of a Serial host: the port (listed by the core), its speed, and
// the line settings behind "advanced".
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../lib/bridge';
import { logger } from '../../lib/logger';
import { BackspaceSelect, EncodingSelect, Field, useFormText } from './formParts';
import { BAUD_RATES, DEFAULT_SERIAL, SERIAL_ENCODINGS, type HostDraft } from './model';
import { tw } from '../../i18n/twins';

export interface SerialPortInfo {
  port_name: string;
  product?: string | null;
  manufacturer?: string | null;
  port_type?: string | null;
}

export interface SerialPorts {
  ports: SerialPortInfo[];
  loading: boolean;
  reload(): Promise<void>;
}

/**
 * The machine's serial ports, read while the open form edits a Serial host (again when its
 * port changes); a host without a port takes the first one found.
 */
export function useSerialPorts(open: boolean, draft: HostDraft, setDraft: (change: (d: HostDraft) => HostDraft) => void): SerialPorts {
  const [ports, setPorts] = useState<SerialPortInfo[]>([]);
  const [loading, setLoading] = useState(false);
  const reload = useCallback(async () => {
    setLoading(true);
    try {
      const list = (await invoke<SerialPortInfo[]>('serial_list_ports')) ?? [];
      setPorts(list);
      setDraft((d) => {
        if (d.protocol !== 'SERIAL' || d.serialConfig?.portName || list.length === 0) return d;
        return { ...d, serialConfig: { ...DEFAULT_SERIAL, ...d.serialConfig, portName: list[0].port_name } };
      });
    } catch (e) {
      logger.error('Failed to load serial ports:', e);
    } finally {
      setLoading(false);
    }
  }, [setDraft]);

  const serialPort = draft.serialConfig?.portName;
  useEffect(() => {
    if (open && draft.protocol === 'SERIAL') void reload();
  }, [open, draft.protocol, serialPort, reload]);

  return { ports, loading, reload };
}

interface Props {
  draft: HostDraft;
  update(patch: Partial<HostDraft>): void;
  ports: SerialPorts;
  advanced: boolean;
  setAdvanced(value: boolean): void;
}

export function SerialFields({ draft, update, ports: { ports, loading, reload }, advanced, setAdvanced }: Props) {
  const { t, k } = useFormText();
  const serial = { ...DEFAULT_SERIAL, ...(draft.serialConfig ?? {}) };
  const setSerial = (patch: Record<string, unknown>) => update({ serialConfig: { ...serial, ...patch } as HostDraft['serialConfig'] });
  return (
    <>
      <div className="hf-grid">
        <Field label={t('hosts.edit.serial.port')} htmlFor="hf-serial-port">
          <div className="hf-row">
            <select id="hf-serial-port" value={serial.portName} onChange={(e) => setSerial({ portName: e.target.value })}>
              <option value="">{ports.length === 0 ? k('serial.noPorts') : ''}</option>
              {ports.map((p) => (
                <option key={p.port_name} value={p.port_name}>
                  {p.port_name}
                  {p.product || p.manufacturer ? ` - ${p.product || p.manufacturer}` : ''}
                  {p.port_type && p.port_type !== 'Unknown' ? ` (${p.port_type})` : ''}
                </option>
              ))}
              {serial.portName && !ports.some((p) => p.port_name === serial.portName) ? <option value={serial.portName}>{serial.portName}</option> : null}
            </select>
            <button type="button" disabled={loading} onClick={() => void reload()}>
              {k('serial.refresh')}
            </button>
          </div>
        </Field>
        <Field label={k('serial.baudRate')} htmlFor="hf-baud">
          <select id="hf-baud" value={serial.baudRate} onChange={(e) => setSerial({ baudRate: Number(e.target.value) })}>
            {BAUD_RATES.map((b) => (
              <option key={b} value={b}>
                {b}
              </option>
            ))}
          </select>
        </Field>
      </div>
      <button type="button" className="hf-link" onClick={() => setAdvanced(!advanced)}>
        {advanced ? k('serial.hideAdvanced') : k('serial.showAdvanced')}
      </button>
      {advanced ? (
        <div className="hf-grid">
          <Field label={k('serial.dataBits')} htmlFor="hf-databits">
            <select id="hf-databits" value={serial.dataBits} onChange={(e) => setSerial({ dataBits: e.target.value })}>
              {['5', '6', '7', '8'].map((v) => (
                <option key={v}>{v}</option>
              ))}
            </select>
          </Field>
          <Field label={k('serial.stopBits')} htmlFor="hf-stopbits">
            <select id="hf-stopbits" value={serial.stopBits} onChange={(e) => setSerial({ stopBits: e.target.value })}>
              {['1', '2'].map((v) => (
                <option key={v}>{v}</option>
              ))}
            </select>
          </Field>
          <Field label={k('serial.parity')} htmlFor="hf-parity">
            <select id="hf-parity" value={serial.parity} onChange={(e) => setSerial({ parity: e.target.value })}>
              <option value="None">{tw('无')}</option>
              <option value="Odd">{tw('奇校验')}</option>
              <option value="Even">{tw('偶校验')}</option>
            </select>
          </Field>
          <Field label={k('serial.flowControl')} htmlFor="hf-flow">
            <select id="hf-flow" value={serial.flowControl} onChange={(e) => setSerial({ flowControl: e.target.value })}>
              <option value="None">{tw('无')}</option>
              <option value="Software">{tw('软件 (XON/XOFF)')}</option>
              <option value="Hardware">{tw('硬件 (RTS/CTS)')}</option>
            </select>
          </Field>
          <label className="hf-check">
            <input type="checkbox" checked={draft.serialConfig?.dtr ?? true} onChange={(e) => setSerial({ dtr: e.target.checked })} /> DTR
          </label>
          <label className="hf-check">
            <input type="checkbox" checked={draft.serialConfig?.rts ?? true} onChange={(e) => setSerial({ rts: e.target.checked })} /> RTS
          </label>
          <EncodingSelect
            id="hf-serial-encoding"
            value={draft.encoding}
            choices={SERIAL_ENCODINGS}
            onChange={(v) => update({ encoding: v, serialConfig: { ...serial, encoding: v } as HostDraft['serialConfig'] })}
          />
          <BackspaceSelect value={draft.backspaceSequence} onChange={(v) => update({ backspaceSequence: v })} />
        </div>
      ) : null}
    </>
  );
}
