// Sending commands to sessions: the batch dialog, the snippet menu and the snippet dialog,
// and the user-name prompt of hosts saved without one.
import { ChevronDown, ChevronRight } from 'lucide-react';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../../components/Modal';
import { dispatchWindowEvent } from '../../../lib/windowEvents';
import type { Snippet, SnippetGroup } from '../../../models/records';
import { detectParams, fillSnippet } from '../../snippets/variables';
import { batchText, groupSnippets, writeInSlices } from '../broadcast/broadcast';
import { terminalBridge } from '../lib/bridge';
import { displayNameOf, type HostLike, type SessionRecord } from '../workspace/records';

const write = (id: string, data: string) => terminalBridge().invoke('session_write', { id, data });

interface BatchProps {
  sessions: SessionRecord[];
  activeId: string | null;
  hosts: HostLike[];
  onClose(): void;
}

export function BatchExecDialog({ sessions, activeId, hosts, onClose }: BatchProps) {
  const { t } = useTranslation();
  const usable = sessions.filter((s) => s.kind !== 'Vnc');
  const [mode, setMode] = useState<'current' | 'all' | 'selected'>(activeId ? 'current' : 'all');
  const [chosen, setChosen] = useState<string[]>(usable.map((s) => s.id));
  const [text, setText] = useState('');
  const [running, setRunning] = useState(false);
  const targets = mode === 'current' ? (activeId ? [activeId] : []) : mode === 'all' ? usable.map((s) => s.id) : chosen;
  const canRun = targets.length > 0 && text.trim() !== '' && !running;
  const run = async () => {
    if (!canRun) return;
    const data = batchText(text);
    setRunning(true);
    if (data) await writeInSlices(targets, data, write, (id, error) => console.warn('[batch] write failed', id, error));
    setRunning(false);
    setText('');
    onClose();
  };
  const lines = Math.max(1, text.split('\n').length);
  return (
    <Modal title={t('terminal.batch.title')} onClose={onClose} width={560} testId="batch-dialog">
      <div className="segmented">
        {(['current', 'all', 'selected'] as const).map((m) => (
          <button key={m} type="button" className={mode === m ? 'active' : ''} onClick={() => setMode(m)}>
            {t(`terminal.batch.${m}`)}
          </button>
        ))}
      </div>
      {mode === 'selected' && (
        <div className="batch-targets">
          {usable.length === 0 ? (
            <p className="small">{t('terminal.batch.none')}</p>
          ) : (
            <>
              <button type="button" className="link-btn" onClick={() => setChosen(chosen.length === usable.length ? [] : usable.map((s) => s.id))}>
                {t('terminal.batch.selectAll')}
              </button>
              {usable.map((s) => (
                <label key={s.id} className="checkbox-row">
                  <input type="checkbox" checked={chosen.includes(s.id)} onChange={() => setChosen((l) => (l.includes(s.id) ? l.filter((x) => x !== s.id) : [...l, s.id]))} />
                  {displayNameOf(s, hosts, 'Local Terminal')}
                </label>
              ))}
            </>
          )}
        </div>
      )}
      <div className="batch-editor">
        <pre className="batch-lines" aria-hidden="true">
          {Array.from({ length: lines }, (_, i) => i + 1).join('\n')}
        </pre>
        <textarea
          value={text}
          placeholder={t('terminal.batch.placeholder')}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              void run();
            }
          }}
          rows={8}
          autoFocus
        />
      </div>
      <div className="modal-footer">
        <button type="button" className="btn" onClick={onClose}>
          {t('terminal.common.cancel')}
        </button>
        <button type="button" className="btn btn-primary" disabled={!canRun} onClick={() => void run()}>
          {running ? t('terminal.batch.executing') : t('terminal.batch.execute')}
        </button>
      </div>
    </Modal>
  );
}

interface MenuProps {
  x: number;
  y: number;
  snippets: Snippet[];
  groups: SnippetGroup[];
  onChoose(snippet: Snippet): void;
  onClose(): void;
}

export function SnippetMenu({ x, y, snippets, groups, onChoose, onClose }: MenuProps) {
  const { t } = useTranslation();
  const [collapsed, setCollapsed] = useState<string[]>([]);
  const listed = useMemo(() => groupSnippets(snippets, groups, t('terminal.snippets.ungrouped')), [snippets, groups, t]);
  return (
    <>
      <div className="terminal-menu-backdrop" onMouseDown={onClose} />
      <div className="context-menu snippet-menu" style={{ left: Math.min(x, window.innerWidth - 320), top: Math.min(y, window.innerHeight - 360) }} data-testid="snippet-menu">
        {listed.length === 0 && <div className="menu-empty">{t('terminal.snippets.none')}</div>}
        {listed.map((g) => (
          <div key={g.id}>
            <button type="button" className="menu-group" onClick={() => setCollapsed((c) => (c.includes(g.id) ? c.filter((x) => x !== g.id) : [...c, g.id]))}>
              {collapsed.includes(g.id) ? <ChevronRight size={12} /> : <ChevronDown size={12} />} {g.name}
            </button>
            {!collapsed.includes(g.id) &&
              g.snippets.map((s) => (
                <button key={s.id} type="button" className="menu-item snippet-item" onClick={() => onChoose(s)}>
                  <span>{s.name}</span>
                  {s.tags?.length > 0 && <span className="small">{s.tags.join(', ')}</span>}
                  <code>{s.content.slice(0, 80)}</code>
                </button>
              ))}
          </div>
        ))}
        <div className="menu-separator" />
        <button type="button" className="menu-item" onClick={() => (onClose(), dispatchWindowEvent('calvex:open-snippets'))}>
          {t('terminal.snippets.manage')}
        </button>
      </div>
    </>
  );
}

