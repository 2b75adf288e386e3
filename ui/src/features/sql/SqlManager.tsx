// The SQL manager screen: saved connections with their catalogue on the left, the statement
// editor with its history, and the result grid (ResultGrid). Every database call carries the
// selected connection's `config`; connections and history live in the settings table.
import { ChevronDown, ChevronRight, Database, Edit3, History, Play, Plus, RefreshCw, Square, Trash2, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import { shownNativeText } from '../../i18n/nativeTexts';
import { invoke } from '../../lib/bridge';
import { warn } from '../../lib/logger';
import { useWindowEvent } from '../../lib/windowEvents';
import { usePageIsDark } from '../filemanager/editor/useEditorHost';
import { ConnectionDialog } from './ConnectionDialog';
import {
  CONNECTIONS_KEY,
  ENGINE_LABELS,
  HISTORY_KEY,
  HISTORY_LIMIT,
  addressText,
  configOf,
  defaultQuery,
  filterNames,
  groupObjects,
  isView,
  parseList,
  quoteName,
  recordHistory,
  schemaOf,
  schemaTree,
  type HistoryEntry,
  type ObjectGroups,
  type SavedConnection,
  type SqlColumnInfo,
  type SqlObjectInfo,
  type SqlQueryResult,
} from './model';
import { ResultGrid, type PageRequest } from './ResultGrid';
import { SqlEditor } from './SqlEditor';
import './sql.css';

export function errorText(raw: unknown): string {
  const text = typeof raw === 'string' ? raw : raw instanceof Error ? raw.message : String(raw);
  return shownNativeText(text);
}

export function uuid(): string {
  return typeof crypto !== 'undefined' && 'randomUUID' in crypto
    ? crypto.randomUUID()
    : 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
        const r = (Math.random() * 16) | 0;
        return (c === 'x' ? r : (r & 3) | 8).toString(16);
      });
}

export interface Busy {
  /** Starts an operation: its number, which stays current until another starts or it is cancelled. */
  begin(): number;
  current(op: number): boolean;
  end(op: number): void;
}

