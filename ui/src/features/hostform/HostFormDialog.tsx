// The modal dialog in which a host is created or edited: the draft and its save; each
// section of the form is a component of its own.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useToast } from '../../components/Toast';
import { invoke } from '../../lib/bridge';
import { getPlatform } from '../../lib/platform';
import type { Host, HostProtocol, Tag } from '../../models/records';
import { AdvancedSettings, type XServerState } from './AdvancedSettings';
import { AuthSection, hasAuthSection } from './AuthSection';
import { BasicSection } from './BasicSection';
import { ConnectionSection } from './ConnectionSection';
import { ConnectionTestControls, ConnectionTestLogs, useConnectionTest } from './ConnectionTest';
import { BackspaceSelect, EncodingSelect, useFormText } from './formParts';
import { JumpHostSection } from './JumpHostSection';
import {
  ENCODINGS,
  applyCredential,
  buildSavedRecord,
  hostChanges,
  changeProtocol,
  chooseProfile,
  groupChoices,
  openForm,
  profileSuitsCredential,
  validateDraft,
  type AuthProfile,
  type HostDraft,
  type SecretField,
  type SelectedCredential,
} from './model';
import { ProxySection } from './ProxySection';
import { dispatchWindowEvent } from '../../lib/windowEvents';
import { errorText, saveHostRecord } from './saveHost';
import { useSerialPorts } from './SerialFields';
import type { HostFormTerminalSettings } from '../../store/preferences';
import './hostform.css';
import './texts';
import { tw } from '../../i18n/twins';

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

// Kept from one opening of the form to the next.
const persisted = { advancedOpen: false, serialAdvanced: false, xServer: { status: 'unknown' } as XServerState };

export function HostFormDialog(props: HostFormDialogProps) {
  const { open, host, onClose, onSaved, defaultGroup, terminalSettings, selectedCredential } = props;
  const { k } = useFormText();
  const toast = useToast();
  const platform = getPlatform();

  const [draft, setDraft] = useState<HostDraft>(() => openForm(null).draft);
  const [profile, setProfile] = useState<AuthProfile>('PASSWORD');
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [advancedOpen, setAdvancedOpenState] = useState(persisted.advancedOpen);
  const [serialAdvanced, setSerialAdvancedState] = useState(persisted.serialAdvanced);
  const [xServer, setXServerState] = useState<XServerState>(persisted.xServer);
  const test = useConnectionTest(open);
  const [saving, setSaving] = useState(false);
  const [loaded, setLoaded] = useState<{ hosts: Host[]; groups: string[]; tags: Tag[] }>({ hosts: [], groups: [], tags: [] });
  const touched = useRef(new Set<SecretField>());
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
    test.reset();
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

  const serialPorts = useSerialPorts(open, draft, setDraft);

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
          toast.show(record.id ? tw('更新主机失败: {{error}}', { error: errorText(e) }) : tw('创建主机失败: {{error}}', { error: errorText(e) }), 'error');
          throw e;
        }
        toast.show(record.id ? tw('主机已更新') : tw('主机已创建'), 'success');
        dispatchWindowEvent('calvex:refresh-hosts');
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

  const groupOptions = useMemo(() => groupChoices(groups), [groups]);

  if (!open) return null;

  const protocol = draft.protocol ?? 'SSH';
  const isSsh = protocol === 'SSH';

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
          <BasicSection draft={draft} update={update} groupOptions={groupOptions} tags={tags} onManageGroupsTags={props.onManageGroupsTags} />
          <ConnectionSection
            draft={draft}
            update={update}
            protocol={protocol}
            onProtocol={onProtocol}
            serialPorts={serialPorts}
            serialAdvanced={serialAdvanced}
            setSerialAdvanced={setSerialAdvanced}
            advancedOpen={advancedOpen}
            setAdvancedOpen={setAdvancedOpen}
          />
          {hasAuthSection(protocol) ? (
            <AuthSection
              draft={draft}
              update={update}
              setSecret={setSecret}
              protocol={protocol}
              profile={profile}
              onProfile={onProfile}
              selectedCredential={selectedCredential}
              onRequestCredential={props.onRequestCredential}
              onForgetCredential={props.onForgetCredential}
              showPassword={showPassword}
              setShowPassword={setShowPassword}
              onError={setError}
              onNotice={setSuccess}
            />
          ) : null}
          {isSsh ? <ProxySection draft={draft} update={update} /> : null}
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
              encodingSelect={<EncodingSelect id="hf-encoding" value={draft.encoding} choices={ENCODINGS} onChange={(v) => update({ encoding: v })} />}
              backspaceSelect={<BackspaceSelect value={draft.backspaceSequence} onChange={(v) => update({ backspaceSequence: v })} />}
            />
          ) : null}
        </div>

        <footer className="hf-foot">
          {isSsh ? <ConnectionTestControls test={test} onRun={() => void test.run(draft, profile, allHosts, terminalSettings?.sshAlgorithms)} /> : null}
          <span className="hf-spacer" />
          <button type="button" onClick={onClose}>
            {k('cancel')}
          </button>
          <button type="button" className="hf-primary" disabled={saving} onClick={() => void save()}>
            {k('save')}
          </button>
        </footer>
      </div>
      <ConnectionTestLogs test={test} />
    </div>
  );
}
