// The settings page's tabs, its search index and the sidebar search, and the focus
// highlighting that follows a navigation to one setting.

export type SettingsTab = 'APPEARANCE' | 'TERMINAL' | 'SHORTCUTS' | 'SYNC' | 'ABOUT';
export const SETTINGS_TABS: readonly SettingsTab[] = ['APPEARANCE', 'TERMINAL', 'SHORTCUTS', 'SYNC', 'ABOUT'];
export type TerminalSection = 'basic' | 'ssh' | 'assist' | 'monitor' | 'sftp' | 'recording';
export const TERMINAL_SECTIONS: readonly TerminalSection[] = ['basic', 'ssh', 'assist', 'monitor', 'sftp', 'recording'];

export function isSettingsTab(value: unknown): value is SettingsTab {
  return typeof value === 'string' && (SETTINGS_TABS as readonly string[]).includes(value);
}
export function isTerminalSection(value: unknown): value is TerminalSection {
  return typeof value === 'string' && (TERMINAL_SECTIONS as readonly string[]).includes(value);
}

/** A translatable text: key and Chinese default; a bare text is shown as it is in both languages. */
export type Text = string | [key: string, zh: string];
export type Translate = (key: string, fallback: string) => string;
export const textOf = (t: Translate, text: Text) => (typeof text === 'string' ? text : t(text[0], text[1]));

export interface TabInfo {
  id: SettingsTab;
  label: Text;
  description: Text;
  keywords: string[];
  focusText?: Text;
}

export const TAB_INFO: Record<SettingsTab, TabInfo> = {
  APPEARANCE: {
    id: 'APPEARANCE',
    label: ['settings.tabs.appearance', '基础'],
    description: ['settings.tabs.appearanceDesc', '语言、字体、更新与功能入口'],
    keywords: 'appearance basic language font theme update sidebar notes ai 外观 基础 语言 字体 主题 更新 侧边栏 笔记'.split(' '),
  },
  TERMINAL: {
    id: 'TERMINAL',
    label: ['settings.tabs.terminal', '终端'],
    description: ['settings.tabs.terminalDesc', '终端、SSH、SFTP、录制与 CLI'],
    keywords: 'terminal ssh sftp shell algorithm host key cipher recording export cli fish 终端 连接 算法 密钥 加密 录制 导出'.split(' '),
    focusText: ['settings.terminal.title', '终端设置'],
  },
  SHORTCUTS: {
    id: 'SHORTCUTS',
    label: ['settings.tabs.shortcuts', '快捷键'],
    description: ['settings.tabs.shortcutsDesc', '全局快捷键与终端快捷键'],
    keywords: 'shortcut hotkey keyboard ctrl command 快捷键 键盘 组合键'.split(' '),
  },
  SYNC: {
    id: 'SYNC',
    label: ['settings.tabs.sync', '云同步'],
    description: ['settings.tabs.syncDesc', 'WebDAV 同步、加密与备份恢复'],
    keywords: 'sync cloud webdav backup restore encrypt password 同步 云同步 备份 恢复 加密 安全'.split(' '),
  },
  ABOUT: {
    id: 'ABOUT',
    label: ['settings.tabs.about', '关于'],
    description: ['settings.tabs.aboutDesc', '版本、日志、诊断与反馈'],
    keywords: 'about version log diagnostic feedback support 关于 版本 日志 诊断 反馈'.split(' '),
  },
};

export interface SettingsSearchEntry {
  id: string;
  tab: SettingsTab;
  terminalSection?: TerminalSection;
  label: Text;
  description: Text;
  focusText?: Text;
  keywords: string[];
}

type Row = [id: string, tab: SettingsTab, section: TerminalSection | undefined, label: Text, description: Text, focus: Text | 'label', keywords: string];

const SSH_FOCUS = 'SSH';
const kw = (s: string) => s.split(',').map((k) => k.trim()).filter(Boolean);

