// The host form's proxy section (SSH hosts): a SOCKS proxy the connection goes through.
import { Field, Section, plainText, useFormText } from './formParts';
import type { HostDraft } from './model';

export function ProxySection({ draft, update }: { draft: HostDraft; update(patch: Partial<HostDraft>): void }) {
  const { k } = useFormText();
  return (
    <Section title={k('proxy')}>
      <label className="hf-check">
        <input type="checkbox" checked={!!draft.proxy?.enabled} onChange={(e) => update({ proxy: { ip: '', port: 1080, ...draft.proxy, enabled: e.target.checked } })} />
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
  );
}
