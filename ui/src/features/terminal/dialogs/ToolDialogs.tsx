// The highlight rule editor and the command history panel.
import { Copy, Trash2 } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog, Modal } from '../../../components/Modal';
import { commandHistory, REMOTE_HISTORY_COMMAND, type HistoryEntry } from '../history/commandHistory';
import { terminalBridge } from '../lib/bridge';
import { writeClipboardText } from '../lib/files';
import { PALETTE, patternError, type HighlightRule } from '../search/highlightRules';

interface HighlightProps {
  rules: HighlightRule[];
  rainbow: boolean;
  onChange(rules: HighlightRule[]): void;
  onRainbow(on: boolean): void;
  onClose(): void;
}

export function HighlightEditor({ rules, rainbow, onChange, onRainbow, onClose }: HighlightProps) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<'presets' | 'custom'>('presets');
  const [name, setName] = useState('');
  const [pattern, setPattern] = useState('');
  const [color, setColor] = useState(PALETTE[0]);
  const [editing, setEditing] = useState<string | null>(null);
  const custom = rules.filter((r) => !r.isPreset);
  const error = patternError(pattern);
  const canAdd = name.trim() !== '' && pattern !== '' && !error;
  const save = () => {
    if (!canAdd) return;
    if (editing) onChange(rules.map((r) => (r.id === editing ? { ...r, name: name.trim(), pattern: pattern.trim(), color } : r)));
    else {
      onChange([...rules, { id: `custom-${Date.now()}`, name: name.trim(), pattern, color, enabled: true, isPreset: false }]);
      setColor(PALETTE[Math.floor(Math.random() * PALETTE.length)]);
    }
    setEditing(null);
    setName('');
    setPattern('');
  };
  const toggle = (id: string) => onChange(rules.map((r) => (r.id === id ? { ...r, enabled: !r.enabled } : r)));
  return (
    <Modal title={t('terminal.highlight.title')} onClose={onClose} width={600} testId="highlight-editor">
      <div className="tabs">
        <button type="button" className={tab === 'presets' ? 'active' : ''} onClick={() => setTab('presets')}>
          {t('terminal.highlight.presets')}
        </button>
        <button type="button" className={tab === 'custom' ? 'active' : ''} onClick={() => setTab('custom')}>
          {t('terminal.highlight.custom', { count: custom.length })}
        </button>
        <label className="checkbox-row highlight-rainbow">
          <input type="checkbox" checked={rainbow} onChange={(e) => onRainbow(e.target.checked)} /> {t('terminal.highlight.rainbow')}
        </label>
      </div>
      <div className="highlight-list">
        {(tab === 'presets' ? rules.filter((r) => r.isPreset) : custom).map((r) => (
          <div key={r.id} className="highlight-row">
            <input type="checkbox" checked={r.enabled} onChange={() => toggle(r.id)} aria-label={r.name} />
            <span className="highlight-swatch" style={{ background: r.color }} />
            <span className="highlight-name">{r.name}</span>
            <code className="highlight-pattern">{r.pattern}</code>
            {!r.isPreset && (
              <>
                <button type="button" className="link-btn" onClick={() => (setEditing(r.id), setName(r.name), setPattern(r.pattern), setColor(r.color))}>
                  {t('terminal.tab.rename')}
                </button>
                <button type="button" className="icon-btn" aria-label={t('terminal.common.delete')} onClick={() => onChange(rules.filter((x) => x.id !== r.id))}>
                  <Trash2 size={13} />
                </button>
              </>
            )}
          </div>
        ))}
      </div>
      {tab === 'custom' && (
        <div
          className="highlight-form"
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              save();
            }
          }}
        >
          <input className="field" placeholder={t('terminal.highlight.name')} value={name} onChange={(e) => setName(e.target.value)} />
          <input className="field mono" placeholder={t('terminal.highlight.pattern')} value={pattern} onChange={(e) => setPattern(e.target.value)} />
          {error && <p className="form-error">{error}</p>}
          <div className="highlight-palette">
            {PALETTE.map((c) => (
              <button key={c} type="button" className={`highlight-swatch${c === color ? ' on' : ''}`} style={{ background: c }} aria-label={c} onClick={() => setColor(c)} />
            ))}
          </div>
          <button type="button" className="btn btn-primary btn-sm" disabled={!canAdd} onClick={save}>
            {editing ? t('terminal.common.save') : t('terminal.highlight.add')}
          </button>
        </div>
      )}
    </Modal>
  );
}

