// Texts of the database initialisation dialog, under `database.init` in both languages.
// The calls pass the Chinese text as the default, so the dialog reads right even before
// these are merged into the locale tables.
export const dbInitTextsZh = {
  title: '数据库初始化',
  errorsFound: '初始化过程中发现 {{count}} 个问题',
  mayStillWork: '应用可能仍然可用，但建议查看详细日志',
  showDetails: '查看详细日志 ({{count}} 条)',
  hideDetails: '隐藏详细日志',
  copyLog: '复制日志',
  continueAnyway: '仍然继续',
  close: '关闭',
  storeUnavailable: '本地数据库无法使用，主机、笔记等数据无法读取或保存。请复制日志，退出后处理问题再重新启动。',
  quit: '退出',
} as const;

export const dbInitTextsEn: Record<keyof typeof dbInitTextsZh, string> = {
  title: 'Database Initialization',
  errorsFound: 'Found {{count}} issue(s) during initialization',
  mayStillWork: 'App may still work, but recommend checking detailed logs',
  showDetails: 'Show Details ({{count}} entries)',
  hideDetails: 'Hide Details',
  copyLog: 'Copy Log',
  continueAnyway: 'Continue Anyway',
  close: 'Close',
  storeUnavailable: 'The local database cannot be used: hosts, notes and other data can be neither read nor saved. Copy the log, quit, and start again once the problem is solved.',
  quit: 'Quit',
};
