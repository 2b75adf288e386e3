export const SCREENS = ['HOSTS', 'TERMINAL', 'SNIPPETS', 'SQL_MANAGER', 'DOCKER', 'NOTES', 'AI_ASSISTANT', 'SETTINGS'] as const;
export type Screen = (typeof SCREENS)[number];

export function isScreen(value: unknown): value is Screen {
  return typeof value === 'string' && (SCREENS as readonly string[]).includes(value);
}

/** Docker is not reachable while its manager is switched off; the terminal stands in. */
export function resolveScreen(target: Screen, dockerEnabled: boolean): Screen {
  return target === 'DOCKER' && !dockerEnabled ? 'TERMINAL' : target;
}

/** The translation key and Chinese default of each screen's name. */
export const SCREEN_LABELS: Record<Screen, [key: string, zh: string]> = {
  HOSTS: ['app.nav.hosts', '主机'],
  TERMINAL: ['app.nav.terminal', '终端'],
  SNIPPETS: ['app.nav.snippets', '代码片段'],
  SQL_MANAGER: ['app.nav.sqlManager', 'SQL 管理'],
  DOCKER: ['app.nav.docker', 'Docker'],
  NOTES: ['app.nav.notes', '笔记'],
  AI_ASSISTANT: ['app.nav.aiAssistant', 'AI 助手'],
  SETTINGS: ['app.nav.settings', '设置'],
};
