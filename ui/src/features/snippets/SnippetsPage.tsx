// The snippets screen: saved commands in groups, edited here and sent to several hosts.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import { invoke } from '../../lib/bridge';
import { dispatchWindowEvent, listenWindowEvent, type WindowEvents } from '../../lib/windowEvents';
import type { Host, Snippet, SnippetGroup } from '../../models/records';
import { useGlobalStore } from '../../store/GlobalProvider';
import { writeClipboard } from '../hostform/fileAccess';
import '../hostform/hostform.css';
import { ConfirmDialog } from '../notes/ConfirmDialog';
import { DEFAULT_SNIPPET_GROUP, effectiveOrder, hostChoices, isDefaultGroup, moveBefore, readOrder, visibleSnippets } from './model';
import '../notes/notes.css';
import './snippets.css';
import './texts';
import { applyHostPlaceholders, detectParams, finalHostCommand, hostPlaceholders } from './variables';
import { tw } from '../../i18n/twins';

const ORDER_KEY = 'snippets_group_order';

type Confirm = { kind: 'group'; group: SnippetGroup } | { kind: 'one'; snippet: Snippet } | { kind: 'many'; ids: string[] };

export default function SnippetsPage() {
  const { t } = useTranslation();
  const toast = useToast();
  const store = useGlobalStore();
  const { snippets, snippetGroups } = store;
  const hosts = store.hosts as unknown as Host[];
  const activeHostIds = ((store as unknown as { activeHostIds?: string[] }).activeHostIds ?? []) as string[];
  const [selectedGroup, setSelectedGroup] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [savedOrder, setSavedOrder] = useState<string[] | null>(null);
  const [orderLoaded, setOrderLoaded] = useState(false);
  const [inline, setInline] = useState<{ mode: 'create' } | { mode: 'rename'; id: string } | null>(null);
  const [inlineName, setInlineName] = useState('');
  const [menuGroup, setMenuGroup] = useState<{ group: SnippetGroup; x: number; y: number } | null>(null);
  const [form, setForm] = useState<Snippet | 'new' | null>(null);
  const [moving, setMoving] = useState<string[] | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [executing, setExecuting] = useState<Snippet | null>(null);
  const composing = useRef(false);
  const drag = useRef<{ id: string; x: number; y: number; active: boolean; over: string | null } | null>(null);
  const suppressClick = useRef(false);

  useEffect(() => {
    invoke<string | null>('get_setting', { key: ORDER_KEY })
      .then((text) => setSavedOrder(readOrder(text)))
      .catch(() => setSavedOrder(null))
      .finally(() => setOrderLoaded(true));
  }, []);

  const order = useMemo(() => effectiveOrder(savedOrder, snippetGroups), [savedOrder, snippetGroups]);
  const saveOrder = (next: string[]) => {
    setSavedOrder(next);
    invoke('set_setting', { key: ORDER_KEY, value: JSON.stringify(next) }).catch(() => undefined);
  };
  useEffect(() => {
    if (!orderLoaded || snippetGroups.length === 0) return;
    if (JSON.stringify(order) !== JSON.stringify(savedOrder ?? [])) saveOrder(order);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [orderLoaded, order]);

  useEffect(() => {
    const onOpen = (detail: WindowEvents['calvex:open-snippet']) => {
      if (detail.groupId) setSelectedGroup(isDefaultGroup(detail.groupId) ? DEFAULT_SNIPPET_GROUP : detail.groupId);
      if (detail.snippetId) {
        const found = snippetsRef.current.find((s) => s.id === detail.snippetId);
        setSelectedGroup(found ? found.groupId : null);
        setSearch('');
      }
    };
    return listenWindowEvent('calvex:open-snippet', onOpen);
  }, []);
  const snippetsRef = useRef(snippets);
  snippetsRef.current = snippets;

  useEffect(() => {
    if (selectedGroup && !isDefaultGroup(selectedGroup) && !snippetGroups.some((g) => g.id === selectedGroup)) setSelectedGroup(null);
  }, [selectedGroup, snippetGroups]);

  useEffect(() => {
    if (!menuGroup) return;
    const close = () => setMenuGroup(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menuGroup]);

  const groupsById = new Map(snippetGroups.map((g) => [g.id, g]));
  const listed = visibleSnippets(snippets, selectedGroup, search);
  const allSelected = listed.length > 0 && listed.every((s) => selection.has(s.id));

  const commitInline = async () => {
    const name = inlineName.trim();
    const current = inline;
    setInline(null);
    if (!current || !name) return;
    if (current.mode === 'create') await store.addSnippetGroup(name);
    else await store.updateSnippetGroup(current.id, name);
  };

  const onPointerDown = (id: string, e: React.PointerEvent) => {
    if (e.button !== 0) return;
    drag.current = { id, x: e.clientX, y: e.clientY, active: false, over: null };
  };
  useEffect(() => {
    const move = (e: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      if (!d.active && Math.hypot(e.clientX - d.x, e.clientY - d.y) > 5) d.active = true;
      if (d.active) {
        const el = document.elementFromPoint(e.clientX, e.clientY)?.closest('[data-group-id]');
        d.over = el?.getAttribute('data-group-id') ?? null;
      }
    };
    const up = () => {
      const d = drag.current;
      drag.current = null;
      if (!d?.active) return;
      suppressClick.current = true;
      setTimeout(() => (suppressClick.current = false), 0);
      if (d.over && d.over !== d.id) saveOrder(moveBefore(order, d.id, d.over));
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [order]);

  const toggle = (id: string) =>
    setSelection((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const moveTo = async (ids: string[], groupId: string) => {
    await Promise.all(ids.map((id) => store.updateSnippet(id, { groupId })));
    toast.show(t('snippets.moved', { count: ids.length }), 'success');
    setSelection(new Set());
  };

  return (
    <div className="snip-page" data-testid="snippets-page">
      <aside className="snip-sidebar">
        <button type="button" className={`snip-group${selectedGroup === null ? ' on' : ''}`} onClick={() => setSelectedGroup(null)}>
          {t('snippets.all')}
        </button>
        {order.map((id) => {
          const group = groupsById.get(id);
          if (!group) return null;
          if (inline?.mode === 'rename' && inline.id === id) {
            return (
              <input
                key={id}
                autoFocus
                className="snip-inline"
                maxLength={50}
                value={inlineName}
                onChange={(e) => setInlineName(e.target.value)}
                onCompositionStart={() => (composing.current = true)}
                onCompositionEnd={() => (composing.current = false)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && !composing.current && !e.nativeEvent.isComposing) void commitInline();
                  if (e.key === 'Escape') setInline(null);
                }}
                onBlur={() => setInline(null)}
              />
            );
          }
          return (
            <button
              type="button"
              key={id}
              data-group-id={id}
              data-testid="snippet-group"
              className={`snip-group${selectedGroup === id ? ' on' : ''}`}
              onPointerDown={(e) => onPointerDown(id, e)}
              onClick={() => !suppressClick.current && setSelectedGroup(id)}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenuGroup({ group, x: e.clientX, y: e.clientY });
              }}
            >
              {group.name}
            </button>
          );
        })}
        {inline?.mode === 'create' ? (
          <input
            autoFocus
            className="snip-inline"
            maxLength={50}
            placeholder={t('snippets.groupPlaceholder')}
            value={inlineName}
            onChange={(e) => setInlineName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.nativeEvent.isComposing) void commitInline();
              if (e.key === 'Escape') setInline(null);
            }}
            onBlur={() => setInline(null)}
          />
        ) : (
          <button
            type="button"
            className="hf-plain-button"
            onClick={() => {
              setInline({ mode: 'create' });
              setInlineName('');
            }}
          >
            + {t('snippets.newGroup')}
          </button>
        )}
      </aside>

      <main className="snip-main">
        <div className="snip-toolbar">
          <input className="snip-search" placeholder={t('snippets.search')} aria-label={t('snippets.search')} value={search} onChange={(e) => setSearch(e.target.value)} />
          <button type="button" className="hf-plain-button" onClick={() => setSelection(allSelected ? new Set() : new Set(listed.map((s) => s.id)))}>
            {t('snippets.selectAll')}
          </button>
          {selection.size > 0 ? (
            <>
              <button type="button" className="hf-plain-button" onClick={() => setMoving([...selection])}>
                {t('snippets.moveSelected', { count: selection.size })}
              </button>
              <button type="button" className="hf-plain-button" onClick={() => setConfirm({ kind: 'many', ids: [...selection] })}>
                {t('snippets.deleteSelected')}
              </button>
            </>
          ) : null}
          <span className="hf-spacer" />
          <button type="button" className="hf-primary hf-plain-button" onClick={() => setForm('new')}>
            {t('snippets.add')}
          </button>
        </div>
        {listed.length === 0 ? (
          <div className="snip-empty">
            <p>{t('snippets.empty')}</p>
            <p className="hf-muted">{t('snippets.emptyHint')}</p>
            <button type="button" className="hf-primary hf-plain-button" onClick={() => setForm('new')}>
              {t('snippets.add')}
            </button>
          </div>
        ) : (
          <ul className="snip-cards">
            {listed.map((s) => (
              <li key={s.id} className="snip-card" data-testid="snippet-card">
                <div className="snip-card-head">
                  <input type="checkbox" aria-label={s.name} checked={selection.has(s.id)} onChange={() => toggle(s.id)} />
                  <div className="snip-card-title">
                    <strong>{s.name}</strong>
                    {s.description ? <small>{s.description}</small> : null}
                  </div>
                  <details className="snip-card-menu">
                    <summary aria-label="menu">⋯</summary>
                    <div onClick={(e) => ((e.currentTarget.parentElement as HTMLDetailsElement).open = false)}>
                      <button type="button" onClick={() => setExecuting(s)}>
                        {t('snippets.execute')}
                      </button>
                      <button type="button" onClick={() => setMoving([s.id])}>
                        {t('snippets.moveTo')}
                      </button>
                      <button type="button" onClick={() => setForm(s)}>
                        {t('snippets.edit')}
                      </button>
                      <button type="button" onClick={() => setConfirm({ kind: 'one', snippet: s })}>
                        {t('snippets.delete')}
                      </button>
                    </div>
                  </details>
                </div>
                <div className="snip-code">
                  <pre>
                    <code className="language-shell">{s.content}</code>
                  </pre>
                  <button
                    type="button"
                    className="snip-copy"
                    onClick={() =>
                      writeClipboard(s.content).then(
                        () => toast.show(t('snippets.copied'), 'success'),
                        () => undefined,
                      )
                    }
                  >
                    {t('snippets.copy')}
                  </button>
                </div>
                {s.tags.length > 0 ? (
                  <div className="snip-tags">
                    {s.tags.map((tag) => (
                      <span key={tag}>#{tag}</span>
                    ))}
                  </div>
                ) : null}
              </li>
            ))}
          </ul>
        )}
      </main>

      {menuGroup ? (
        <ul className="notes-menu" role="menu" style={{ left: menuGroup.x, top: menuGroup.y, position: 'fixed' }} onClick={(e) => e.stopPropagation()}>
          <li>
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                const g = menuGroup.group;
                setMenuGroup(null);
                if (isDefaultGroup(g.id)) toast.show(t('snippets.cannotRenameDefault'), 'error');
                else {
                  setInline({ mode: 'rename', id: g.id });
                  setInlineName(g.name);
                }
              }}
            >
              {t('snippets.rename')}
            </button>
          </li>
          <li>
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                const g = menuGroup.group;
                setMenuGroup(null);
                if (isDefaultGroup(g.id)) toast.show(t('snippets.cannotDeleteDefault'), 'error');
                else setConfirm({ kind: 'group', group: g });
              }}
            >
              {t('snippets.delete')}
            </button>
          </li>
        </ul>
      ) : null}

      {form ? (
        <SnippetForm
          snippet={form === 'new' ? null : form}
          groups={order.map((id) => groupsById.get(id)).filter((g): g is SnippetGroup => !!g)}
          initialGroup={selectedGroup && groupsById.has(selectedGroup) ? selectedGroup : DEFAULT_SNIPPET_GROUP}
          onClose={() => setForm(null)}
          onSave={async (fields) => {
            if (form === 'new') await store.addSnippet(fields);
            else await store.updateSnippet(form.id, fields);
            setForm(null);
          }}
        />
      ) : null}

      {moving ? (
        <div className="hf-overlay" role="presentation" onClick={() => setMoving(null)}>
          <div className="hf-dialog notes-move" role="dialog" aria-label={t('snippets.moveTo')} onClick={(e) => e.stopPropagation()}>
            <header className="hf-head">
              <h2>{moving.length === 1 ? t('snippets.moveOne') : t('snippets.moveSelected', { count: moving.length })}</h2>
            </header>
            <ul className="notes-list">
              {[{ id: DEFAULT_SNIPPET_GROUP, name: t('snippets.defaultGroup') }, ...order.map((id) => groupsById.get(id)!).filter(Boolean)].map((g) => (
                <li key={g.id}>
                  <button
                    type="button"
                    className="notes-row"
                    onClick={() => {
                      const ids = moving;
                      setMoving(null);
                      void moveTo(ids, g.id);
                    }}
                  >
                    {g.name}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        </div>
      ) : null}

      {confirm ? (
        <ConfirmDialog
          title={t(confirm.kind === 'group' ? 'snippets.deleteGroup' : confirm.kind === 'one' ? 'snippets.deleteOne' : 'snippets.deleteSelected')}
          message={
            confirm.kind === 'group'
              ? t('snippets.deleteGroupConfirm')
              : confirm.kind === 'one'
                ? t('snippets.deleteOneConfirm')
                : t('snippets.deleteSelectedConfirm', { count: confirm.ids.length })
          }
          confirmLabel={t('snippets.confirmDelete')}
          cancelLabel={t('snippets.cancel')}
          onCancel={() => setConfirm(null)}
          onConfirm={async () => {
            const what = confirm;
            setConfirm(null);
            if (what.kind === 'group') {
              await store.deleteSnippetGroup(what.group.id);
              if (selectedGroup === what.group.id) setSelectedGroup(null);
            } else if (what.kind === 'one') await store.deleteSnippet(what.snippet.id);
            else {
              for (const id of what.ids) await store.deleteSnippet(id);
              setSelection(new Set());
              toast.show(t('snippets.deletedSelected'), 'success');
            }
          }}
        />
      ) : null}

      {executing ? <ExecuteDialog snippet={executing} hosts={hosts} activeHostIds={activeHostIds} onClose={() => setExecuting(null)} /> : null}
    </div>
  );
}

interface SnippetFormProps {
  snippet: Snippet | null;
  groups: SnippetGroup[];
  initialGroup: string;
  onClose(): void;
  onSave(fields: Partial<Snippet>): Promise<void>;
}

function SnippetForm({ snippet, groups, initialGroup, onClose, onSave }: SnippetFormProps) {
  const { t } = useTranslation();
  const [name, setName] = useState(snippet?.name ?? '');
  const [groupId, setGroupId] = useState(snippet ? (isDefaultGroup(snippet.groupId) ? DEFAULT_SNIPPET_GROUP : snippet.groupId) : initialGroup);
  const [description, setDescription] = useState(snippet?.description ?? '');
  const [content, setContent] = useState(snippet?.content ?? '');
  const [tags, setTags] = useState<string[]>(snippet?.tags ?? []);
  const [tagText, setTagText] = useState('');
  const params = detectParams(content);
  const canSave = name.trim() !== '' && content.trim() !== '';
  return (
    <div className="hf-overlay" role="presentation">
      <div className="hf-dialog" role="dialog" aria-label={t(snippet ? 'snippets.form.editTitle' : 'snippets.form.newTitle')} data-testid="snippet-form">
        <header className="hf-head">
          <h2>{t(snippet ? 'snippets.form.editTitle' : 'snippets.form.newTitle')}</h2>
          <button type="button" className="hf-close" aria-label={tw('取消')} onClick={onClose}>
            ×
          </button>
        </header>
        <div className="hf-body">
          <label className="hf-field">
            <span>{t('snippets.form.name')}</span>
            <input value={name} placeholder={tw('例如：Docker Compose Up')} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="hf-field">
            <span>{t('snippets.form.group')}</span>
            <select value={groupId} onChange={(e) => setGroupId(e.target.value)}>
              <option value={DEFAULT_SNIPPET_GROUP}>{t('snippets.defaultGroup')}</option>
              {groups.map((g) => (
                <option key={g.id} value={g.id}>
                  {g.name}
                </option>
              ))}
            </select>
          </label>
          <label className="hf-field">
            <span>{t('snippets.form.description')}</span>
            <input value={description} placeholder={t('snippets.form.descriptionPlaceholder')} onChange={(e) => setDescription(e.target.value)} />
          </label>
          <label className="hf-field">
            <span>{t('snippets.form.content')}</span>
            <textarea
              className="snip-content"
              value={content}
              placeholder={tw('输入指令内容，支持变量占位符，如 {{example}}', { example: `{{${tw('变量名')}}}` })}
              onChange={(e) => setContent(e.target.value)}
            />
          </label>
          <small className="hf-hint">
            {tw('支持变量占位符，运行时会弹出输入框让你填写：')}<code>{`{{${tw('变量名')}}}`}</code> <code>{`{{${tw('变量名')}:${tw('默认值')}}}`}</code>
          </small>
          <small className="hf-hint">
            {tw('内置时间变量（自动替换、无需填写）：')}<code>{'{{date}}'}</code> <code>{'{{now}}'}</code> <code>{'{{timestamp}}'}</code>
          </small>
          {params.length > 0 ? (
            <small className="hf-hint" data-testid="snippet-variables">
              {t('snippets.form.detected', { count: params.length })} {params.map((p) => p.name).join(', ')}
            </small>
          ) : null}
          <div className="hf-field">
            <span>{t('snippets.form.tags')}</span>
            <div className="snip-tags">
              {tags.map((tag) => (
                <span key={tag}>#{tag}</span>
              ))}
              <input
                aria-label={t('snippets.form.tags')}
                value={tagText}
                onChange={(e) => setTagText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    const tag = tagText.trim();
                    if (tag && !tags.includes(tag)) setTags([...tags, tag]);
                    setTagText('');
                  } else if (e.key === 'Backspace' && tagText === '' && tags.length > 0) setTags(tags.slice(0, -1));
                }}
              />
            </div>
          </div>
        </div>
        <footer className="hf-foot">
          <span className="hf-spacer" />
          <button type="button" onClick={onClose}>
            {tw('取消')}
          </button>
          <button
            type="button"
            className="hf-primary"
            disabled={!canSave}
            onClick={() => void onSave({ name, description, content, groupId: groupId || DEFAULT_SNIPPET_GROUP, tags, params: [] })}
          >
            {snippet ? tw('保存修改') : tw('保存指令')}
          </button>
        </footer>
      </div>
    </div>
  );
}

