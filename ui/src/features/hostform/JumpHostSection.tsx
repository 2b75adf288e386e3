// The host form's jump-host section (SSH hosts): switch the chain on, and pick, order and
// remove the stored SSH hosts it crosses, first hop first.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import type { Host } from '../../models/records';
import { jumpHostCandidates, visibleChain, type HostDraft } from './model';

interface Props {
  draft: HostDraft;
  update(patch: Partial<HostDraft>): void;
  hosts: Host[];
}

function swap(list: string[], a: number, b: number): string[] {
  const next = [...list];
  [next[a], next[b]] = [next[b], next[a]];
  return next;
}

export function JumpHostSection({ draft, update, hosts }: Props) {
  const { t } = useTranslation();
  const k = (key: string) => t(`hosts.edit.${key}`);
  const candidates = useMemo(() => jumpHostCandidates(draft, hosts), [draft, hosts]);
  const chain = useMemo(() => visibleChain(draft, hosts), [draft, hosts]);
  const byId = useMemo(() => new Map(hosts.map((h) => [h.id, h])), [hosts]);
  const enabled = !!draft.jumpHost?.enabled;
  const dropped = chain.length !== (draft.jumpHost?.hostIds ?? []).length;
  // Every change writes the chain as shown, so missing hosts leave the stored list then.
  const setChain = (ids: string[]) => update({ jumpHost: { enabled, hostIds: ids } });

  return (
    <section className="hf-section" data-testid="jump-host-section">
      <div className="hf-section-head">
        <h3>{k('jumpHost')}</h3>
        <label className="hf-check">
          <input
            type="checkbox"
            checked={enabled}
            onChange={(e) =>
              update({
                jumpHost: { hostIds: draft.jumpHost?.hostIds ?? [], enabled: e.target.checked },
                ...(e.target.checked && draft.proxy?.enabled ? { proxy: { ...draft.proxy, enabled: false } } : {}),
              })
            }
          />
          {k('enableJumpHost')}
        </label>
      </div>
      {enabled ? (
        <>
          {draft.proxy?.enabled ? <div className="hf-warn">{k('jumpHostProxyConflict')}</div> : null}
          {dropped ? <div className="hf-warn">{k('jumpHostDeleted')}</div> : null}
          <div className="hf-field">
            <span>
              {k('selectJumpHosts')} <small className="hf-hint">{k('jumpHostHint')}</small>
            </span>
            {chain.length === 0 ? (
              <span className="hf-muted">{k('noJumpHostSelected')}</span>
            ) : (
              <div className="hf-chain" aria-label={k('jumpHostChain')}>
                <small>
                  {k('jumpHostChain')}：{chain.length >= 2 ? <span className="hf-muted"> {k('jumpHostDragHint')}</span> : null}
                </small>
                <div className="hf-chain-line">
                  <span className="hf-chip">{k('localMachine')}</span>
                  {chain.map((id, i) => {
                    const hop = byId.get(id)!;
                    const label = `${i + 1}. ${hop.name || hop.ip}`;
                    return (
                      <span key={id} className="hf-chain-step">
                        <span className="hf-arrow">→</span>
                        <span className="hf-chip hf-hop" title={`${label} (${hop.ip}:${hop.port})`}>
                          {label}
                          <span className="hf-hop-actions">
                            {i > 0 ? (
                              <button type="button" aria-label={k('moveUp')} title={k('moveUp')} onClick={() => setChain(swap(chain, i, i - 1))}>
                                ↑
                              </button>
                            ) : null}
                            {i < chain.length - 1 ? (
                              <button type="button" aria-label={k('moveDown')} title={k('moveDown')} onClick={() => setChain(swap(chain, i, i + 1))}>
                                ↓
                              </button>
                            ) : null}
                            <button type="button" aria-label={k('remove')} title={k('remove')} onClick={() => setChain(chain.filter((x) => x !== id))}>
                              ×
                            </button>
                          </span>
                        </span>
                      </span>
                    );
                  })}
                  <span className="hf-arrow">→</span>
                  <span className="hf-chip hf-target">
                    {k('targetHost')}
                    {draft.ip ? ` (${draft.ip})` : ''}
                  </span>
                </div>
              </div>
            )}
            <select
              aria-label={k('addJumpHost')}
              disabled={candidates.length === 0}
              value=""
              onChange={(e) => {
                if (!e.target.value) return;
                update({
                  jumpHost: { enabled: true, hostIds: [...chain, e.target.value] },
                  ...(draft.proxy?.enabled ? { proxy: { ...draft.proxy, enabled: false } } : {}),
                });
              }}
            >
              <option value="">{candidates.length === 0 ? k('noAvailableJumpHost') : k('addJumpHost')}</option>
              {candidates.map((h) => (
                <option key={h.id} value={h.id}>
                  {h.name || h.ip} ({h.ip}:{h.port}) - {h.username}
                </option>
              ))}
            </select>
          </div>
          <small className="hf-hint">💡 {k('jumpHostTip1')}</small>
          <small className="hf-hint">💡 {k('jumpHostTip2')}</small>
          {chain.length >= 3 ? <div className="hf-warn">⚠️ {k('jumpHostTooMany')}</div> : null}
        </>
      ) : null}
    </section>
  );
}