// Labels and descriptions are the texts of the settings themselves, so a search result
// reads like the row it leads to.
const QUICK: Row[] = [
  ['quick-ssh', 'TERMINAL', 'ssh', ['settings.search.sshAlgorithms', 'SSH 兼容算法'], ['settings.terminal.sections.sshDesc', '算法、密钥交换、主机密钥、加密与 HMAC'], SSH_FOCUS,
    'ssh, ssh-rsa, cbc, kex, 交换机, 老设备, 老算法, 旧算法, 密码登录, mfa, keyboard-interactive, 键盘交互'],
  ['quick-sync', 'SYNC', undefined, ['settings.search.syncEncryption', '同步与加密'], ['settings.tabs.syncDesc', 'WebDAV 同步、加密与备份恢复'], ['settings.tabs.sync', '云同步'],
    'sync, webdav, dav, encrypt, 同步, 加密, 安全, 备份, 恢复, 网盘, 坚果云'],
  ['quick-shortcuts', 'SHORTCUTS', undefined, ['settings.tabs.shortcuts', '快捷键'], ['settings.tabs.shortcutsDesc', '全局快捷键与终端快捷键'], ['settings.shortcuts.title', '快捷键设置'],
    'shortcut, hotkey, keyboard, ctrl, cmd, 快捷键, 热键, 键盘, 复制, 粘贴'],
  ['quick-logs', 'ABOUT', undefined, ['settings.about.logs', '日志与诊断'], ['settings.about.logsDesc', '如果遇到问题，您可以导出日志文件发送给开发者以帮助排查问题。'], ['settings.about.logs', '日志与诊断'],
    'log, diagnostic, trace, debug, 日志, 诊断, 导出, 失败, 断开, 排查'],
];

