import { Tag as TagIcon, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { useToast } from '../../components/Toast';
import { useGlobalStore } from '../../store/GlobalProvider';
import { errorText } from '../../store/util';
import { allGroupPaths, sortTagsForManager, TAG_PALETTE, tagColor } from './hostListLogic';

export function TagChip({ name, color }: { name: string; color?: string }) {
  const c = tagColor(color);
  return (
    <span className="tag-chip" style={{ color: c, borderColor: c, background: `${c}1f` }}>
      {name}
    </span>
  );
}

export function GroupsTagsManager({ onClose, initialTab = 'groups' }: { onClose(): void; initialTab?: 'groups' | 'tags' }) {
  const { t } = useTranslation();
  const { show } = useToast();
  const { groups, hosts, tags, groupTags, addGroup, deleteGroup, addTag, deleteTag, updateGroupTags } = useGlobalStore();
  const [tab, setTab] = useState(initialTab);
  const [parent, setParent] = useState('');
  const [groupName, setGroupName] = useState('');
  const [tagName, setTagName] = useState('');
  const [color, setColor] = useState('zinc');
  const [picking, setPicking] = useState<string | null>(null);
  const [groupErrors, setGroupErrors] = useState<Record<string, string>>({});
  const paths = allGroupPaths(groups, hosts).sort();
  const tagByName = new Map(tags.map((x) => [x.name, x]));

  const createGroup = async () => {
    const name = groupName.trim();
    if (!name) {
      show(t('hosts.manager.enterGroupName'), 'error');
      return;
    }
    try {
      await addGroup(parent ? `${parent}/${name}` : name, parent || null);
      setGroupName('');
    } catch {
      // the store has shown the failure
    }
  };

  const createTag = async () => {
    const name = tagName.trim();
    if (!name) {
      show(t('hosts.manager.enterTagName'), 'error');
      return;
    }
    try {
      await addTag({ name, color });
      setTagName('');
    } catch {
      // the store has shown the failure
    }
  };

  const toggleGroupTag = async (path: string, name: string) => {
    const current = groupTags[path] ?? [];
    const next = current.includes(name) ? current.filter((x) => x !== name) : [...current, name];
    setGroupErrors((e) => ({ ...e, [path]: '' }));
    try {
      await updateGroupTags(path, next);
    } catch (error) {
      setGroupErrors((e) => ({ ...e, [path]: errorText(error) }));
    }
  };

  return (
    <Modal title={t('hosts.manager.title')} onClose={onClose} width={560} testId="groups-tags-manager">
      <div className="tabs">
        <button type="button" className={tab === 'groups' ? 'active' : ''} onClick={() => setTab('groups')}>
          {t('hosts.manager.groupsTab')}
        </button>
        <button type="button" className={tab === 'tags' ? 'active' : ''} onClick={() => setTab('tags')}>
          {t('hosts.manager.tagsTab')}
        </button>
      </div>
      {tab === 'groups' ? (
        <div className="manager-section">
          <div className="manager-list">
            {paths.length === 0 && <div className="muted">{t('hosts.manager.noGroups')}</div>}
            {paths.map((path) => (
              <div key={path} className="manager-row" data-testid="manager-group-row">
                <span className="manager-row-name">{path}</span>
                <span className="manager-row-tags">
                  {(groupTags[path] ?? []).map((name) => (
                    <TagChip key={name} name={name} color={tagByName.get(name)?.color} />
                  ))}
                </span>
                <button
                  type="button"
                  className="btn btn-sm"
                  title={t('hosts.manager.setTagsFor', { group: path })}
                  onClick={() => setPicking(picking === path ? null : path)}
                >
                  <TagIcon size={12} /> {t('hosts.manager.tags')}
                </button>
                <button
                  type="button"
                  className="icon-btn danger"
                  aria-label={t('hosts.manager.deleteGroup', { group: path })}
                  onClick={() => void deleteGroup(path).catch(() => {})}
                >
                  <Trash2 size={14} />
                </button>
                {picking === path && (
                  <div className="manager-tag-picker">
                    {tags.map((tag) => (
                      <label key={tag.name} className="checkbox-row">
                        <input
                          type="checkbox"
                          checked={(groupTags[path] ?? []).includes(tag.name)}
                          onChange={() => void toggleGroupTag(path, tag.name)}
                        />
                        <TagChip name={tag.name} color={tag.color} />
                      </label>
                    ))}
                    {tags.length === 0 && <span className="muted">{t('hosts.manager.noTags')}</span>}
                  </div>
                )}
                {groupErrors[path] && <div className="form-error">{groupErrors[path]}</div>}
              </div>
            ))}
          </div>
          <div className="manager-create">
            <select value={parent} onChange={(e) => setParent(e.target.value)} aria-label={t('hosts.groupDialog.parentGroup')}>
              <option value="">{t('hosts.groupDialog.root')}</option>
              {paths.map((p) => (
                <option key={p} value={p}>
                  {p}
                </option>
              ))}
            </select>
            <input
              type="text"
              placeholder={t('hosts.manager.newGroupName')}
              value={groupName}
              onChange={(e) => setGroupName(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && void createGroup()}
            />
            <button type="button" className="btn btn-primary" onClick={() => void createGroup()}>
              {t('hosts.manager.createGroup')}
            </button>
          </div>
        </div>
      ) : (
        <div className="manager-section">
          <div className="manager-list">
            {tags.length === 0 && <div className="muted">{t('hosts.manager.noTags')}</div>}
            {sortTagsForManager(tags).map((tag) => (
              <div key={tag.name} className="manager-row" data-testid="manager-tag-row">
                <span className="tag-dot" style={{ background: tagColor(tag.color) }} />
                <span className="manager-row-name">{tag.name}</span>
                <button
                  type="button"
                  className="icon-btn danger"
                  aria-label={t('hosts.manager.deleteTag', { name: tag.name })}
                  onClick={() => void deleteTag(tag.name).catch(() => {})}
                >
                  <Trash2 size={14} />
                </button>
              </div>
            ))}
          </div>
          <div className="manager-create">
            <input
              type="text"
              placeholder={t('hosts.manager.tagName')}
              value={tagName}
              onChange={(e) => setTagName(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && void createTag()}
            />
            <div className="color-choices">
              {Object.entries(TAG_PALETTE).map(([name, hex]) => (
                <button
                  key={name}
                  type="button"
                  className={`color-choice${color === name ? ' active' : ''}`}
                  style={{ background: hex }}
                  aria-label={name}
                  onClick={() => setColor(name)}
                />
              ))}
              <input
                type="color"
                aria-label={t('hosts.manager.customColor')}
                value={color.startsWith('#') ? color : '#71717a'}
                onChange={(e) => setColor(e.target.value)}
              />
            </div>
            <button type="button" className="btn btn-primary" onClick={() => void createTag()}>
              {t('hosts.manager.add')}
            </button>
          </div>
        </div>
      )}
    </Modal>
  );
}
