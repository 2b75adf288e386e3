// The results area: the toolbar with the pager, the grid of cells (sort, filter, hidden
// columns, the column menu, drag to scroll, keyboard), the cell editor, and the structure,
// row and insert panels. Edits send only what the user changed, addressed by the row's key.
import { ArrowDown, ArrowUp, Copy, Eye, MoreVertical, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../../lib/bridge';
import {
  PAGE_SIZES,
  ROWID_COLUMN,
  changedValues,
  configOf,
  convertTyped,
  displayText,
  filterRows,
  isCut,
  nextSort,
  quoteName,
  rangeText,
  rowIdentity,
  rowObject,
  savedCell,
  sortRows,
  type SavedConnection,
  type SortState,
  type SqlColumnInfo,
  type SqlQueryResult,
} from './model';
import { errorText, type Busy } from './SqlManager';

export interface PageRequest {
  table: string;
  force?: boolean;
  manageBusy?: boolean;
  op?: number;
  page?: number;
  pageSize?: number;
  resetPage?: boolean;
}

interface Props {
  connection: SavedConnection | null;
  result: SqlQueryResult | null;
  setResult(r: SqlQueryResult | null): void;
  columnInfo: SqlColumnInfo[];
  openTable: string | null;
  page: number;
  pageSize: number;
  busy: boolean;
  busyApi: Busy;
  openPage(req: PageRequest): Promise<void>;
  setEditorText(text: string): void;
  notify(text: string, kind: 'success' | 'error' | 'info'): void;
  filterFocus: number;
}

type Panel = 'schema' | 'row' | 'insert' | null;

function isInteractive(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el?.closest?.('button, input, textarea, select, a, [contenteditable="true"]');
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function ResultGrid(props: Props) {
  const { connection, result, columnInfo, openTable, page, pageSize, busy, busyApi, notify } = props;
  const { t } = useTranslation();
  const [filter, setFilter] = useState('');
  const [sort, setSort] = useState<SortState | null>(null);
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [selectedRow, setSelectedRow] = useState<number | null>(null);
  const [panel, setPanel] = useState<Panel>(null);
  const [rowDraft, setRowDraft] = useState<Record<string, string>>({});
  const [insertDraft, setInsertDraft] = useState<Record<string, string>>({});
  const [editing, setEditing] = useState<{ row: number; column: string; text: string } | null>(null);
  const [savingCell, setSavingCell] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ column: string; x: number; y: number } | null>(null);
  const filterInput = useRef<HTMLInputElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; left: number; active: boolean; moved: boolean; pointer: number } | null>(null);
  const kind = connection?.kind ?? 'sqlite';

  // Another page: nothing stays selected or open.
  useEffect(() => {
    setSelectedRow(null);
    setEditing(null);
    setPanel(null);
  }, [page, pageSize]);

  useEffect(() => {
    if (props.filterFocus > 0) {
      filterInput.current?.focus();
      filterInput.current?.select();
    }
  }, [props.filterFocus]);

  // Hidden columns and the sort that no longer exist are dropped.
  const columnsKey = result?.columns.join('\n') ?? '';
  useEffect(() => {
    const names = new Set(result?.columns ?? []);
    setHidden((h) => new Set([...h].filter((c) => names.has(c))));
    setSort((s) => (s && names.has(s.column) ? s : null));
  }, [columnsKey, result?.columns]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    window.addEventListener('mousedown', close);
    window.addEventListener('resize', close);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', close);
      window.removeEventListener('resize', close);
      window.removeEventListener('keydown', onKey);
    };
  }, [menu]);

  const allColumns = result?.columns ?? [];
  const visibleAll = allColumns.filter((c) => c !== ROWID_COLUMN);
  let shown = visibleAll.filter((c) => !hidden.has(c));
  if (shown.length === 0) shown = visibleAll;
  const info = (name: string) => columnInfo.find((c) => c.name === name);
  const isKey = (name: string) => !!info(name)?.primaryKey;

  const order = useMemo(() => (result ? sortRows(result, filterRows(result, filter), sort) : []), [result, filter, sort]);
  const editableCells = useMemo(() => {
    if (!result) return [] as { row: number; column: string }[];
    const cols = shown.filter((c) => !isKey(c));
    return result.rows.flatMap((_, row) => cols.map((column) => ({ row, column })));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [result, shown.join('\n'), columnInfo]);

  const selectRow = (row: number) => {
    setSelectedRow(row);
    if (!result) return;
    const draft: Record<string, string> = {};
    result.columns.forEach((c, i) => {
      if (c !== ROWID_COLUMN) draft[c] = displayText(result.rows[row][i]);
    });
    setRowDraft(draft);
  };

  const reopen = (op: number) => props.openPage({ table: openTable!, force: true, manageBusy: false, op });

  // ---- edits -------------------------------------------------------------------------------
  const identityOr = (refusal: string) => {
    if (!result || selectedRow === null) return null;
    const id = rowIdentity(kind, result, selectedRow, columnInfo);
    if (!id.ok) {
      notify(refusal, 'error');
      return null;
    }
    return id;
  };

  const identityArgs = (id: { rowid?: number; keyValues: Record<string, string | null> | null }) =>
    kind === 'sqlite' ? { rowid: id.rowid ?? null, keyValues: null } : { keyValues: id.keyValues };

  const saveCell = async (move: 0 | 1 | -1) => {
    if (!editing || !result || !connection || !openTable) return;
    if (savingCell) return;
    const colIndex = result.columns.indexOf(editing.column);
    const cell = result.rows[editing.row][colIndex];
    const goOn = () => {
      if (move === 0) {
        setEditing(null);
        return;
      }
      const at = editableCells.findIndex((c) => c.row === editing.row && c.column === editing.column);
      const next = editableCells[at + move];
      if (!next) {
        setEditing(null);
        return;
      }
      selectRow(next.row);
      setEditing({ ...next, text: displayText(result.rows[next.row][result.columns.indexOf(next.column)]) });
    };
    if (editing.text === displayText(cell)) {
      goOn();
      return;
    }
    const id = rowIdentity(kind, result, editing.row, columnInfo);
    if (!id.ok) {
      notify(t('sqlManager.grid.noKeyUpdate', '该表没有可识别主键，请使用 SQL 编辑器执行更新'), 'error');
      setEditing(null);
      return;
    }
    const value = convertTyped(editing.text, info(editing.column)?.dataType);
    const key = `${editing.row}:${editing.column}`;
    setSavingCell(key);
    try {
      const count = await invoke<number>('sql_update_row', {
        config: configOf(connection),
        table: openTable,
        ...identityArgs(id),
        values: { [editing.column]: value },
      });
      if (count === 0) {
        notify(t('sqlManager.grid.updateMissed', '未找到要更新的行，可能已被修改或删除'), 'error');
        return;
      }
      const rows = result.rows.map((r, i) => (i === editing.row ? r.map((c, j) => (j === colIndex ? savedCell(c, value) : c)) : r));
      props.setResult({ ...result, rows });
      setRowDraft((d) => ({ ...d, [editing.column]: value === null ? 'NULL' : String(value) }));
      if (move === 0) notify(t('sqlManager.grid.cellUpdated', '单元格已更新'), 'success');
      goOn();
    } catch (e) {
      notify(errorText(e), 'error');
    } finally {
      setSavingCell(null);
    }
  };

  const startEdit = (row: number, column: string) => {
    if (!openTable || !result) return;
    if (isKey(column)) {
      notify(t('sqlManager.grid.keyNotEditable', '主键列暂不支持直接编辑'), 'info');
      return;
    }
    const cell = result.rows[row][result.columns.indexOf(column)];
    if (isCut(cell)) {
      notify(t('sqlManager.grid.cut', '该值过长已截断，请使用 SQL 编辑器修改'), 'info');
      return;
    }
    selectRow(row);
    setEditing({ row, column, text: displayText(cell) });
  };

  const rowAction = async (work: () => Promise<number>, done: string, missed: string, after?: () => void) => {
    if (!openTable) return;
    const op = busyApi.begin();
    try {
      const count = await work();
      if (!busyApi.current(op)) return;
      if (count === 0) {
        notify(missed, 'error');
        return;
      }
      await reopen(op);
      after?.();
      notify(done, 'success');
    } catch (e) {
      if (busyApi.current(op)) notify(errorText(e), 'error');
    } finally {
      busyApi.end(op);
    }
  };

  const saveRow = () => {
    if (!result || selectedRow === null || !connection) return;
    const id = identityOr(t('sqlManager.grid.noKeyUpdate', '该表没有可识别主键，请使用 SQL 编辑器执行更新'));
    if (!id) return;
    const values = changedValues(result, selectedRow, rowDraft, columnInfo);
    if (Object.keys(values).length === 0) {
      notify(t('sqlManager.grid.noChanges', '没有需要保存的修改'), 'info');
      return;
    }
    void rowAction(
      () => invoke<number>('sql_update_row', { config: configOf(connection), table: openTable, ...identityArgs(id), values }),
      t('sqlManager.grid.rowUpdated', '行已更新'),
      t('sqlManager.grid.updateMissed', '未找到要更新的行，可能已被修改或删除'),
      () => setPanel(null),
    );
  };

  const deleteRow = () => {
    if (!connection) return;
    const id = identityOr(t('sqlManager.grid.noKeyDelete', '该表没有可识别主键，请使用 SQL 编辑器执行删除'));
    if (!id) return;
    void rowAction(
      () => invoke<number>('sql_delete_row', { config: configOf(connection), table: openTable, ...identityArgs(id) }),
      t('sqlManager.grid.rowDeleted', '行已删除'),
      t('sqlManager.grid.deleteMissed', '未找到要删除的行，可能已被修改或删除'),
      () => setPanel(null),
    );
  };

  const insertRow = () => {
    if (!connection) return;
    const values: Record<string, unknown> = {};
    for (const c of columnInfo) {
      const text = insertDraft[c.name] ?? '';
      if (text !== '') values[c.name] = convertTyped(text, c.dataType);
    }
    void rowAction(
      () => invoke<number>('sql_insert_row', { config: configOf(connection), table: openTable, values }),
      t('sqlManager.grid.rowInserted', '新行已插入'),
      t('sqlManager.grid.updateMissed', '未找到要更新的行，可能已被修改或删除'),
      () => {
        setInsertDraft({});
        setPanel(null);
      },
    );
  };

  const copyRow = async () => {
    if (!result || selectedRow === null) return;
    await copyWith(JSON.stringify(rowObject(result, selectedRow), null, 2), t('sqlManager.grid.rowCopied', '已复制选中行 JSON'));
  };

  // ---- column menu ---------------------------------------------------------------------------
  const writeTemplate = (clause: string) => {
    props.setEditorText(`SELECT * FROM ${quoteName(openTable!, kind)} ${clause} LIMIT ${pageSize};`);
    setMenu(null);
  };
  const copyWith = async (text: string, done: string) => {
    const ok = await copyText(text);
    notify(ok ? done : t('sqlManager.grid.copyFailed', '复制失败'), ok ? 'success' : 'error');
  };
  const hideColumn = (column: string) => {
    const left = shown.filter((c) => c !== column);
    if (left.length === 0) notify(t('sqlManager.grid.keepOne', '至少保留一列显示'), 'info');
    else {
      setHidden((h) => new Set(h).add(column));
      if (sort?.column === column) setSort(null);
    }
    setMenu(null);
  };

  // ---- keyboard and drag ---------------------------------------------------------------------
  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (!result || editing || isInteractive(e.target)) return;
    const mod = e.ctrlKey || e.metaKey;
    if (mod && e.key.toLowerCase() === 'f') {
      e.preventDefault();
      filterInput.current?.focus();
      filterInput.current?.select();
    } else if (mod && e.key.toLowerCase() === 'c' && selectedRow !== null && !window.getSelection()?.toString()) {
      e.preventDefault();
      void copyRow();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (order.length === 0) return;
      const at = selectedRow === null ? -1 : order.indexOf(selectedRow);
      let next: number;
      if (at < 0) next = e.key === 'ArrowDown' ? order[0] : order[order.length - 1];
      else next = order[Math.max(0, Math.min(order.length - 1, at + (e.key === 'ArrowDown' ? 1 : -1)))];
      selectRow(next);
      scroller.current?.querySelector(`[data-row="${next}"]`)?.scrollIntoView({ block: 'nearest' });
    } else if (e.key === 'Enter' && selectedRow !== null) {
      e.preventDefault();
      setPanel('row');
    }
  };

  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || busy || editing || isInteractive(e.target)) return;
    drag.current = { x: e.clientX, y: e.clientY, left: scroller.current?.scrollLeft ?? 0, active: false, moved: false, pointer: e.pointerId };
  };
  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || !scroller.current) return;
    const dx = e.clientX - d.x, dy = e.clientY - d.y;
    if (!d.active && Math.abs(dx) > 4 && Math.abs(dx) > Math.abs(dy)) {
      d.active = true;
      d.moved = true;
      scroller.current.setPointerCapture?.(d.pointer);
      scroller.current.classList.add('grabbing');
    }
    if (d.active) scroller.current.scrollLeft = d.left - dx;
  };
  const endDrag = () => {
    scroller.current?.classList.remove('grabbing');
    if (drag.current) setTimeout(() => (drag.current = null), 0);
  };

  // ---- rendering -----------------------------------------------------------------------------
  const matched = filter.trim() ? order.length : null;
  const hiddenCount = visibleAll.length - shown.length;
  const truncatedNotice =
    result && result.truncated && (!openTable || result.rows.length < pageSize)
      ? t('sqlManager.notices.truncated', { count: result.rows.length, defaultValue: '结果过大或超过 1000 行，仅显示前 {{count}} 行' })
      : null;

  const headerCell = (column: string) => (
    <th
      key={column}
      onClick={() => setSort((s) => nextSort(s, column))}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ column, x: e.clientX, y: e.clientY });
      }}
      data-testid={`sql-col-${column}`}
    >
      <span className="sql-col-name">{column}</span>
      {isKey(column) && <span className="sql-badge">PK</span>}
      {sort?.column === column && <span className="sql-badge">{sort.direction === 'asc' ? 'ASC' : 'DESC'}</span>}
      <button
        type="button"
        className="icon-btn sql-col-menu"
        title={t('sqlManager.grid.columnMenu', '列菜单')}
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          setMenu({ column, x: e.clientX, y: e.clientY });
        }}
      >
        <MoreVertical size={12} />
      </button>
    </th>
  );

  const body = () => {
    if (!result)
      return (
        <div className="sql-grid-empty">
          <div>{t('sqlManager.grid.emptyTitle', '选择一张表或执行 SQL')}</div>
          <div className="sql-muted">{t('sqlManager.grid.emptyDetail', '结果会在这里以满宽表格展示')}</div>
        </div>
      );
    if (result.columns.length === 0)
      return (
        <div className="sql-grid-empty" data-testid="sql-done">
          <div>{t('sqlManager.grid.doneTitle', '执行完成')}</div>
          <div className="sql-muted">
            {t('sqlManager.grid.doneDetail', { count: result.affectedRows, ms: result.elapsedMs, defaultValue: '影响 {{count}} 行 · {{ms}}ms' })}
          </div>
        </div>
      );
    return (
      <table className="sql-table" data-testid="sql-grid">
        <thead>
          <tr>
            <th className="sql-rownum">#</th>
            {shown.map(headerCell)}
          </tr>
        </thead>
        <tbody>
          {order.length === 0 && (
            <tr>
              <td colSpan={shown.length + 1} className="sql-muted">
                {filter.trim() ? t('sqlManager.grid.noMatch', '当前页没有匹配数据') : t('sqlManager.grid.noData', '没有数据')}
              </td>
            </tr>
          )}
          {order.map((row) => (
            <tr
              key={row}
              data-row={row}
              className={selectedRow === row ? 'selected' : ''}
              onClick={() => {
                if (drag.current?.moved) return;
                selectRow(row);
              }}
            >
              <td className="sql-rownum">{row + 1}</td>
              {shown.map((column) => {
                const cell = result.rows[row][result.columns.indexOf(column)];
                const text = displayText(cell);
                const key = `${row}:${column}`;
                if (editing && editing.row === row && editing.column === column)
                  return (
                    <td key={column} className="sql-cell editing">
                      <input
                        autoFocus
                        className="sql-cell-input"
                        data-testid="sql-cell-editor"
                        value={editing.text}
                        onChange={(e) => setEditing({ ...editing, text: e.target.value })}
                        onBlur={() => void saveCell(0)}
                        onKeyDown={(e) => {
                          if (e.key === 'Enter') {
                            e.preventDefault();
                            void saveCell(0);
                          } else if (e.key === 'Escape') {
                            e.preventDefault();
                            setEditing(null);
                          } else if (e.key === 'Tab') {
                            e.preventDefault();
                            void saveCell(e.shiftKey ? -1 : 1);
                          }
                        }}
                      />
                    </td>
                  );
                return (
                  <td
                    key={column}
                    className={`sql-cell${cell?.value === null ? ' null' : ''}`}
                    title={text}
                    data-testid={`sql-cell-${row}-${column}`}
                    onDoubleClick={() => startEdit(row, column)}
                  >
                    <span className="sql-cell-text">{savingCell === key ? t('sqlManager.grid.saving', '保存中...') : text}</span>
                    <button
                      type="button"
                      className="icon-btn sql-cell-copy"
                      title={t('sqlManager.grid.copy', '复制')}
                      onClick={async (e) => {
                        e.stopPropagation();
                        await copyWith(cell?.value ?? '', t('sqlManager.grid.copied', '已复制'));
                      }}
                    >
                      <Copy size={11} />
                    </button>
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
    );
  };

  const defaultHint = (c: SqlColumnInfo | undefined, fallback: string) =>
    c?.defaultValue != null ? t('sqlManager.grid.defaultHint', { value: c.defaultValue, defaultValue: '默认 {{value}}' }) : fallback;

  const panelView = () => {
    if (!panel || !openTable) return null;
    const title =
      panel === 'schema'
        ? t('sqlManager.grid.schemaPanel', { table: openTable, defaultValue: '表结构: {{table}}' })
        : panel === 'row'
          ? t('sqlManager.grid.rowPanel', { n: (selectedRow ?? 0) + 1, defaultValue: '行详情: #{{n}}' })
          : t('sqlManager.grid.insertPanel', { table: openTable, defaultValue: '新增行: {{table}}' });
    return (
      <div className="sql-panel" data-testid={`sql-panel-${panel}`}>
        <div className="sql-panel-head">
          <span>{title}</span>
          <button type="button" className="icon-btn" title={t('sqlManager.close', '关闭')} onClick={() => setPanel(null)}>
            <X size={14} />
          </button>
        </div>
        <div className="sql-panel-body">
          {panel === 'schema' &&
            columnInfo.map((c) => (
              <div key={c.name} className="sql-schema-row">
                <strong>{c.name}</strong>
                {c.primaryKey && <span className="sql-badge">PK</span>}
                {c.notNull && <span className="sql-badge">NN</span>}
                <span className="sql-muted">{c.dataType || 'ANY'}</span>
                {c.defaultValue != null && <span className="sql-muted">= {c.defaultValue}</span>}
              </div>
            ))}
          {panel === 'row' &&
            result &&
            selectedRow !== null &&
            result.columns
              .filter((c) => c !== ROWID_COLUMN)
              .map((name) => {
                const cell = result.rows[selectedRow]?.[result.columns.indexOf(name)];
                const cut = isCut(cell);
                return (
                  <label key={name} className="sql-field">
                    <span>
                      {name} {isKey(name) && <span className="sql-badge">PK</span>}
                    </span>
                    <input
                      className="sql-input"
                      data-testid={`sql-row-field-${name}`}
                      value={rowDraft[name] ?? ''}
                      readOnly={cut}
                      title={cut ? t('sqlManager.grid.cut', '该值过长已截断，请使用 SQL 编辑器修改') : undefined}
                      placeholder={defaultHint(info(name), '')}
                      onChange={(e) => setRowDraft((d) => ({ ...d, [name]: e.target.value }))}
                    />
                  </label>
                );
              })}
          {panel === 'insert' &&
            columnInfo.map((c) => (
              <label key={c.name} className="sql-field">
                <span>
                  {c.name} {c.primaryKey && <span className="sql-badge">PK</span>}
                </span>
                <input
                  className="sql-input"
                  data-testid={`sql-insert-field-${c.name}`}
                  value={insertDraft[c.name] ?? ''}
                  placeholder={defaultHint(c, t('sqlManager.grid.insertHint', '留空使用数据库默认值，输入 NULL 表示空值'))}
                  onChange={(e) => setInsertDraft((d) => ({ ...d, [c.name]: e.target.value }))}
                />
              </label>
            ))}
        </div>
        {panel === 'row' && (
          <div className="sql-panel-actions">
            <button type="button" className="sql-btn primary" disabled={busy} onClick={saveRow} data-testid="sql-row-save">
              {t('sqlManager.grid.save', '保存')}
            </button>
            <button type="button" className="sql-btn danger" disabled={busy} onClick={deleteRow} data-testid="sql-row-delete">
              {t('sqlManager.grid.delete', '删除')}
            </button>
          </div>
        )}
        {panel === 'insert' && (
          <div className="sql-panel-actions">
            <button type="button" className="sql-btn primary" disabled={busy} onClick={insertRow} data-testid="sql-insert-submit">
              {t('sqlManager.grid.insert', '新增')}
            </button>
          </div>
        )}
      </div>
    );
  };

  const hasTable = !!openTable;
  return (
    <div className="sql-results">
      <div className="sql-toolbar">
        <span className="sql-muted" data-testid="sql-row-count">
          {t('sqlManager.grid.rows', { count: result?.rows.length ?? 0, defaultValue: '{{count}} 行' })}
          {result && (result.hasMore || result.truncated) ? '+' : ''}
        </span>
        <div className="sql-filter">
          <input
            ref={filterInput}
            className="sql-input"
            placeholder={t('sqlManager.grid.filter', '筛选当前页')}
            value={filter}
            data-testid="sql-filter"
            onChange={(e) => setFilter(e.target.value)}
          />
          {filter && (
            <button type="button" className="icon-btn" title={t('sqlManager.grid.clearFilter', '清空筛选')} onClick={() => setFilter('')}>
              <X size={12} />
            </button>
          )}
        </div>
        {hiddenCount > 0 && (
          <button type="button" className="sql-btn" title={t('sqlManager.grid.showHidden', '显示全部隐藏列')} onClick={() => setHidden(new Set())}>
            <Eye size={12} /> {t('sqlManager.grid.hidden', { count: hiddenCount, defaultValue: '已隐藏 {{count}} 列' })}
          </button>
        )}
        {hasTable && (
          <div className="sql-pager">
            <button
              type="button"
              className="icon-btn"
              title={t('sqlManager.grid.prevPage', '上一页')}
              disabled={page === 0 || busy}
              data-testid="sql-prev"
              onClick={() => void props.openPage({ table: openTable!, page: page - 1, force: true })}
            >
              <ArrowUp size={12} />
            </button>
            <span data-testid="sql-range">{rangeText(page, pageSize, result?.rows.length ?? 0, matched, t('sqlManager.grid.matched', '匹配'))}</span>
            <button
              type="button"
              className="icon-btn"
              title={t('sqlManager.grid.nextPage', '下一页')}
              disabled={!result?.hasMore || busy}
              data-testid="sql-next"
              onClick={() => void props.openPage({ table: openTable!, page: page + 1, force: true })}
            >
              <ArrowDown size={12} />
            </button>
            <select
              title={t('sqlManager.grid.pageSize', '每页行数')}
              value={pageSize}
              data-testid="sql-page-size"
              onChange={(e) => void props.openPage({ table: openTable!, page: 0, pageSize: Number(e.target.value), force: true })}
            >
              {PAGE_SIZES.map((s) => (
                <option key={s} value={s}>
                  {t('sqlManager.grid.perPage', { size: s, defaultValue: '{{size}} / 页' })}
                </option>
              ))}
            </select>
          </div>
        )}
        <span className="sql-spacer" />
        <button type="button" className="sql-btn" disabled={!hasTable} onClick={() => void props.openPage({ table: openTable! })}>
          {t('sqlManager.refresh', '刷新')}
        </button>
        <button type="button" className="sql-btn" disabled={!hasTable} onClick={() => setPanel('schema')} data-testid="sql-structure">
          {t('sqlManager.grid.structure', '结构')}
        </button>
        <button type="button" className="sql-btn" disabled={!hasTable} onClick={() => setPanel('insert')} data-testid="sql-insert">
          {t('sqlManager.grid.insert', '新增')}
        </button>
        <button type="button" className="sql-btn" disabled={selectedRow === null} onClick={() => setPanel('row')} data-testid="sql-row-detail">
          {t('sqlManager.grid.rowDetail', '行详情')}
        </button>
        <button type="button" className="sql-btn" disabled={selectedRow === null} title={t('sqlManager.grid.copyRowTitle', '复制选中行 JSON')} onClick={() => void copyRow()}>
          {t('sqlManager.grid.copyRow', '复制行')}
        </button>
      </div>
      {truncatedNotice && (
        <div className="sql-truncated" data-testid="sql-truncated">
          {truncatedNotice}
        </div>
      )}
      <div
        className={`sql-grid-scroll${busy ? ' busy' : ''}`}
        ref={scroller}
        tabIndex={0}
        onKeyDown={onKeyDown}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
      >
        {body()}
        {busy && <div className="sql-overlay">{t('sqlManager.grid.busy', '正在执行数据库操作...')}</div>}
      </div>
      {panelView()}
      {menu && (
        <div
          className="sql-menu"
          style={{ left: Math.min(menu.x, window.innerWidth - 230), top: Math.min(menu.y, window.innerHeight - 220) }}
          onMouseDown={(e) => e.stopPropagation()}
        >
          <div className="sql-menu-title">{menu.column}</div>
          <button type="button" onClick={() => (setSort((s) => nextSort(s, menu.column)), setMenu(null))}>
            {t('sqlManager.grid.sort', '排序')} {sort?.column === menu.column ? sort.direction.toUpperCase() : 'ASC'}
          </button>
          <button type="button" onClick={() => hideColumn(menu.column)}>
            {t('sqlManager.grid.hide', '隐藏此列')}
          </button>
          <button type="button" onClick={() => (setHidden(new Set()), setMenu(null))}>
            {t('sqlManager.grid.showAll', '显示全部列')}
          </button>
          <button
            type="button"
            onClick={async () => {
              await copyWith(menu.column, t('sqlManager.grid.nameCopied', '列名已复制'));
              setMenu(null);
            }}
          >
            {t('sqlManager.grid.copyName', '复制列名')}
          </button>
          <button type="button" disabled={!hasTable} onClick={() => writeTemplate(`WHERE ${quoteName(menu.column, kind)} = ''`)}>
            {t('sqlManager.grid.where', '生成 WHERE')}
          </button>
          <button type="button" disabled={!hasTable} onClick={() => writeTemplate(`ORDER BY ${quoteName(menu.column, kind)} ASC`)}>
            {t('sqlManager.grid.orderBy', '生成 ORDER BY')}
          </button>
        </div>
      )}
    </div>
  );
}
