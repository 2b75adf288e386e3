// The split target picker: the current session, a local terminal, or saved hosts (one, or a
// batch of up to 16 laid out as a grid).
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../../components/Modal';
import { batchGridLabel, MAX_PANES } from '../workspace/paneTree';
import { isSshHost, type HostLike } from '../workspace/records';

export type SplitTarget = { kind: 'current' } | { kind: 'local' } | { kind: 'host'; host: HostLike } | { kind: 'batch'; hosts: HostLike[] };

interface Props {
  hosts: HostLike[];
  onPick(target: SplitTarget): void;
  onClose(): void;
}

function matches(host: HostLike, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [host.name, host.ip, host.username, ...(host.tags ?? [])].some((v) => typeof v === 'string' && v.toLowerCase().includes(q));
}

export function SplitPicker({ hosts, onPick, onClose }: Props) {
  const { t } = useTranslation();
  const [query, setQuery] = useState('');
  const [batch, setBatch] = useState(false);
  const [chosen, setChosen] = useState<string[]>([]);
  const found = useMemo(() => hosts.filter((h) => matches(h, query)), [hosts, query]);
  const groups: Array<[string, HostLike[]]> = batch
    ? (() => {
        const byTag = new Map<string, HostLike[]>();
        for (const h of found.filter(isSshHost)) {
          const tags = h.tags?.length ? h.tags : [t('terminal.header.ungrouped')];
          for (const tag of tags) byTag.set(tag, [...(byTag.get(tag) ?? []), h]);
        }
        return [...byTag.entries()];
      })()
    : [
        [t('terminal.split.ssh'), found.filter(isSshHost)],
        [t('terminal.split.serial'), found.filter((h) => h.protocol === 'SERIAL')],
        [t('terminal.split.vnc'), found.filter((h) => h.protocol === 'VNC')],
      ];
  const toggle = (id: string) => setChosen((list) => (list.includes(id) ? list.filter((x) => x !== id) : list.length >= MAX_PANES ? list : [...list, id]));
  return (
    <Modal title={t('terminal.split.title')} onClose={onClose} width={520} testId="split-picker">
      <div className="split-picker">
        {!batch && (
          <div className="split-picker-quick">
            <button type="button" className="btn" onClick={() => onPick({ kind: 'current' })}>
              {t('terminal.split.current')}
            </button>
            <button type="button" className="btn" onClick={() => onPick({ kind: 'local' })}>
              {t('terminal.split.local')}
            </button>
          </div>
        )}
        <div className="split-picker-search">
          <input className="field" value={query} placeholder={t('terminal.header.search')} onChange={(e) => setQuery(e.target.value)} autoFocus />
          <label className="checkbox-row">
            <input type="checkbox" checked={batch} onChange={(e) => setBatch(e.target.checked)} /> {t('terminal.split.batch')}
          </label>
          {batch && (
            <button type="button" className="link-btn" onClick={() => setChosen(found.filter(isSshHost).slice(0, MAX_PANES).map((h) => h.id!))}>
              {t('terminal.split.selectAll')}
            </button>
          )}
        </div>
        <div className="split-picker-list">
          {groups
            .filter(([, list]) => list.length > 0)
            .map(([name, list]) => (
              <div key={name}>
                <div className="split-picker-group">{name}</div>
                {list.map((h) =>
                  batch ? (
                    <label key={`${name}-${h.id}`} className="split-picker-host checkbox-row">
                      <input type="checkbox" checked={chosen.includes(h.id!)} onChange={() => toggle(h.id!)} />
                      <span>{h.name}</span>
                      <span className="small">{h.username ? `${h.username}@` : ''}{h.ip}</span>
                    </label>
                  ) : (
                    <button key={h.id} type="button" className="split-picker-host" onClick={() => onPick({ kind: 'host', host: h })}>
                      <span>{h.name}</span>
                      <span className="small">{h.protocol === 'SERIAL' ? h.serialConfig?.portName : `${h.username ? `${h.username}@` : ''}${h.ip}`}</span>
                    </button>
                  ),
                )}
              </div>
            ))}
        </div>
        {batch && (
          <div className="modal-footer">
            <button
              type="button"
              className="btn btn-primary"
              disabled={chosen.length === 0}
              onClick={() => onPick({ kind: 'batch', hosts: chosen.map((id) => hosts.find((h) => h.id === id)!).filter(Boolean) })}
            >
              {t('terminal.split.open', { count: chosen.length, grid: batchGridLabel(chosen.length) })}
            </button>
          </div>
        )}
      </div>
    </Modal>
  );
}
