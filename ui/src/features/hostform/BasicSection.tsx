// The host form's first section: name, group, system, description and tags.
import type { OsType, Tag } from '../../models/records';
import { tagColor } from '../hosts/hostListLogic';
import { Field, Section, plainText, useFormText } from './formParts';
import type { HostDraft } from './model';

const OS_TYPES: Array<[OsType, string]> = [
  ['linux', 'Linux'],
  ['windows', 'Windows'],
  ['macos', 'macOS'],
  ['network', 'Network'],
  ['other', 'Other'],
];

interface Props {
  draft: HostDraft;
  update(patch: Partial<HostDraft>): void;
  /** The group paths to choose from, parents included. */
  groupOptions: string[];
  tags: Tag[];
  onManageGroupsTags?: () => void;
}

export function BasicSection({ draft, update, groupOptions, tags, onManageGroupsTags }: Props) {
  const { k } = useFormText();
  return (
    <Section
      title={k('basic')}
      actions={
        onManageGroupsTags ? (
          <button type="button" className="hf-link" onClick={onManageGroupsTags}>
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
  );
}