/** A chosen snippet: written at once to its target when it needs nothing, else the dialog. */
export function runSnippetDirectly(snippet: Snippet, targetId: string | null): boolean {
  const params = detectParams(snippet.content, snippet.params ?? []);
  if (!targetId || !snippet.content.trim() || params.length > 0) return false;
  void write(targetId, `${fillSnippet(snippet.content)}\r`).catch((error) => console.warn('[snippet] write failed', error));
  return true;
}

interface SnippetDialogProps {
  snippet: Snippet;
  sessions: SessionRecord[];
  activeId: string | null;
  hosts: HostLike[];
  onClose(): void;
}

export function ExecuteSnippetDialog({ snippet, sessions, activeId, hosts, onClose }: SnippetDialogProps) {
  const { t } = useTranslation();
  const params = useMemo(() => detectParams(snippet.content, snippet.params ?? []), [snippet]);
  const [values, setValues] = useState<Record<string, string>>(() => Object.fromEntries(params.map((p) => [p.name, p.defaultValue ?? ''])));
  const usable = sessions.filter((s) => s.kind === 'Ssh' || s.kind === 'LocalPty');
  const [mode, setMode] = useState<'current' | 'all' | 'selected'>(activeId && usable.some((s) => s.id === activeId) ? 'current' : 'all');
  const [chosen, setChosen] = useState<string[]>([]);
  const [running, setRunning] = useState(false);
  const preview = fillSnippet(snippet.content, values);
  const targets = mode === 'current' ? (activeId ? [activeId] : []) : mode === 'all' ? usable.map((s) => s.id) : chosen;
  const run = async () => {
    if (running || targets.length === 0) return;
    setRunning(true);
    if (preview.trim()) await Promise.all(targets.map((id) => write(id, `${preview}\r`).catch((error) => console.warn('[snippet] write failed', id, error))));
    setRunning(false);
    onClose();
  };
  return (
    <Modal title={t('terminal.snippets.execTitle')} onClose={onClose} width={520} testId="snippet-dialog">
      <div
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void run();
          }
        }}
      >
        <h4 className="snippet-name">{snippet.name}</h4>
        {snippet.description && <p className="small">{snippet.description}</p>}
        {params.map((p) => (
          <label key={p.name} className="settings-row">
            <span>{p.label || p.name}</span>
            <input className="field" value={values[p.name] ?? ''} onChange={(e) => setValues((v) => ({ ...v, [p.name]: e.target.value }))} />
          </label>
        ))}
        <div className="small">{t('terminal.snippets.preview')}</div>
        <pre className="snippet-preview">{preview}</pre>
        {usable.length === 0 ? (
          <p className="small">{t('terminal.snippets.noSessions')}</p>
        ) : (
          <>
            <div className="segmented">
              <button type="button" className={mode === 'current' ? 'active' : ''} onClick={() => setMode('current')}>
                {t('terminal.snippets.current')}
              </button>
              <button type="button" className={mode === 'all' ? 'active' : ''} onClick={() => setMode('all')}>
                {t('terminal.snippets.all', { count: usable.length })}
              </button>
              <button type="button" className={mode === 'selected' ? 'active' : ''} onClick={() => setMode('selected')}>
                {t('terminal.snippets.selected')}
              </button>
            </div>
            {mode === 'selected' && (
              <div className="batch-targets">
                <button type="button" className="link-btn" onClick={() => setChosen(chosen.length === usable.length ? [] : usable.map((s) => s.id))}>
                  {t('terminal.batch.selectAll')}
                </button>
                <span className="small">{t('terminal.snippets.selectedCount', { count: chosen.length })}</span>
                {usable.map((s) => (
                  <label key={s.id} className="checkbox-row">
                    <input type="checkbox" checked={chosen.includes(s.id)} onChange={() => setChosen((l) => (l.includes(s.id) ? l.filter((x) => x !== s.id) : [...l, s.id]))} />
                    {displayNameOf(s, hosts, 'Local Terminal')} <span className="small">{s.kind === 'Ssh' ? 'Ssh' : 'Local'} {s.host ?? ''}</span>
                  </label>
                ))}
              </div>
            )}
          </>
        )}
        <div className="modal-footer">
          <button type="button" className="btn" onClick={onClose}>
            {t('terminal.common.cancel')}
          </button>
          <button type="button" className="btn btn-primary" disabled={running || targets.length === 0} onClick={() => void run()}>
            {t('terminal.batch.execute')}
          </button>
        </div>
      </div>
    </Modal>
  );
}

export function UsernamePrompt({ host, onDone }: { host: HostLike; onDone(name: string | null): void }) {
  const { t } = useTranslation();
  const [name, setName] = useState('');
  const [error, setError] = useState('');
  const submit = () => {
    if (!name.trim()) return setError(t('terminal.user.required'));
    onDone(name.trim());
  };
  return (
    <Modal title={t('terminal.user.title')} onClose={() => onDone(null)} width={360} testId="username-prompt">
      <p className="small">{host.name} ({host.ip})</p>
      <input className="field" value={name} autoFocus onChange={(e) => (setName(e.target.value), setError(''))} onKeyDown={(e) => e.key === 'Enter' && submit()} />
      {error && <p className="form-error">{error}</p>}
      <div className="modal-footer">
        <button type="button" className="btn" onClick={() => onDone(null)}>
          {t('terminal.common.cancel')}
        </button>
        <button type="button" className="btn btn-primary" onClick={submit}>
          {t('terminal.common.ok')}
        </button>
      </div>
    </Modal>
  );
}
