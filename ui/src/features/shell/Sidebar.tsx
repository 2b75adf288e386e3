import {
  Bot,
  ChevronsLeft,
  ChevronsRight,
  Code2,
  Container,
  Database,
  NotebookPen,
  Search,
  Server,
  Settings,
  SquareTerminal,
  type LucideIcon,
} from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { GeneralSettings } from '../../store/preferences';
import { SCREEN_LABELS, type Screen } from './screens';

const ICONS: Record<Screen, LucideIcon> = {
  HOSTS: Server,
  TERMINAL: SquareTerminal,
  SNIPPETS: Code2,
  SQL_MANAGER: Database,
  DOCKER: Container,
  NOTES: NotebookPen,
  AI_ASSISTANT: Bot,
  SETTINGS: Settings,
};

export function sidebarScreens(settings: GeneralSettings): Screen[] {
  const list: Screen[] = ['HOSTS', 'TERMINAL', 'SNIPPETS'];
  if (settings.enableSqlManager) list.push('SQL_MANAGER');
  if (settings.enableDockerManager) list.push('DOCKER');
  if (settings.enableNotes) list.push('NOTES');
  list.push('AI_ASSISTANT');
  return list;
}

interface SidebarProps {
  current: Screen;
  expanded: boolean;
  settings: GeneralSettings;
  quickOpenLabel: string;
  onToggle(): void;
  onNavigate(screen: Screen): void;
  onQuickOpen(): void;
}

export function Sidebar({ current, expanded, settings, quickOpenLabel, onToggle, onNavigate, onQuickOpen }: SidebarProps) {
  const { t } = useTranslation();
  const pill = t('app.quickOpen.pillTitle', '快速跳转 (Ctrl+K)').replace(/\s*[(（][^)）]*[)）]\s*/g, '').trim();

  const item = (screen: Screen) => {
    const Icon = ICONS[screen];
    const [key, zh] = SCREEN_LABELS[screen];
    const label = t(key, zh);
    const active = current === screen;
    return (
      <button
        key={screen}
        type="button"
        className={`sidebar-item${active ? ' active' : ''}`}
        title={expanded ? undefined : label}
        aria-label={label}
        aria-current={active ? 'page' : undefined}
        data-screen={screen}
        onClick={() => onNavigate(screen)}
      >
        <Icon size={18} aria-hidden="true" />
        {expanded && <span className="sidebar-label">{label}</span>}
        {expanded && active && <span className="sidebar-dot" aria-hidden="true" />}
      </button>
    );
  };

  return (
    <nav className={`sidebar${expanded ? ' expanded' : ''}`} data-testid="sidebar">
      <button
        type="button"
        className="sidebar-item"
        title={expanded ? t('app.nav.collapse', '收起侧边栏') : t('app.nav.expand', '展开侧边栏')}
        aria-label={expanded ? t('app.nav.collapse', '收起侧边栏') : t('app.nav.expand', '展开侧边栏')}
        onClick={onToggle}
      >
        {expanded ? <ChevronsLeft size={18} /> : <ChevronsRight size={18} />}
      </button>
      <button
        type="button"
        className="sidebar-item sidebar-quick-open"
        title={`${pill} ${quickOpenLabel}`}
        aria-label={pill}
        onClick={onQuickOpen}
      >
        <Search size={16} aria-hidden="true" />
        {expanded && (
          <span className="sidebar-label">
            {pill} <kbd>{quickOpenLabel}</kbd>
          </span>
        )}
      </button>
      <div className="sidebar-divider" />
      {sidebarScreens(settings).map(item)}
      <div className="sidebar-spacer" />
      {item('SETTINGS')}
    </nav>
  );
}
