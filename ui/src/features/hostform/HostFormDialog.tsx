// The modal dialog in which a host is created or edited.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import { invoke } from '../../lib/bridge';
import { logger } from '../../lib/logger';
import { getPlatform } from '../../lib/platform';
import type { Host, HostProtocol, OkLogsResult, OsType, Tag } from '../../models/records';
import { AdvancedSettings, type XServerState } from './AdvancedSettings';
import { JumpHostSection } from './JumpHostSection';
import { openFileDialog, pickFileText, writeClipboard } from './fileAccess';
import {
  AUTH_PROFILES,
  BAUD_RATES,
  DEFAULT_SERIAL,
  ENCODINGS,
  KEY_PROFILES,
  PASSWORD_PROFILES,
  SERIAL_ENCODINGS,
  applyCredential,
  buildSavedRecord,
  hostChanges,
  changeProtocol,
  chooseProfile,
  groupChoices,
  openForm,
  profileSuitsCredential,
  testConnectionArgs,
  validateDraft,
  type AuthProfile,
  type HostDraft,
  type SecretField,
  type SelectedCredential,
} from './model';
import { REFRESH_HOSTS_EVENT, errorText, saveHostRecord } from './saveHost';
import { onTestHostKeyTrusted } from '../sshauth/authPrompts';
import type { HostFormTerminalSettings } from '../../store/preferences';
import { tagColor } from '../hosts/hostListLogic';
import './hostform.css';
import './texts';

export type { HostFormTerminalSettings };

export interface HostFormDialogProps {
  open: boolean;
  /** The host to edit; a clone is a copy without `id`; absent for a new host. */
  host?: Host | null;
  onClose(): void;
  /** Called with the stored host after a successful save. */
  onSaved(host: Host): void;
  /**
   * Stores the finished record and resolves with the stored host (throws on failure). Without
   * it the form creates or updates the host itself.
   */
  /** Stores a new host's record, or a stored host's changes (secrets only where touched). */
  onSave?: (record: HostDraft) => Promise<Host>;
  /** All hosts (jump-host choices); loaded by the form when absent. */
  hosts?: Host[];
  /** Group paths; loaded by the form when absent. */
  groups?: string[];
  /** Available tags; loaded by the form when absent. */
  tags?: Tag[];
  defaultGroup?: string;
  terminalSettings?: HostFormTerminalSettings;
  onManageGroupsTags?: () => void;
  /** Asks the host list to pick a saved credential of that type. */
  onRequestCredential?: (type: 'KEY' | 'PASSWORD') => void;
  onForgetCredential?: () => void;
  selectedCredential?: SelectedCredential | null;
}

interface SerialPortInfo {
  port_name: string;
  product?: string | null;
  manufacturer?: string | null;
  port_type?: string | null;
}

type TestStatus = 'idle' | 'testing' | 'success' | 'failed';

// Kept from one opening of the form to the next.
const persisted = { advancedOpen: false, serialAdvanced: false, xServer: { status: 'unknown' } as XServerState };

const PROTOCOLS: Array<[HostProtocol, string]> = [
  ['SSH', 'SSH'],
  ['RDP', 'RDP'],
  ['VNC', 'VNC'],
  ['TELNET', 'Telnet'],
  ['SERIAL', 'Serial'],
];
const OS_TYPES: Array<[OsType, string]> = [
  ['linux', 'Linux'],
  ['windows', 'Windows'],
  ['macos', 'macOS'],
  ['network', 'Network'],
  ['other', 'Other'],
];
const PROFILE_KEYS: Record<AuthProfile, string> = {
  NONE: 'none',
  PASSWORD: 'password',
  PASSWORD_MFA: 'passwordMfa',
  PASSWORD_MFA_COMBINED: 'passwordMfaCombined',
  KEY: 'key',
  KEY_MFA: 'keyMfa',
};
const ENCODING_NOTES: Record<string, string> = {
  'UTF-8': 'encoding.recommended',
  GB18030: 'encoding.simplifiedChinese',
  BIG5: 'encoding.traditionalChinese',
  Shift_JIS: 'encoding.japanese',
  'EUC-KR': 'encoding.korean',
};

