// The host form's connection section: the protocol, then the address and port, or the
// serial line; a Telnet host's terminal settings behind "advanced".
import type { HostProtocol } from '../../models/records';
import { BackspaceSelect, EncodingSelect, Field, Section, plainText, useFormText } from './formParts';
import { ENCODINGS, type HostDraft } from './model';
import { SerialFields, type SerialPorts } from './SerialFields';

const PROTOCOLS: Array<[HostProtocol, string]> = [
  ['SSH', 'SSH'],
  ['RDP', 'RDP'],
  ['VNC', 'VNC'],
  ['TELNET', 'Telnet'],
  ['SERIAL', 'Serial'],
];

interface Props {
  draft: HostDraft;
  update(patch: Partial<HostDraft>): void;
  protocol: HostProtocol;
  onProtocol(protocol: HostProtocol): void;
  serialPorts: SerialPorts;
  serialAdvanced: boolean;
  setSerialAdvanced(value: boolean): void;
  /** Shared with the advanced section of SSH and RDP hosts. */
  advancedOpen: boolean;
  setAdvancedOpen(value: boolean): void;
}

export function ConnectionSection(props: Props) {
  const { draft, update, protocol, onProtocol, advancedOpen, setAdvancedOpen } = props;
  const { k } = useFormText();
  return (
    <Section title={k('conn')}>
      <Field label={k('protocol')}>
        <div className="hf-segments" role="radiogroup" aria-label={k('protocol')}>
          {PROTOCOLS.map(([value, label]) => (
            <button type="button" role="radio" aria-checked={protocol === value} key={value} className={protocol === value ? 'on' : ''} onClick={() => onProtocol(value)}>
              {label}
            </button>
          ))}
        </div>
      </Field>
      {protocol !== 'SERIAL' ? (
        <div className="hf-grid hf-grid-endpoint">
          <Field label={k('ip')} htmlFor="hf-ip">
            <input id="hf-ip" {...plainText} placeholder="192.168.1.10" value={draft.ip} onChange={(e) => update({ ip: e.target.value })} />
          </Field>
          <Field label={k('port')} htmlFor="hf-port">
            <input id="hf-port" type="number" value={Number.isFinite(draft.port) ? draft.port : ''} onChange={(e) => update({ port: parseInt(e.target.value, 10) })} />
          </Field>
        </div>
      ) : (
        <SerialFields draft={draft} update={update} ports={props.serialPorts} advanced={props.serialAdvanced} setAdvanced={props.setSerialAdvanced} />
      )}
      {protocol === 'TELNET' ? (
        <>
          <div className="hf-info">
            <strong>{k('telnet.title')}</strong>
            <p>{k('telnet.hint')}</p>
          </div>
          <button type="button" className="hf-collapse" aria-expanded={advancedOpen} onClick={() => setAdvancedOpen(!advancedOpen)}>
            {k('advanced')}
          </button>
          {advancedOpen ? (
            <div className="hf-grid">
              <EncodingSelect id="hf-encoding" value={draft.encoding} choices={ENCODINGS} onChange={(v) => update({ encoding: v })} />
              <small className="hf-hint">{k('telnet.encodingHint')}</small>
              <Field label={k('telnet.lineEnding')} htmlFor="hf-line-ending" hint={k('telnet.lineEndingHint')}>
                <select id="hf-line-ending" value={draft.telnetLineEnding} onChange={(e) => update({ telnetLineEnding: e.target.value })}>
                  <option value="CRLF">CRLF (\r\n)</option>
                  <option value="CR">CR (\r)</option>
                  <option value="LF">LF (\n)</option>
                </select>
              </Field>
              <BackspaceSelect value={draft.backspaceSequence} onChange={(v) => update({ backspaceSequence: v })} />
            </div>
          ) : null}
        </>
      ) : null}
    </Section>
  );
}