function ExecuteDialog({ snippet, hosts, activeHostIds, onClose }: { snippet: Snippet; hosts: Host[]; activeHostIds: string[]; onClose(): void }) {
  const { t } = useTranslation();
  const [search, setSearch] = useState('');
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [step, setStep] = useState<'hosts' | 'params'>('hosts');
  const [showFull, setShowFull] = useState(false);
  const placeholders = useMemo(() => hostPlaceholders(snippet.content), [snippet.content]);
  const [values, setValues] = useState<Record<string, string>>(() => Object.fromEntries(placeholders.map((p) => [p.text, p.defaultValue])));
  const active = useMemo(() => new Set(activeHostIds), [activeHostIds]);
  const listed = hostChoices(hosts, search, active);
  const allChosen = listed.length > 0 && listed.every((h) => chosen.has(h.id));

  const run = () => {
    dispatchWindowEvent('calvex:batch-execute', { hostIds: [...chosen], command: finalHostCommand(snippet.content, values) });
    onClose();
  };

  return (
    <div className="hf-overlay" role="presentation">
      <div className="hf-dialog" role="dialog" aria-label={t('snippets.exec.title')} data-testid="snippet-execute">
        <header className="hf-head">
          <h2>{step === 'hosts' ? t('snippets.exec.title') : t('snippets.exec.params')}</h2>
          <button type="button" className="hf-close" aria-label={t('snippets.cancel')} onClick={onClose}>
            ×
          </button>
        </header>
        <div className="hf-body">
          {step === 'hosts' ? (
            <>
              <div className="hf-row">
                <input placeholder={t('snippets.exec.searchHosts')} aria-label={t('snippets.exec.searchHosts')} value={search} onChange={(e) => setSearch(e.target.value)} />
                <button type="button" onClick={() => setChosen(allChosen ? new Set() : new Set(listed.map((h) => h.id)))}>
                  {allChosen ? t('snippets.exec.deselectAll') : t('snippets.exec.selectAll')}
                </button>
              </div>
              <ul className="notes-list">
                {listed.map((h) => (
                  <li key={h.id}>
                    <label className="hf-check">
                      <input
                        type="checkbox"
                        checked={chosen.has(h.id)}
                        onChange={() =>
                          setChosen((prev) => {
                            const next = new Set(prev);
                            if (next.has(h.id)) next.delete(h.id);
                            else next.add(h.id);
                            return next;
                          })
                        }
                      />
                      {h.name} <span className="hf-muted">{h.ip}</span>
                      {active.has(h.id) ? <span className="snip-connected">{t('snippets.exec.connected')}</span> : null}
                    </label>
                  </li>
                ))}
              </ul>
              <div className="hf-field">
                <span>{t('snippets.exec.command')}</span>
                <pre className={`snip-command${showFull ? ' full' : ''}`}>{snippet.content}</pre>
                <button type="button" className="hf-link" onClick={() => setShowFull(!showFull)}>
                  {t('snippets.exec.viewFull')}
                </button>
              </div>
            </>
          ) : (
            <>
              {placeholders.map((p) => (
                <label className="hf-field" key={p.text}>
                  <span>{p.text}</span>
                  <input placeholder={t('snippets.exec.paramPlaceholder')} value={values[p.text] ?? ''} onChange={(e) => setValues({ ...values, [p.text]: e.target.value })} />
                </label>
              ))}
              <pre className="snip-command full" data-testid="snippet-preview">
                {applyHostPlaceholders(snippet.content, values, true)}
              </pre>
            </>
          )}
        </div>
        <footer className="hf-foot">
          {step === 'params' ? (
            <button type="button" onClick={() => setStep('hosts')}>
              {t('snippets.exec.back')}
            </button>
          ) : null}
          <span className="hf-spacer" />
          {step === 'hosts' && placeholders.length > 0 ? (
            <button type="button" className="hf-primary" disabled={chosen.size === 0} onClick={() => setStep('params')}>
              {t('snippets.exec.next')}
            </button>
          ) : (
            <button type="button" className="hf-primary" disabled={chosen.size === 0} onClick={run}>
              {t('snippets.exec.execute')}
            </button>
          )}
        </footer>
      </div>
    </div>
  );
}