const TERMINAL_ROWS: Row[] = [
  ['terminal-shell', 'TERMINAL', 'basic', ['settings.terminal.shell.title', '默认本地终端'], ['settings.terminal.shell.desc', '根据系统自动推荐，可自定义为任意可执行路径'], 'label',
    'shell, powershell, cmd, zsh, bash, fish, 本地终端, 默认 shell, 终端路径, 登录慢, 启动慢'],
  ['terminal-fish-compatibility', 'TERMINAL', 'basic', 'fish shell 兼容', ['settings.search.fishDesc', 'fish Primary Device Attribute 查询、终端能力探测与登录等待'], 'convertEol',
    'fish, fish4, primary device attribute, terminal compatibility, unicode width, cursor shape, 256 color, 登录慢, 等待10秒, 终端能力, 兼容'],
  ['terminal-theme', 'TERMINAL', 'basic', ['settings.terminal.theme', '终端主题'], ['settings.terminal.themeDesc', '支持多种流行的主题风格'], 'label', 'theme, color, dark, light, 主题, 颜色, 配色'],
  ['terminal-background', 'TERMINAL', 'basic', ['settings.terminal.background.title', '终端背景'], ['settings.terminal.background.desc', '图片或视频背景、透明度与填充方式'], 'label',
    'background, image, opacity, 背景, 图片, 透明度'],
  ['terminal-font', 'TERMINAL', 'basic', ['settings.terminal.appearance.title', '外观'], ['settings.terminal.appearance.desc', '终端字体、字号与光标样式'], 'label',
    'font, font size, line height, cursor, xterm, renderer, 字体, 字号, 行高, 光标, 渲染, 宽度, unicode, emoji'],
  ['terminal-mouse-copy', 'TERMINAL', 'basic', '复制与鼠标行为', ['settings.search.mouseDesc', '选中即复制、右键粘贴、运行程序时避免 Ctrl+C 中断'], ['settings.terminal.mouse.copyOnSelect', '选中即复制'],
    'copy, paste, right click, ctrl+c, mouse, selection, 复制, 粘贴, 右键, 右键复制, 右键粘贴, 选中复制, zellij, tmux'],
  ['terminal-ssh-algorithms', 'TERMINAL', 'ssh', ['settings.search.sshAlgorithms', 'SSH 兼容算法'], ['settings.terminal.sshAlgorithms.description', '用于兼容老交换机、老堡垒机和旧版 Linux。普通服务器建议保持兼容模式；有严格安全要求时可切换到现代安全。'], SSH_FOCUS,
    'ssh, ssh-rsa, ssh-dss, rsa, dss, cbc, 3des, hmac, kex, diffie-hellman, diffie-hellman-group1-sha1, diffie-hellman-group14-sha1, host key, cipher, 交换机, 老服务器, 老算法, 旧算法, 算法, 密钥交换, 主机密钥, 加密方法, 兼容模式, tabby, xshell'],
  ['terminal-ssh-auth', 'TERMINAL', 'ssh', 'SSH 认证兼容', ['settings.search.sshAuthDesc', '密码登录、键盘交互、MFA/OTP、堡垒机与跳板机认证'], SSH_FOCUS,
    'ssh, password, keyboard-interactive, kbdint, mfa, otp, 2fa, auth, authentication, jump host, bastion, 密码登录, 密码认证, 键盘交互, 双因素, 验证码, 堡垒机, 跳板机'],
  ['terminal-ssh-tunnel', 'TERMINAL', 'ssh', 'SSH 隧道与端口转发', ['settings.search.sshTunnelDesc', '端口转发、本地监听、浏览器访问后断开等连接问题'], SSH_FOCUS,
    'tunnel, port forwarding, forward, proxy, local port, remote port, 隧道, 端口转发, 端口映射, 浏览器访问, 代理'],
  ['terminal-search-highlight', 'TERMINAL', 'assist', ['settings.terminal.search.title', '搜索高亮'], ['settings.terminal.search.desc', '调整终端搜索命中与当前命中的高亮颜色'], 'label',
    'search, highlight, performance, alt screen, scroll, 搜索, 高亮, 性能, 滚动'],
  ['terminal-autocomplete', 'TERMINAL', 'assist', ['settings.terminal.autocomplete.title', '智能提示'], ['settings.terminal.autocomplete.desc', '输入命令时显示历史命令和常用命令建议'], 'label',
    'autocomplete, suggest, history, command, 智能提示, 补全, 历史命令'],
  ['terminal-ai-suggest', 'TERMINAL', 'assist', ['settings.terminal.autocomplete.ai', 'AI 命令翻译'], ['settings.terminal.autocomplete.aiDesc', '将自然语言翻译为 Shell 命令'], 'label',
    'ai, command, translate, 自然语言, 命令翻译'],
  ['terminal-monitor', 'TERMINAL', 'monitor', ['settings.terminal.monitor.title', '系统监控'], ['settings.terminal.monitor.enableDesc', '关闭后停止自动监控采集；文件管理仍可正常打开。适合堡垒机等受限环境'], 'label',
    'monitor, system, cpu, memory, filter, 监控, 过滤'],
  ['terminal-sftp-sync', 'TERMINAL', 'sftp', ['settings.terminal.sftp.autoSync', 'SFTP 目录自动同步'], ['settings.terminal.sftp.autoSyncDesc', '启用后，打开 SFTP 面板时将自动提示配置目录同步功能'], 'label',
    'sftp, sync, upload, remote file, 自动同步, 上传, 远程文件'],
  ['terminal-sftp-download', 'TERMINAL', 'sftp', ['settings.terminal.sftp.downloadDir', 'SFTP 下载目录'], ['settings.terminal.sftp.downloadDirDesc', '设置 SFTP 文件下载的默认保存目录；留空时每次下载前选择目录'], 'label',
    'sftp, download, folder, directory, 下载目录, 保存目录'],
  ['terminal-sftp-bulk', 'TERMINAL', 'sftp', ['settings.terminal.sftp.bulk', '批量编辑限制'], ['settings.terminal.sftp.bulkDesc', '多选编辑时的文件数量与总大小上限，避免一次打开过多文件占用内存'], 'label',
    'sftp, bulk, edit, limit, 批量编辑, 文件数量, 大小限制'],
  ['terminal-sftp-association', 'TERMINAL', 'sftp', ['settings.terminal.sftp.associations', '文件关联'], ['settings.terminal.sftp.associationsDesc', '为特定文件扩展名指定打开程序，用本地程序打开时会优先使用'], 'label',
    'file association, extension, open with, 文件关联, 扩展名, 打开程序'],
  ['terminal-recording', 'TERMINAL', 'recording', ['settings.terminal.recording.dir', '录制保存目录'], ['settings.terminal.recording.dirDesc', '设置终端录制文件的保存目录'], 'label', 'recording, record, video, 录制, 保存目录'],
  ['terminal-session-log-defaults', 'TERMINAL', 'recording', ['settings.terminal.sessionLog.title', '会话日志默认'], ['settings.terminal.sessionLog.desc', '设置新建主机和临时 SSH 连接的默认日志记录方式'], 'label',
    'session log, terminal log, default log, 日志, 会话日志, 默认记录'],
  ['terminal-export', 'TERMINAL', 'recording', ['settings.terminal.export.title', '录制导出设置'], ['settings.terminal.export.desc', '配置终端录制导出为 GIF 时的参数'], 'label', 'export, gif, mp4, fps, 导出, 录制导出, 帧率'],
  ['terminal-cli', 'TERMINAL', 'recording', ['settings.terminal.cli.title', '命令行连接'], ['settings.terminal.cli.desc', '启用后可通过命令行参数快速发起 SSH 连接，例如 marvolt connect --name server'], 'label',
    'cli, command line, calvex, 命令行工具'],
];