export function Section({ title, children, actions }: { title: string; children: ReactNode; actions?: ReactNode }) {
  return (
    <section className="hf-section">
      <div className="hf-section-head">
        <h3>{title}</h3>
        {actions}
      </div>
      {children}
    </section>
  );
}

export function Field({ label, htmlFor, children, hint }: { label: ReactNode; htmlFor?: string; children: ReactNode; hint?: ReactNode }) {
  return (
    <div className="hf-field">
      <label htmlFor={htmlFor}>{label}</label>
      {children}
      {hint ? <small className="hf-hint">{hint}</small> : null}
    </div>
  );
}

const plainText = { spellCheck: false, autoCorrect: 'off', autoCapitalize: 'off', autoComplete: 'off' } as const;

export function HostFormDialog(props: HostFormDialogProps) {
  const { open, host, onClose, onSaved, defaultGroup, terminalSettings, selectedCredential } = props;
  const { t } = useTranslation();
  const toast = useToast();
  const platform = getPlatform();
  const k = (key: string) => t(`hosts.edit.${key}`);

  const [draft, setDraft] = useState<HostDraft>(() => openForm(null).draft);
  const [profile, setProfile] = useState<AuthProfile>('PASSWORD');
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [advancedOpen, setAdvancedOpenState] = useState(persisted.advancedOpen);
  const [serialAdvanced, setSerialAdvancedState] = useState(persisted.serialAdvanced);
  const [xServer, setXServerState] = useState<XServerState>(persisted.xServer);
  const [ports, setPorts] = useState<SerialPortInfo[]>([]);
  const [portsLoading, setPortsLoading] = useState(false);
  const [test, setTest] = useState<{ status: TestStatus; message: string; logs: string[] }>({ status: 'idle', message: '', logs: [] });
  const [logsOpen, setLogsOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [loaded, setLoaded] = useState<{ hosts: Host[]; groups: string[]; tags: Tag[] }>({ hosts: [], groups: [], tags: [] });
  const touched = useRef(new Set<SecretField>());
  // A test of this form met a server key the user has since trusted: the test runs again.
  const testStarted = useRef(false);
  const testInFlight = useRef(false);
  const rerunAfterTest = useRef(false);
  const latestRunTest = useRef<() => Promise<void>>(async () => {});
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const allHosts = props.hosts ?? loaded.hosts;
  const groups = props.groups ?? loaded.groups;
  const tags = props.tags ?? loaded.tags;

  const setAdvancedOpen = (value: boolean) => {
    persisted.advancedOpen = value;
    setAdvancedOpenState(value);
  };
  const setSerialAdvanced = (value: boolean) => {
    persisted.serialAdvanced = value;
    setSerialAdvancedState(value);
  };
  const setXServer = useCallback((value: XServerState) => {
    persisted.xServer = value;
    setXServerState(value);
  }, []);

  const logDefaults = terminalSettings?.sessionLogDefaults;
  useEffect(() => {
    // A close still pending from the last save must not close the form opened since.
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
    if (!open) return;
    const opened = openForm(host, defaultGroup, logDefaults, platform);
    setDraft(opened.draft);
    setProfile(opened.profile);
    setTest({ status: 'idle', message: '', logs: [] });
    testStarted.current = false;
    rerunAfterTest.current = false;
    setError('');
    setSuccess('');
    setShowPassword(false);
    touched.current = new Set();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, host, defaultGroup, logDefaults?.enabled, logDefaults?.mode, logDefaults?.logDir, logDefaults?.autoFilename]);

  useEffect(() => () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
  }, []);

  // Lists the host list did not pass are read here, so the form also works on its own.
  useEffect(() => {
    if (!open) return;
    let live = true;
    const wanted: Array<Promise<void>> = [];
    const next = { ...loaded };
    if (!props.hosts) wanted.push(invoke<Host[]>('list_hosts').then((v) => void (next.hosts = v ?? [])));
    if (!props.groups) {
      wanted.push(invoke<Array<{ path: string }>>('list_groups').then((v) => void (next.groups = (v ?? []).map((g) => g.path).sort())));
    }
    if (!props.tags) wanted.push(invoke<Tag[]>('list_tags').then((v) => void (next.tags = v ?? [])));
    if (wanted.length === 0) return;
    Promise.allSettled(wanted).then(() => live && setLoaded(next));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, !props.hosts, !props.groups, !props.tags]);

  // A credential picked in the host list's dialog.
  const lastCredential = useRef<string | null>(null);
  useEffect(() => {
    if (!open || !selectedCredential) {
      lastCredential.current = null;
      return;
    }
    if (lastCredential.current === selectedCredential.id) return;
    lastCredential.current = selectedCredential.id;
    setDraft((d) => applyCredential(d, selectedCredential));
  }, [open, selectedCredential]);

  const loadPorts = useCallback(async () => {
    setPortsLoading(true);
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
      setPortsLoading(false);
    }
  }, []);

  const serialPort = draft.serialConfig?.portName;
  useEffect(() => {
    if (open && draft.protocol === 'SERIAL') void loadPorts();
  }, [open, draft.protocol, serialPort, loadPorts]);

  const update = (patch: Partial<HostDraft>) => setDraft((d) => ({ ...d, ...patch }));
  const setSecret = (field: SecretField, value: string) => {
    touched.current.add(field);
    update({ [field]: value } as Partial<HostDraft>);
  };

  const onProtocol = (protocol: HostProtocol) => {
    const next = changeProtocol(draft, profile, protocol, platform);
    setDraft(next.draft);
    setProfile(next.profile);
  };

  const onProfile = (next: AuthProfile) => {
    let d = draft;
    if (selectedCredential && !profileSuitsCredential(next, selectedCredential)) {
      props.onForgetCredential?.();
      d = { ...d, credentialId: null };
    }
    setDraft(chooseProfile(d, next));
    setProfile(next);
  };

  const save = async () => {
    setError('');
    setSuccess('');
    const invalid = validateDraft(draft);
    if (invalid) {
      setError(k(`valid.${invalid}`));
      return;
    }
    const record = buildSavedRecord(draft, profile);
    setSaving(true);
    try {
      let stored: Host;
      // One rule for the secrets of a stored host, whichever way it is saved.
      const changes = record.id ? hostChanges(record, touched.current, profile) : record;
      if (props.onSave) {
        stored = await props.onSave(changes);
      } else {
        try {
          stored = await saveHostRecord(changes);
        } catch (e) {
          toast.show(`${record.id ? '更新主机失败: ' : '创建主机失败: '}${errorText(e)}`, 'error');
          throw e;
        }
        toast.show(record.id ? '主机已更新' : '主机已创建', 'success');
        window.dispatchEvent(new CustomEvent(REFRESH_HOSTS_EVENT));
      }
      setSuccess(k('saved'));
      onSaved(stored);
      closeTimer.current = setTimeout(() => {
        setSuccess('');
        onClose();
      }, 300);
    } catch (e) {
      const message = e && typeof e === 'object' && 'message' in e ? String((e as Error).message) : typeof e === 'string' ? e : '';
      setError(message || k('saveFailed'));
    } finally {
      setSaving(false);
    }
  };

  const runTest = async () => {
    if (!draft.ip) {
      setTest({ status: 'failed', message: k('valid.enterIp'), logs: [] });
      return;
    }
    if (profile === 'PASSWORD_MFA_COMBINED') {
      setTest({ status: 'failed', message: k('combinedAuthTestHint'), logs: [] });
      return;
    }
    setTest({ status: 'testing', message: k('testing'), logs: ['[start] testing connection ...'] });
    testStarted.current = true;
    testInFlight.current = true;
    try {
      const result = await invoke<OkLogsResult>(
        'ssh_test_connection',
        testConnectionArgs(draft, profile, allHosts, terminalSettings?.sshAlgorithms),
      );
      setTest({ status: result.ok ? 'success' : 'failed', message: k(result.ok ? 'testSuccess' : 'testFailed'), logs: result.logs ?? [] });
    } catch (e) {
      setTest((prev) => ({ status: 'failed', message: k('testInvokeFailed'), logs: [...prev.logs, `[error] ${errorText(e)}`] }));
    } finally {
      testInFlight.current = false;
    }
    setLogsOpen(true);
    if (rerunAfterTest.current) {
      rerunAfterTest.current = false;
      void latestRunTest.current();
    }
  };
  latestRunTest.current = runTest;

  useEffect(() => {
    if (!open) return;
    return onTestHostKeyTrusted(() => {
      if (!testStarted.current) return;
      if (testInFlight.current) rerunAfterTest.current = true;
      else void latestRunTest.current();
    });
  }, [open]);

  const loadKeyFile = async () => {
    let text: string | null = null;
    try {
      const path = await openFileDialog(k('privateKeyUpload'), [{ name: 'Private Key', extensions: ['pem', 'key', 'ppk', '*'] }]);
      if (!path) return;
      text = await invoke<string>('read_text_file', { path });
    } catch (e) {
      // Without the shell's dialog (the served page) the page's own file input picks the file.
      if (String(errorText(e)).includes('not found')) text = await pickFileText();
      else logger.error('Failed to read private key file:', e);
    }
    if (text) setSecret('privateKey', text);
  };

  const copyPassword = async () => {
    if (!draft.password) {
      setError(t('hosts.actions.noPasswordToCopy'));
      return;
    }
    try {
      await writeClipboard(draft.password);
      setSuccess(t('hosts.actions.passwordCopied'));
    } catch {
      setError(t('hosts.actions.copyFailed'));
    }
  };

  const groupOptions = useMemo(() => groupChoices(groups), [groups]);

  if (!open) return null;

  const protocol = draft.protocol ?? 'SSH';
  const isSsh = protocol === 'SSH';
  const showAuth = isSsh || protocol === 'RDP' || protocol === 'VNC';
  const showPasswordField = protocol === 'RDP' || protocol === 'VNC' || (isSsh && PASSWORD_PROFILES.includes(profile));
  const showKeyFields = isSsh && KEY_PROFILES.includes(profile);
  const showCredentialBox =
    !!props.onRequestCredential && (protocol === 'RDP' || (isSsh && (PASSWORD_PROFILES.includes(profile) || KEY_PROFILES.includes(profile))));
  const credentialType = showKeyFields ? 'KEY' : 'PASSWORD';
  const serial = { ...DEFAULT_SERIAL, ...(draft.serialConfig ?? {}) };
  const setSerial = (patch: Record<string, unknown>) => update({ serialConfig: { ...serial, ...patch } as HostDraft['serialConfig'] });

  const encodingSelect = (id: string, list: string[], onChange: (v: string) => void) => (
    <Field label={k('encoding.title')} htmlFor={id}>
      <select id={id} value={draft.encoding} onChange={(e) => onChange(e.target.value)}>
        {list.map((enc) => (
          <option key={enc} value={enc}>
            {enc === 'ISO-8859-1' ? 'ISO-8859-1 (Latin-1)' : ENCODING_NOTES[enc] ? `${enc} (${k(ENCODING_NOTES[enc])})` : enc}
          </option>
        ))}
      </select>
    </Field>
  );
  const backspaceSelect = (
    <Field label={k('backspaceSequence.title')} htmlFor="hf-backspace" hint={k('backspaceSequence.hint')}>
      <select id="hf-backspace" value={draft.backspaceSequence} onChange={(e) => update({ backspaceSequence: e.target.value })}>
        <option value="DEL">{k('backspaceSequence.del')}</option>
        <option value="BS">{k('backspaceSequence.bs')}</option>
      </select>
    </Field>
  );

  return (
    <div className="hf-overlay" role="presentation">
      <div className="hf-dialog" role="dialog" aria-modal="true" aria-labelledby="hf-title" data-testid="host-form">
        <header className="hf-head">
          <h2 id="hf-title">{host ? k('titleEdit') : k('titleNew')}</h2>
          <span className={`hf-badge hf-badge-${protocol.toLowerCase()}`}>{protocol}</span>
          <button type="button" className="hf-close" aria-label={k('cancel')} onClick={onClose}>
            ×
          </button>
        </header>
        {error ? <div className="hf-error" role="alert">{error}</div> : null}
        {success ? <div className="hf-success" role="status">{success}</div> : null}

        <div className="hf-body">
          <Section
            title={k('basic')}
            actions={
              props.onManageGroupsTags ? (
                <button type="button" className="hf-link" onClick={props.onManageGroupsTags}>
                  {k('manageGroupsTags')}
                </button>
              ) : null
            }
          >
            <div className="hf-grid">
              <Field label={k('name')} htmlFor="hf-name">
                <input id="hf-name" {...plainText} placeholder={k('namePlaceholder')} value={draft.name} onChange={(e) => update({ name: e.target.value })} />
              </Field>
              <Field label={k('group')} htmlFor="hf-group">
                <select id="hf-group" value={draft.group} onChange={(e) => update({ group: e.target.value })}>
                  <option value="">{k('root')}</option>
                  {groupOptions.map((g) => (
                    <option key={g} value={g}>
                      {g}
                    </option>
                  ))}
                  {draft.group && !groupOptions.includes(draft.group) ? <option value={draft.group}>{draft.group}</option> : null}
                </select>
              </Field>
              <Field label={k('os')} htmlFor="hf-os">
                <select id="hf-os" value={draft.osType} onChange={(e) => update({ osType: e.target.value as OsType })}>
                  {OS_TYPES.map(([v, label]) => (
                    <option key={v} value={v}>
                      {label}
                    </option>
                  ))}
                </select>
              </Field>
              <Field label={k('osDistributionLabel')} htmlFor="hf-osdist">
                <input id="hf-osdist" {...plainText} placeholder={k('osDistPlaceholder')} value={draft.osDistribution ?? ''} onChange={(e) => update({ osDistribution: e.target.value })} />
              </Field>
            </div>
            <Field label={k('desc')} htmlFor="hf-desc">
              <textarea id="hf-desc" rows={2} placeholder={k('descPlaceholder')} value={draft.description ?? ''} onChange={(e) => update({ description: e.target.value })} />
            </Field>
            <Field label={k('tags')}>
              <div className="hf-tags">
                {tags.length === 0 ? <span className="hf-muted">{k('noTags')}</span> : null}
                {tags.map((tag) => {
                  const on = draft.tags.includes(tag.name);
                  return (
                    <button
                      type="button"
                      key={tag.name}
                      aria-pressed={on}
                      className={`hf-tag${on ? ' on' : ''}`}
                      style={{ ['--tag-color' as string]: tagColor(tag.color) }}
                      onClick={() => update({ tags: on ? draft.tags.filter((n) => n !== tag.name) : [...draft.tags, tag.name] })}
                    >
                      {tag.name}
                    </button>
                  );
                })}
              </div>
            </Field>
          </Section>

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
                      <button type="button" disabled={portsLoading} onClick={() => void loadPorts()}>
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
                <button type="button" className="hf-link" onClick={() => setSerialAdvanced(!serialAdvanced)}>
                  {serialAdvanced ? k('serial.hideAdvanced') : k('serial.showAdvanced')}
                </button>
                {serialAdvanced ? (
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
                        <option value="None">无</option>
                        <option value="Odd">奇校验</option>
                        <option value="Even">偶校验</option>
                      </select>
                    </Field>
                    <Field label={k('serial.flowControl')} htmlFor="hf-flow">
                      <select id="hf-flow" value={serial.flowControl} onChange={(e) => setSerial({ flowControl: e.target.value })}>
                        <option value="None">无</option>
                        <option value="Software">软件 (XON/XOFF)</option>
                        <option value="Hardware">硬件 (RTS/CTS)</option>
                      </select>
                    </Field>
                    <label className="hf-check">
                      <input type="checkbox" checked={draft.serialConfig?.dtr ?? true} onChange={(e) => setSerial({ dtr: e.target.checked })} /> DTR
                    </label>
                    <label className="hf-check">
                      <input type="checkbox" checked={draft.serialConfig?.rts ?? true} onChange={(e) => setSerial({ rts: e.target.checked })} /> RTS
                    </label>
                    {encodingSelect('hf-serial-encoding', SERIAL_ENCODINGS, (v) =>
                      update({ encoding: v, serialConfig: { ...serial, encoding: v } as HostDraft['serialConfig'] }),
                    )}
                    {backspaceSelect}
                  </div>
                ) : null}
              </>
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
                    {encodingSelect('hf-encoding', ENCODINGS, (v) => update({ encoding: v }))}
                    <small className="hf-hint">{k('telnet.encodingHint')}</small>
                    <Field label={k('telnet.lineEnding')} htmlFor="hf-line-ending" hint={k('telnet.lineEndingHint')}>
                      <select id="hf-line-ending" value={draft.telnetLineEnding} onChange={(e) => update({ telnetLineEnding: e.target.value })}>
                        <option value="CRLF">CRLF (\r\n)</option>
                        <option value="CR">CR (\r)</option>
                        <option value="LF">LF (\n)</option>
                      </select>
                    </Field>
                    {backspaceSelect}
                  </div>
                ) : null}
              </>
            ) : null}
          </Section>

          {showAuth ? (
            <Section title={k('auth')}>
              {isSsh ? (
                <div className="hf-profiles" role="radiogroup" aria-label={k('auth')}>
                  {AUTH_PROFILES.map((p) => (
                    <button type="button" role="radio" aria-checked={profile === p} key={p} className={profile === p ? 'on' : ''} onClick={() => onProfile(p)}>
                      <strong>{k(`authProfiles.${PROFILE_KEYS[p]}.title`)}</strong>
                      <small>{k(`authProfiles.${PROFILE_KEYS[p]}.desc`)}</small>
                    </button>
                  ))}
                </div>
              ) : null}
              {showCredentialBox ? (
                <div className="hf-credential">
                  {selectedCredential ? (
                    <>
                      <div>
                        <strong>{selectedCredential.name}</strong>
                        <small>
                          {[
                            t(selectedCredential.credentialType === 'KEY' ? 'credentials.typeKey' : 'credentials.typePassword'),
                            selectedCredential.username,
                            ...(selectedCredential.credentialType === 'KEY'
                              ? [
                                  selectedCredential.privateKey?.trim() ? t('credentials.form.privateKey') : null,
                                  selectedCredential.certificate?.trim() ? t('credentials.form.certificate') : null,
                                  selectedCredential.passphrase?.trim() ? t('credentials.form.passphrase') : null,
                                ]
                              : []),
                          ]
                            .filter(Boolean)
                            .join(' · ')}
                        </small>
                      </div>
                      <button type="button" onClick={() => props.onRequestCredential?.(credentialType)}>
                        {k('changeCredential')}
                      </button>
                      <button
                        type="button"
                        title={k('clearCredential')}
                        onClick={() => {
                          props.onForgetCredential?.();
                          update({ credentialId: null });
                        }}
                      >
                        ×
                      </button>
                    </>
                  ) : (
                    <button type="button" onClick={() => props.onRequestCredential?.(credentialType)}>
                      {k('selectCredential')}
                    </button>
                  )}
                </div>
              ) : null}
              <Field label={k('username')} htmlFor="hf-username" hint={isSsh ? k('usernameOptionalHint') : undefined}>
                <input id="hf-username" {...plainText} value={draft.username} onChange={(e) => update({ username: e.target.value })} />
              </Field>
              {showPasswordField ? (
                <Field label={k('password')} htmlFor="hf-password">
                  <div className="hf-row">
                    <input
                      id="hf-password"
                      type={showPassword ? 'text' : 'password'}
                      autoComplete="new-password"
                      value={draft.password ?? ''}
                      onChange={(e) => setSecret('password', e.target.value)}
                    />
                    <button type="button" onClick={() => setShowPassword(!showPassword)}>
                      {showPassword ? k('hidePassword') : k('showPassword')}
                    </button>
                    <button type="button" onClick={() => void copyPassword()}>
                      {t('hosts.actions.copy')}
                    </button>
                  </div>
                </Field>
              ) : null}
              {showKeyFields ? (
                <>
                  <Field label={k('privateKey')} htmlFor="hf-private-key">
                    <textarea
                      id="hf-private-key"
                      rows={3}
                      {...plainText}
                      placeholder="-----BEGIN OPENSSH PRIVATE KEY-----"
                      value={draft.privateKey ?? ''}
                      onChange={(e) => setSecret('privateKey', e.target.value)}
                    />
                    <button type="button" onClick={() => void loadKeyFile()}>
                      {k('privateKeyUpload')}
                    </button>
                  </Field>
                  <Field label={k('passphrase')} htmlFor="hf-passphrase">
                    <input
                      id="hf-passphrase"
                      type="password"
                      autoComplete="new-password"
                      placeholder={k('passphrasePlaceholder')}
                      value={draft.passphrase ?? ''}
                      onChange={(e) => setSecret('passphrase', e.target.value)}
                    />
                  </Field>
                  <Field label={k('certificate')} htmlFor="hf-certificate">
                    <textarea
                      id="hf-certificate"
                      rows={2}
                      {...plainText}
                      placeholder={k('certificatePlaceholder')}
                      value={draft.certificate ?? ''}
                      onChange={(e) => setSecret('certificate', e.target.value)}
                    />
                  </Field>
                </>
              ) : null}
            </Section>
          ) : null}

          {isSsh ? (
            <Section title={k('proxy')}>
              <label className="hf-check">
                <input
                  type="checkbox"
                  checked={!!draft.proxy?.enabled}
                  onChange={(e) => update({ proxy: { ip: '', port: 1080, ...draft.proxy, enabled: e.target.checked } })}
                />
                {k('enableProxy')}
              </label>
              {draft.proxy?.enabled ? (
                <div className="hf-grid">
                  <Field label={k('proxyHost')} htmlFor="hf-proxy-host">
                    <input id="hf-proxy-host" {...plainText} placeholder="127.0.0.1" value={draft.proxy.ip ?? ''} onChange={(e) => update({ proxy: { ...draft.proxy!, ip: e.target.value } })} />
                  </Field>
                  <Field label={k('proxyPort')} htmlFor="hf-proxy-port">
                    <input
                      id="hf-proxy-port"
                      type="number"
                      placeholder="1080"
                      value={draft.proxy.port ?? ''}
                      onChange={(e) => update({ proxy: { ...draft.proxy!, port: parseInt(e.target.value, 10) } })}
                    />
                  </Field>
                  <Field label={k('proxyUsername')} htmlFor="hf-proxy-user">
                    <input id="hf-proxy-user" {...plainText} value={draft.proxy.username ?? ''} onChange={(e) => update({ proxy: { ...draft.proxy!, username: e.target.value } })} />
                  </Field>
                  <Field label={k('proxyPassword')} htmlFor="hf-proxy-password">
                    <input
                      id="hf-proxy-password"
                      type="password"
                      autoComplete="new-password"
                      value={draft.proxy.password ?? ''}
                      onChange={(e) => update({ proxy: { ...draft.proxy!, password: e.target.value } })}
                    />
                  </Field>
                </div>
              ) : null}
            </Section>
          ) : null}

          {isSsh ? <JumpHostSection draft={draft} update={update} hosts={allHosts} /> : null}

          {isSsh || protocol === 'RDP' ? (
            <AdvancedSettings
              draft={draft}
              update={update}
              open={advancedOpen}
              onToggle={() => setAdvancedOpen(!advancedOpen)}
              xServer={xServer}
              setXServer={setXServer}
              platform={platform}
              encodingSelect={encodingSelect('hf-encoding', ENCODINGS, (v) => update({ encoding: v }))}
              backspaceSelect={backspaceSelect}
            />
          ) : null}
        </div>

        <footer className="hf-foot">
          {isSsh ? (
            <>
              <button type="button" disabled={test.status === 'testing'} onClick={() => void runTest()}>
                {k('test')}
              </button>
              {test.status !== 'idle' ? (
                <>
                  <span className={`hf-test hf-test-${test.status}`} data-testid="host-test-status">
                    {test.message}
                  </span>
                  <button type="button" onClick={() => setLogsOpen(true)}>
                    {k('viewLogs')}
                  </button>
                </>
              ) : null}
            </>
          ) : null}
          <span className="hf-spacer" />
          <button type="button" onClick={onClose}>
            {k('cancel')}
          </button>
          <button type="button" className="hf-primary" disabled={saving} onClick={() => void save()}>
            {k('save')}
          </button>
        </footer>
      </div>
      {logsOpen ? (
        <div className="hf-overlay hf-overlay-top" role="presentation" onClick={() => setLogsOpen(false)}>
          <div className="hf-dialog hf-logs" role="dialog" aria-label={k('logs.title')} onClick={(e) => e.stopPropagation()}>
            <header className="hf-head">
              <h2>{k('logs.title')}</h2>
              <button type="button" className="hf-close" aria-label={k('cancel')} onClick={() => setLogsOpen(false)}>
                ×
              </button>
            </header>
            {test.logs.length === 0 ? <p className="hf-muted">{k('logs.empty')}</p> : <pre>{test.logs.join('\n')}</pre>}
          </div>
        </div>
      ) : null}
    </div>
  );
}