export default function SqlManager() {
  const { t } = useTranslation();
  const toast = useToast();
  const dark = usePageIsDark();
  // Stable across renders: the screen's loaders are made once.
  const toastRef = useRef(toast);
  toastRef.current = toast;
  const notify = useCallback((text: string, kind: 'success' | 'error' | 'info') => toastRef.current.show(text, kind), []);

  const [connections, setConnections] = useState<SavedConnection[]>([]);
  const [history, setHistory] = useState<HistoryEntry[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [databases, setDatabases] = useState<SqlObjectInfo[]>([]);
  const [objects, setObjects] = useState<SqlObjectInfo[]>([]);
  const [treeFilter, setTreeFilter] = useState('');
  const [editorText, setEditorText] = useState(defaultQuery(null));
  const [editorCollapsed, setEditorCollapsed] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [dialog, setDialog] = useState<{ record: SavedConnection | null } | null>(null);
  const [result, setResult] = useState<SqlQueryResult | null>(null);
  const [columnInfo, setColumnInfo] = useState<SqlColumnInfo[]>([]);
  const [openTable, setOpenTable] = useState<string | null>(null);
  const [page, setPage] = useState(0);
  const [pageSize, setPageSize] = useState(500);
  const [gridReset, setGridReset] = useState(0);
  const [filterFocus, setFilterFocus] = useState(0);

  const selected = connections.find((c) => c.id === selectedId) ?? null;
  const live = useRef({ connections, history, selected, openTable, page, pageSize });
  live.current = { connections, history, selected, openTable, page, pageSize };

  // ---- busy and cancel -------------------------------------------------------------------
  const opCounter = useRef(0);
  const currentOp = useRef(0);
  const busyApi = useMemo<Busy>(
    () => ({
      begin() {
        opCounter.current += 1;
        currentOp.current = opCounter.current;
        setBusy(true);
        return opCounter.current;
      },
      current: (op) => currentOp.current === op,
      end(op) {
        if (currentOp.current === op) setBusy(false);
      },
    }),
    [],
  );
  const cancel = () => {
    currentOp.current = 0;
    setBusy(false);
    notify(t('sqlManager.notices.cancelled', '已取消等待，后台操作完成后会被忽略'), 'info');
  };

  // ---- stored lists ----------------------------------------------------------------------
  const saveConnections = useCallback(
    (list: SavedConnection[]) => {
      setConnections(list);
      invoke('set_setting', { key: CONNECTIONS_KEY, value: JSON.stringify(list) }).catch((e) => notify(errorText(e), 'error'));
    },
    [notify],
  );
  const saveHistory = useCallback((list: HistoryEntry[]) => {
    setHistory(list);
    invoke('set_setting', { key: HISTORY_KEY, value: JSON.stringify(list) }).catch((e) => warn('[SqlManager] history not saved', e));
  }, []);

  const clearResults = useCallback((c: SavedConnection | null) => {
    setResult(null);
    setColumnInfo([]);
    setOpenTable(null);
    setPage(0);
    setGridReset((n) => n + 1);
    setEditorText(defaultQuery(c));
  }, []);

  // ---- the catalogue ---------------------------------------------------------------------
  const loadCatalog = useCallback(
    async (c: SavedConnection | null) => {
      if (!c) return;
      try {
        if (c.kind === 'sqlite') {
          const list = await invoke<SqlObjectInfo[]>('sql_list_tables', { config: configOf(c) });
          setDatabases([]);
          setObjects(list);
          return;
        }
        const withoutDb = configOf({ ...c, database: undefined });
        if (!c.database) {
          const list = await invoke<SqlObjectInfo[]>('sql_list_tables', { config: withoutDb });
          setDatabases(list);
          setObjects([]);
          return;
        }
        const [dbs, objs] = await Promise.allSettled([
          invoke<SqlObjectInfo[]>('sql_list_tables', { config: withoutDb }),
          invoke<SqlObjectInfo[]>('sql_list_tables', { config: configOf(c) }),
        ]);
        if (objs.status === 'rejected') throw objs.reason;
        let dbList: SqlObjectInfo[] = [];
        if (dbs.status === 'fulfilled') dbList = dbs.value;
        else warn('[SqlManager] Failed to load database catalog, using selected database fallback:', dbs.reason);
        if (!dbList.some((d) => d.name === c.database)) dbList = [{ name: c.database, objectType: 'database' }, ...dbList];
        setDatabases(dbList);
        setObjects(objs.value);
      } catch (e) {
        setDatabases([]);
        setObjects([]);
        notify(errorText(e), 'error');
      }
    },
    [notify],
  );

  // ---- opening ---------------------------------------------------------------------------
  useEffect(() => {
    let stop = false;
    (async () => {
      const [stored, storedHistory] = await Promise.all([
        invoke<string | null>('get_setting', { key: CONNECTIONS_KEY }).catch(() => null),
        invoke<string | null>('get_setting', { key: HISTORY_KEY }).catch(() => null),
      ]);
      if (stop) return;
      const list = parseList<SavedConnection>(stored);
      setConnections(list);
      setHistory(parseList<HistoryEntry>(storedHistory).slice(0, HISTORY_LIMIT));
      if (list[0]) {
        setSelectedId(list[0].id);
        setExpanded(new Set([list[0].id]));
        setEditorText(defaultQuery(list[0]));
        void loadCatalog(list[0]);
      }
    })();
    return () => {
      stop = true;
    };
    // Once, when the screen opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const select = (c: SavedConnection) => {
    setSelectedId(c.id);
    setExpanded((s) => new Set(s).add(c.id));
    setTreeFilter('');
    setDatabases([]);
    setObjects([]);
    clearResults(c);
    void loadCatalog(c);
  };

  const switchDatabase = (c: SavedConnection, database: string) => {
    const updated = { ...c, database };
    const list = live.current.connections.map((x) => (x.id === c.id ? updated : x));
    saveConnections(list);
    setExpanded((s) => new Set(s).add(c.id).add(`db:${database}`));
    setCollapsed((s) => {
      const next = new Set(s);
      next.delete(`db:${database}`);
      next.delete(`group:${database}:tables`);
      return next;
    });
    clearResults(updated);
    void loadCatalog(updated);
  };

  const removeConnection = (c: SavedConnection) => {
    const list = live.current.connections.filter((x) => x.id !== c.id);
    saveConnections(list);
    let next = live.current.selected;
    if (c.id === selectedId) {
      next = list[0] ?? null;
      setSelectedId(next?.id ?? null);
      setDatabases([]);
      setObjects([]);
      if (next) {
        setExpanded((s) => new Set(s).add(next!.id));
        void loadCatalog(next);
      }
    }
    clearResults(next);
    notify(t('sqlManager.notices.deleted', '连接已删除'), 'success');
  };

  // ---- pages of a table ------------------------------------------------------------------
  const openPage = useCallback(
    async (req: PageRequest) => {
      const c = live.current.selected;
      if (!c) return;
      const manage = req.manageBusy !== false;
      if (busyRef.current && !req.force && manage) return;
      const op = manage ? busyApi.begin() : (req.op ?? currentOp.current);
      const size = req.pageSize ?? live.current.pageSize;
      const another = req.table !== live.current.openTable;
      const pageNo = Math.max(0, req.page ?? (req.resetPage || another ? 0 : live.current.page));
      setOpenTable(req.table);
      setPage(pageNo);
      setPageSize(size);
      if (req.resetPage || another) setGridReset((n) => n + 1);
      try {
        const [cols, read] = await Promise.all([
          invoke<SqlColumnInfo[]>('sql_describe_table', { config: configOf(c), table: req.table }),
          invoke<SqlQueryResult>('sql_read_table', { config: configOf(c), table: req.table, limit: size, offset: pageNo * size }),
        ]);
        if (manage && !busyApi.current(op)) return;
        setColumnInfo(cols);
        setResult(read.columns.length === 0 ? { ...read, columns: cols.map((x) => x.name) } : read);
        setEditorText(`SELECT * FROM ${quoteName(req.table, c.kind)} LIMIT ${size} OFFSET ${pageNo * size};`);
      } catch (e) {
        if (manage && !busyApi.current(op)) return;
        notify(errorText(e), 'error');
      } finally {
        if (manage) busyApi.end(op);
      }
    },
    [busyApi, notify],
  );
  const busyRef = useRef(busy);
  busyRef.current = busy;

  const refresh = async () => {
    const c = live.current.selected;
    if (!c || busyRef.current) return;
    const op = busyApi.begin();
    try {
      await loadCatalog(c);
      if (live.current.openTable) await openPage({ table: live.current.openTable, force: true, manageBusy: false, op });
      if (busyApi.current(op)) notify(t('sqlManager.notices.refreshed', '已刷新'), 'success');
    } catch (e) {
      if (busyApi.current(op)) notify(errorText(e), 'error');
    } finally {
      busyApi.end(op);
    }
  };

  // ---- running the editor's statement ----------------------------------------------------
  const run = async () => {
    const c = live.current.selected;
    if (!c) {
      notify(t('sqlManager.notices.selectConnection', '请先选择数据库连接'), 'error');
      return;
    }
    if (busyRef.current) return;
    const sqlText = editorTextRef.current;
    const op = busyApi.begin();
    const base = { id: uuid(), connectionId: c.id, connectionName: c.name, sql: sqlText.trim(), createdAt: new Date().toISOString() };
    const withDb = c.database ? { database: c.database } : {};
    try {
      const r = await invoke<SqlQueryResult>('sql_execute_query', { config: configOf(c), sql: sqlText });
      if (!busyApi.current(op)) return;
      saveHistory(recordHistory(live.current.history, { ...base, ...withDb, success: true, elapsedMs: r.elapsedMs }));
      setResult(r);
      setColumnInfo([]);
      setOpenTable(null);
      setPage(0);
      setGridReset((n) => n + 1);
      if (r.affectedRows > 0) {
        notify(t('sqlManager.notices.affected', { count: r.affectedRows, defaultValue: '已影响 {{count}} 行' }), 'success');
        void loadCatalog(c);
      }
      if (r.elapsedMs >= 3000) notify(t('sqlManager.notices.slow', { ms: r.elapsedMs, defaultValue: '查询耗时 {{ms}}ms，建议加 LIMIT、索引或缩小筛选条件' }), 'info');
    } catch (e) {
      if (!busyApi.current(op)) return;
      const text = typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
      saveHistory(recordHistory(live.current.history, { ...base, ...withDb, success: false, error: text }));
      notify(errorText(e), 'error');
    } finally {
      busyApi.end(op);
    }
  };
  const editorTextRef = useRef(editorText);
  editorTextRef.current = editorText;

  useWindowEvent('calvex:sql-manager-action', (detail) => {
    const action = detail?.action;
    if (action === 'history') setHistoryOpen(true);
    else if (action === 'new-connection') setDialog({ record: null });
    else if (action === 'filter') setFilterFocus((n) => n + 1);
  });

  const afterSave = (record: SavedConnection, tested: boolean) => {
    const list = live.current.connections.some((c) => c.id === record.id)
      ? live.current.connections.map((c) => (c.id === record.id ? record : c))
      : [...live.current.connections, record];
    saveConnections(list);
    setSelectedId(record.id);
    setExpanded((s) => new Set(s).add(record.id));
    setDialog(null);
    clearResults(record);
    void loadCatalog(record);
    notify(tested ? t('sqlManager.notices.testedAndSaved', '测试通过，连接已保存') : t('sqlManager.notices.saved', '连接已保存'), 'success');
  };

  // ---- the tree --------------------------------------------------------------------------
  const toggle = (set: 'expanded' | 'collapsed', key: string) => {
    const update = (s: Set<string>) => {
      const next = new Set(s);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    };
    if (set === 'expanded') setExpanded(update);
    else setCollapsed(update);
  };

  const objectRow = (o: SqlObjectInfo, shown: string, sqlite: boolean) => (
    <button
      key={o.name}
      type="button"
      className={`sql-tree-object${openTable === o.name ? ' active' : ''}`}
      data-testid={`sql-object-${o.name}`}
      onClick={() => void openPage({ table: o.name, resetPage: true })}
      title={o.name}
    >
      <span className="sql-tree-label">{shown}</span>
      {sqlite && (
        <span className="sql-tree-type">
          {o.objectType === 'database' ? t('sqlManager.database', '数据库') : isView(o) ? t('sqlManager.views', '视图') : t('sqlManager.tables', '表')}
        </span>
      )}
    </button>
  );

  const groupNodes = (key: string, groups: ObjectGroups, shownOf: (o: SqlObjectInfo) => string, sqlite: boolean) =>
    (['tables', 'views'] as const).map((g) => {
      const items = groups[g];
      const id = `group:${key}:${g}`;
      const open = !collapsed.has(id);
      return (
        <div key={id} className="sql-tree-group">
          <button type="button" className="sql-tree-group-header" onClick={() => toggle('collapsed', id)}>
            {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
            <span>{g === 'tables' ? t('sqlManager.tables', '表') : t('sqlManager.views', '视图')}</span>
            <span className="sql-tree-count">{items.length}</span>
          </button>
          {open && items.map((o) => objectRow(o, shownOf(o), sqlite))}
        </div>
      );
    });

  const catalogOf = (c: SavedConnection) => {
    const dbs = filterNames(databases, treeFilter);
    const objs = filterNames(objects, treeFilter);
    if (c.kind === 'sqlite') return groupNodes('sqlite', groupObjects(objs), (o) => o.name, true);
    return dbs.map((d) => {
      const current = d.name === c.database;
      const dbKey = `db:${d.name}`;
      const open = current && !collapsed.has(dbKey);
      return (
        <div key={d.name} className="sql-tree-db">
          <button
            type="button"
            className={`sql-tree-db-header${current ? ' current' : ''}`}
            data-testid={`sql-db-${d.name}`}
            onClick={() => (current ? toggle('collapsed', dbKey) : switchDatabase(c, d.name))}
          >
            {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
            <Database size={12} />
            <span className="sql-tree-label">{d.name}</span>
          </button>
          {open &&
            (c.kind === 'mysql'
              ? groupNodes(d.name, groupObjects(objs), (o) => o.name, false)
              : schemaTree(objs).map((s) => {
                  const sKey = `schema:${d.name}:${s.schema}`;
                  const sOpen = !collapsed.has(sKey);
                  return (
                    <div key={sKey} className="sql-tree-schema">
                      <button type="button" className="sql-tree-group-header" onClick={() => toggle('collapsed', sKey)}>
                        {sOpen ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
                        <span>{s.schema}</span>
                        <span className="sql-tree-mark">{t('sqlManager.schema', '模式')}</span>
                      </button>
                      {sOpen && groupNodes(`${d.name}:${s.schema}`, s.groups, (o) => schemaOf(o.name).shown, false)}
                    </div>
                  );
                }))}
        </div>
      );
    });
  };

  const shownConnections = connections.filter((c) => {
    const f = treeFilter.trim().toLowerCase();
    if (!f || c.id !== selectedId) return true;
    const noFile = t('sqlManager.noFile', '未选择文件');
    return (
      c.name.toLowerCase().includes(f) ||
      addressText(c, noFile).toLowerCase().includes(f) ||
      filterNames(databases, f).length > 0 ||
      filterNames(objects, f).length > 0
    );
  });

  const noFile = t('sqlManager.noFile', '未选择文件');
  return (
    <div className="sql-manager" data-testid="sql-manager">
      <aside className="sql-sidebar">
        <div className="sql-sidebar-head">
          <span className="sql-sidebar-title">{t('sqlManager.title', 'SQL 管理')}</span>
          <button type="button" className="icon-btn" title={t('sqlManager.refresh', '刷新')} onClick={() => void refresh()} data-testid="sql-refresh">
            <RefreshCw size={14} />
          </button>
          <button type="button" className="sql-btn" onClick={() => setDialog({ record: null })} data-testid="sql-new">
            <Plus size={14} /> {t('sqlManager.new', '新建')}
          </button>
        </div>
        <input
          className="sql-input sql-tree-filter"
          placeholder={t('sqlManager.filterTree', '过滤连接、数据库或表')}
          value={treeFilter}
          onChange={(e) => setTreeFilter(e.target.value)}
        />
        <div className="sql-tree">
          {connections.length === 0 && (
            <div className="sql-empty">
              <div>{t('sqlManager.emptyTitle', '还没有连接')}</div>
              <div className="sql-muted">{t('sqlManager.emptyDetail', '创建 MySQL、PostgreSQL 或 SQLite 连接')}</div>
              <button type="button" className="sql-btn primary" onClick={() => setDialog({ record: null })}>
                {t('sqlManager.newConnection', '新建连接')}
              </button>
            </div>
          )}
          {shownConnections.map((c) => {
            const isSelected = c.id === selectedId;
            const open = isSelected && expanded.has(c.id);
            return (
              <div key={c.id} className="sql-tree-connection">
                <div className={`sql-tree-connection-row${isSelected ? ' selected' : ''}`} data-testid={`sql-connection-${c.name}`}>
                  <button type="button" className="sql-tree-expand" onClick={() => (isSelected ? toggle('expanded', c.id) : select(c))}>
                    {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
                  </button>
                  <button type="button" className="sql-tree-connection-name" onClick={() => select(c)} title={addressText(c, noFile)}>
                    <span className="sql-tree-label">{c.name}</span>
                    <span className="sql-tree-engine">{ENGINE_LABELS[c.kind]}</span>
                  </button>
                  <button type="button" className="icon-btn sql-hover" title={t('sqlManager.editConnection', '编辑连接')} onClick={() => setDialog({ record: c })}>
                    <Edit3 size={13} />
                  </button>
                  <button type="button" className="icon-btn sql-hover" title={t('sqlManager.deleteConnection', '删除连接')} onClick={() => removeConnection(c)}>
                    <Trash2 size={13} />
                  </button>
                </div>
                {open && <div className="sql-tree-children">{catalogOf(c)}</div>}
              </div>
            );
          })}
        </div>
      </aside>

      <section className="sql-main">
        <header className="sql-main-head">
          <div className="sql-main-title">
            {selected ? (
              <>
                <div className="sql-main-name" data-testid="sql-header">
                  {selected.name}
                  {selected.database ? ` / ${selected.database}` : ''}
                  {openTable ? ` / ${openTable}` : ''}
                </div>
                <div className="sql-muted">{addressText(selected, noFile)}</div>
              </>
            ) : (
              <>
                <div className="sql-main-name">{t('sqlManager.noSelection', '未选择连接')}</div>
                <div className="sql-muted">{t('sqlManager.noSelectionDetail', '从左侧选择或创建数据库连接')}</div>
              </>
            )}
          </div>
          <button type="button" className="sql-btn" onClick={() => setEditorCollapsed((v) => !v)}>
            {editorCollapsed ? t('sqlManager.expandEditor', '展开编辑器') : t('sqlManager.collapseEditor', '收起编辑器')}
          </button>
          <button type="button" className="sql-btn" title={t('sqlManager.historyTitle', '查询历史')} onClick={() => setHistoryOpen((v) => !v)} data-testid="sql-history-toggle">
            <History size={14} /> {t('sqlManager.history', '历史')}
          </button>
          <button type="button" className="sql-btn primary" disabled={!selected || busy} onClick={() => void run()} data-testid="sql-run">
            <Play size={14} /> {busy ? t('sqlManager.running', '执行中') : t('sqlManager.run', '执行')}
          </button>
          {busy && (
            <button type="button" className="sql-btn danger" onClick={cancel} data-testid="sql-cancel">
              <Square size={12} /> {t('sqlManager.cancel', '取消')}
            </button>
          )}
        </header>

        <div className={`sql-editor-section${editorCollapsed ? ' collapsed' : ''}`}>
          <div className="sql-editor-head">
            <span>{t('sqlManager.editorTitle', 'SQL 编辑器')}</span>
            <span className="sql-muted">{selected ? ENGINE_LABELS[selected.kind] : t('sqlManager.noConnection', 'No connection')}</span>
          </div>
          {!editorCollapsed && <SqlEditor value={editorText} kind={selected?.kind ?? null} dark={dark} onChange={setEditorText} onRun={() => void run()} />}
        </div>

        {historyOpen && (
          <div className="sql-history" data-testid="sql-history">
            <div className="sql-history-head">
              <span>
                {t('sqlManager.historyTitle', '查询历史')} {t('sqlManager.historyCount', { count: history.length, defaultValue: '{{count}} 条' })}
              </span>
              <button
                type="button"
                className="sql-btn"
                disabled={history.length === 0}
                onClick={() => {
                  saveHistory([]);
                  notify(t('sqlManager.notices.historyCleared', '查询历史已清空'), 'success');
                }}
              >
                {t('sqlManager.clear', '清空')}
              </button>
              <button type="button" className="icon-btn" title={t('sqlManager.close', '关闭')} onClick={() => setHistoryOpen(false)}>
                <X size={14} />
              </button>
            </div>
            <div className="sql-history-list">
              {history.length === 0 && <div className="sql-muted">{t('sqlManager.historyEmpty', '执行 SQL 后会自动记录历史')}</div>}
              {history.map((h) => (
                <button
                  key={h.id}
                  type="button"
                  className="sql-history-entry"
                  title={t('sqlManager.historyRestore', '点击恢复到编辑器')}
                  onClick={() => {
                    setEditorText(h.sql);
                    setHistoryOpen(false);
                    const c = live.current.connections.find((x) => x.id === h.connectionId);
                    if (c && c.id !== selectedId) {
                      setSelectedId(c.id);
                      setExpanded((s) => new Set(s).add(c.id));
                      void loadCatalog(c);
                    }
                  }}
                >
                  <span className={`sql-dot ${h.success ? 'ok' : 'bad'}`} />
                  <span className="sql-history-where">
                    {h.connectionName}
                    {h.database ? ` / ${h.database}` : ''}
                  </span>
                  <span className="sql-muted">{new Date(h.createdAt).toLocaleString()}</span>
                  {h.elapsedMs !== undefined && <span className="sql-muted">{h.elapsedMs}ms</span>}
                  <code className="sql-history-sql">{h.sql}</code>
                  {h.error && <span className="sql-history-error">{shownNativeText(h.error)}</span>}
                </button>
              ))}
            </div>
          </div>
        )}

        <ResultGrid
          key={gridReset}
          connection={selected}
          result={result}
          setResult={setResult}
          columnInfo={columnInfo}
          openTable={openTable}
          page={page}
          pageSize={pageSize}
          busy={busy}
          busyApi={busyApi}
          openPage={openPage}
          setEditorText={setEditorText}
          notify={notify}
          filterFocus={filterFocus}
        />
      </section>

      {dialog && (
        <ConnectionDialog record={dialog.record} busy={busy} onClose={() => setDialog(null)} onSaved={afterSave} notify={notify} busyApi={busyApi} />
      )}
    </div>
  );
}