const OTHER_ROWS: Row[] = [
  ['appearance-language', 'APPEARANCE', undefined, ['settings.basic.language', '界面语言'], ['settings.basic.languageDesc', '选择应用的显示语言'], 'label', 'language, locale, 中文, 英文, 语言'],
  ['appearance-app-font', 'APPEARANCE', undefined, ['settings.basic.appFont', '界面字体'], ['settings.basic.appFontDesc', '设置应用界面的字体'], 'label', 'font, app font, 字体, 界面字体'],
  ['sync-webdav', 'SYNC', undefined, 'WebDAV', ['settings.sync.webdavDesc', '通过 WebDAV 服务同步加密数据'], 'WebDAV',
    'webdav, dav, sync, cloud, backup, restore, jianguoyun, nas, 同步, 云同步, 备份, 恢复, 坚果云, 网盘, 私有云'],
  ['sync-encryption', 'SYNC', undefined, ['settings.sync.encryption', '加密与隐私保护'], ['settings.sync.encryptionDesc', '同步数据在本机加密后再上传'], 'label',
    'encrypt, password, security, aes, local encryption, zero knowledge, 同步密码, 加密, 安全, 隐私, 本机加密, 无法解密'],
  ['sync-records', 'SYNC', undefined, '同步记录与恢复', ['settings.search.syncRecordsDesc', '上传备份、刷新列表、选择记录并恢复数据'], ['settings.sync.recordsHeading', '备份记录'],
    'record, history, restore, upload, download, 备份记录, 同步记录, 上传备份, 恢复数据, 刷新列表'],
  ['about-diagnostics', 'ABOUT', undefined, ['settings.about.logs', '日志与诊断'], ['settings.about.logsDesc', '如果遇到问题，您可以导出日志文件发送给开发者以帮助排查问题。'], 'label',
    'log, diagnostic, ssh diagnostic, vnc diagnostic, rdp diagnostic, telnet diagnostic, serial diagnostic, 日志, 诊断, 导出, 连接失败, 自动断开, 排查'],
];

function fromRow([id, tab, section, label, description, focus, keywords]: Row): SettingsSearchEntry {
  return { id, tab, terminalSection: section, label, description, focusText: focus === 'label' ? label : focus, keywords: kw(keywords) };
}

/** Quick-access entries first, then the terminal entries, the others, and one per tab. */
export const SEARCH_INDEX: readonly SettingsSearchEntry[] = [
  ...QUICK.map(fromRow),
  ...TERMINAL_ROWS.map(fromRow),
  ...OTHER_ROWS.map(fromRow),
  ...SETTINGS_TABS.map((tab) => ({
    id: `nav-${tab}`,
    tab,
    label: TAB_INFO[tab].label,
    description: TAB_INFO[tab].description,
    focusText: TAB_INFO[tab].focusText,
    keywords: TAB_INFO[tab].keywords,
  })),
];

export const QUICK_ACCESS: readonly SettingsSearchEntry[] = SEARCH_INDEX.slice(0, QUICK.length);
export const SEARCH_RESULT_LIMIT = 24;

/** Entries whose text holds the whole query or every one of its words; at most 24. */
export function searchSettings(query: string, t: Translate, index: readonly SettingsSearchEntry[] = SEARCH_INDEX): SettingsSearchEntry[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  const tokens = q.split(/\s+/);
  const found: SettingsSearchEntry[] = [];
  for (const e of index) {
    const hay = [textOf(t, e.label), textOf(t, e.description), e.focusText ? textOf(t, e.focusText) : '', e.tab, e.terminalSection ?? '', ...e.keywords]
      .join(' ')
      .toLowerCase();
    if (hay.includes(q) || tokens.every((tok) => hay.includes(tok))) {
      found.push(e);
      if (found.length === SEARCH_RESULT_LIMIT) break;
    }
  }
  return found;
}

const HIGHLIGHT_SELECTOR = 'h3, h4, label, button, span, div';

/**
 * Scrolls the first visible element of `root` whose text holds `focusText` to the middle
 * and outlines it for 1.4 s. Returns the element, or null when nothing holds the text.
 */
export function highlightFocusText(root: HTMLElement | null, focusText: string | undefined): HTMLElement | null {
  const needle = (focusText ?? '').trim().toLowerCase();
  if (!root || !needle) return null;
  for (const el of root.querySelectorAll<HTMLElement>(HIGHLIGHT_SELECTOR)) {
    if (!(el.textContent ?? '').trim().toLowerCase().includes(needle)) continue;
    const box = el.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) continue;
    el.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
    const previous = { outline: el.style.outline, offset: el.style.outlineOffset };
    el.style.outline = '2px solid var(--theme-primary, #818cf8)';
    el.style.outlineOffset = '4px';
    setTimeout(() => {
      el.style.outline = previous.outline;
      el.style.outlineOffset = previous.offset;
    }, 1400);
    return el;
  }
  return null;
}