function relativeTime(ts: number, t: (k: string, o?: Record<string, unknown>) => string): string {
  const date = new Date(ts);
  const now = new Date();
  const startOfToday = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (ts >= startOfToday) return date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  const days = Math.ceil((startOfToday - ts) / 86_400_000);
  if (days <= 1) return t('terminal.history.yesterday');
  if (days < 7) return t('terminal.history.daysAgo', { days });
  return date.toLocaleDateString();
}

interface HistoryProps {
  hostKey: string;
  sessionId: string | null;
  notify(message: string, type?: 'info' | 'success' | 'error'): void;
  onClose(): void;
}

export function HistoryPanel({ hostKey, sessionId, notify, onClose }: HistoryProps) {
  const { t } = useTranslation();
  const [query, setQuery] = useState('');
  const [version, setVersion] = useState(0);
  const [selected, setSelected] = useState(0);
  const [confirmClear, setConfirmClear] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const entries: HistoryEntry[] = useMemo(() => commandHistory.search(hostKey, query, 100), [hostKey, query, version]);

  useEffect(() => {
    const timer = setTimeout(() => searchRef.current?.focus(), 100);
    if (sessionId && commandHistory.needsRemoteImport(hostKey)) {
      terminalBridge()
        .invoke<string>('ssh_exec_command', { sessionId, command: REMOTE_HISTORY_COMMAND, timeoutSecs: 5 })
        .then((text) => {
          const added = commandHistory.mergeRemote(hostKey, String(text ?? ''));
          if (added > 0) notify(t('terminal.history.imported', { count: added }), 'success');
          else notify(t('terminal.history.noNew'), 'info');
          setVersion((v) => v + 1);
        })
        .catch((error) => console.warn('[CommandHistory] remote import failed', error));
    }
    return () => clearTimeout(timer);
    // Runs when the panel opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => setSelected(0), [query]);
  useEffect(() => {
    listRef.current?.querySelector(`[data-index="${selected}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [selected]);

  const choose = (entry: HistoryEntry | undefined) => {
    if (!entry || !sessionId) return;
    terminalBridge()
      .invoke('session_write', { id: sessionId, data: entry.cmd })
      .then(onClose, () => notify(t('terminal.history.sendFailed'), 'error'));
  };

  return (
    <Modal title={t('terminal.history.title')} onClose={onClose} width={560} testId="history-panel">
      <input
        ref={searchRef}
        className="field"
        value={query}
        placeholder={t('terminal.history.search')}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown') {
            e.preventDefault();
            setSelected((s) => Math.min(entries.length - 1, s + 1));
          } else if (e.key === 'ArrowUp') {
            e.preventDefault();
            setSelected((s) => Math.max(0, s - 1));
          } else if (e.key === 'Enter') {
            e.preventDefault();
            choose(entries[selected]);
          }
        }}
      />
      <div className="history-list" ref={listRef}>
        {entries.length === 0 && <p className="small">{t('terminal.history.empty')}</p>}
        {entries.map((entry, i) => (
          <div key={`${entry.cmd}-${i}`} data-index={i} className={`history-row${i === selected ? ' selected' : ''}`} onClick={() => choose(entry)}>
            <code>{entry.cmd}</code>
            {entry.source === 'remote' && <span className="history-remote">{t('terminal.history.remote')}</span>}
            <span className="small">{relativeTime(entry.ts, t)}</span>
            <button
              type="button"
              className="icon-btn"
              aria-label={t('terminal.menu.copy')}
              onClick={(e) => {
                e.stopPropagation();
                writeClipboardText(entry.cmd).then(
                  () => notify(t('terminal.history.copied'), 'success'),
                  () => notify(t('terminal.history.copyFailed'), 'error'),
                );
              }}
            >
              <Copy size={12} />
            </button>
            <button
              type="button"
              className="icon-btn"
              aria-label={t('terminal.common.delete')}
              onClick={(e) => {
                e.stopPropagation();
                commandHistory.remove(hostKey, entry.cmd);
                setVersion((v) => v + 1);
              }}
            >
              <Trash2 size={12} />
            </button>
          </div>
        ))}
      </div>
      <div className="modal-footer">
        <button type="button" className="btn btn-danger" onClick={() => setConfirmClear(true)}>
          {t('terminal.history.clearAll')}
        </button>
      </div>
      {confirmClear && (
        <ConfirmDialog
          title={t('terminal.history.clearTitle')}
          message={t('terminal.history.clearText')}
          confirmLabel={t('terminal.common.ok')}
          cancelLabel={t('terminal.common.cancel')}
          danger
          layer={2}
          onCancel={() => setConfirmClear(false)}
          onConfirm={() => {
            commandHistory.clear(hostKey);
            setConfirmClear(false);
            setVersion((v) => v + 1);
            notify(t('terminal.history.cleared'), 'success');
          }}
        />
      )}
    </Modal>
  );
}