// ---- what quick open offers of the settings ---------------------------------------------

export const QUICK_OPEN_PAGES: ReadonlyArray<{ tab: SettingsTab; keywords: string[] }> = [
  { tab: 'APPEARANCE', keywords: ['appearance', 'theme', 'font', 'background'] },
  { tab: 'TERMINAL', keywords: ['terminal', 'shell', 'font', 'cursor'] },
  { tab: 'SHORTCUTS', keywords: ['shortcut', 'hotkey', 'keyboard', 'keymap'] },
  { tab: 'SYNC', keywords: ['sync', 'cloud', 'backup', 'restore'] },
  { tab: 'ABOUT', keywords: ['about', 'version', 'license'] },
];

export const QUICK_OPEN_ITEMS: ReadonlyArray<{ id: string; tab: SettingsTab; label: Text; keywords: string[]; terminalSection?: TerminalSection }> = [
  { id: 'language', tab: 'APPEARANCE', label: ['settings.basic.language', '界面语言'], keywords: ['language', 'locale', 'chinese', 'english'] },
  { id: 'app-font', tab: 'APPEARANCE', label: ['settings.basic.appFont', '界面字体'], keywords: ['font', 'ui font', 'interface font'] },
  { id: 'close-action', tab: 'APPEARANCE', label: ['settings.basic.closeAction', '关闭按钮行为'], keywords: ['close', 'tray', 'minimize', 'quit'] },
  { id: 'terminal-theme', tab: 'TERMINAL', label: ['settings.terminal.theme', '终端主题'], keywords: ['theme', 'color', 'terminal theme'] },
  { id: 'default-shell', tab: 'TERMINAL', label: ['settings.terminal.shell.title', '默认本地终端'], keywords: ['shell', 'powershell', 'bash', 'zsh'] },
  { id: 'terminal-font', tab: 'TERMINAL', label: ['settings.terminal.appearance.font', '字体'], keywords: ['terminal font', 'font family'] },
  { id: 'font-size', tab: 'TERMINAL', label: ['settings.terminal.appearance.fontSize', '字号'], keywords: ['font size', 'zoom', 'terminal size'] },
  { id: 'autocomplete', tab: 'TERMINAL', label: ['settings.terminal.autocomplete.title', '智能提示'], keywords: ['autocomplete', 'suggest', 'completion'] },
  { id: 'ai-suggest', tab: 'TERMINAL', label: ['settings.terminal.autocomplete.ai', 'AI 命令翻译'], keywords: ['ai', 'suggest', 'command translate'] },
  { id: 'sftp', tab: 'TERMINAL', label: ['settings.terminal.sftp.title', 'SFTP 配置'], keywords: ['sftp', 'download', 'file association', 'bulk edit'] },
  { id: 'recording', tab: 'TERMINAL', label: ['settings.terminal.recording.dir', '录制保存目录'], keywords: ['recording', 'session recording', 'export'] },
  {
    id: 'ssh-compatibility',
    tab: 'TERMINAL',
    terminalSection: 'ssh',
    label: ['settings.search.sshAlgorithms', 'SSH 兼容算法'],
    keywords: ['ssh', 'compatibility', 'algorithm', 'keyboard-interactive', 'mfa', 'switch', 'bastion', 'ssh-rsa', 'legacy'],
  },
  {
    id: 'ssh-auth',
    tab: 'TERMINAL',
    terminalSection: 'ssh',
    label: 'SSH 认证兼容',
    keywords: ['ssh password', 'keyboard interactive', 'mfa', 'otp', 'password auth', 'jump host', 'bastion'],
  },
  { id: 'shortcuts-system', tab: 'SHORTCUTS', label: ['settings.shortcuts.system', '系统与导航'], keywords: ['shortcut', 'hotkey', 'navigation'] },
  { id: 'shortcuts-terminal', tab: 'SHORTCUTS', label: ['settings.shortcuts.terminalActions', '终端操作'], keywords: ['terminal shortcut', 'split', 'tab'] },
  { id: 'cloud-sync', tab: 'SYNC', label: ['settings.tabs.sync', '云同步'], keywords: ['sync', 'cloud', 'backup', 'restore'] },
  { id: 'version', tab: 'ABOUT', label: ['settings.about.version', '当前版本'], keywords: ['version', 'about', 'build', 'diagnostics'] },
];
