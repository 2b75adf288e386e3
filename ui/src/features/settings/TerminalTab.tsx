// The Terminal tab: six sections, each with its panels. Switches and selectors write at once;
// every write of the terminal settings passes the store's normaliser.
import { useCallback } from 'react';
import { usePatch } from './usePatch';
import { useTranslation } from 'react-i18next';
import { useGlobalStore } from '../../store/GlobalProvider';
import { ThemePicker } from '../themes/ThemePicker';
import { composeFontStack, type TerminalSettings } from '../terminal/settings/terminalSettings';
import { TERMINAL_SECTIONS, type TerminalSection } from './catalog';
import { CommitNumber, ColorField, LiveNumber } from './fields';
import { FontPicker } from './FontPicker';
import { prepareTerminalFonts } from './fonts';
import { BackgroundPanel, CliPanel, MonitorPanel, RecordingPanel, SessionLogPanel, ExportPanel, ShellPanel, SftpPlace } from './terminalPanels';
import { SshAlgorithmsPanel } from './SshAlgorithmsPanel';
import { RestoreHeader, Segmented, SettingRow, SettingsCard, Toggle } from './ui';

const SECTION_TEXT: Record<TerminalSection, [string, string, string, string]> = {
  basic: ['settings.terminal.sections.basic', '基础与显示', 'settings.terminal.sections.basicDesc', 'Shell、主题、背景、字体与终端渲染'],
  ssh: ['settings.terminal.sections.ssh', 'SSH 兼容', 'settings.terminal.sections.sshDesc', '算法、密钥交换、主机密钥、加密与 HMAC'],
  assist: ['settings.terminal.sections.assist', '搜索与智能', 'settings.terminal.sections.assistDesc', '搜索高亮、性能、智能提示与 AI 命令翻译'],
  monitor: ['settings.terminal.sections.monitor', '监控', 'settings.terminal.sections.monitorDesc', '系统监控与过滤条件'],
  sftp: ['settings.terminal.sections.sftp', 'SFTP 文件', 'settings.terminal.sections.sftpDesc', '下载目录、自动同步、批量编辑与文件关联'],
  recording: ['settings.terminal.sections.recording', '录制与 CLI', 'settings.terminal.sections.recordingDesc', '终端录制、导出和命令行工具'],
};

export function TerminalTab({ section, onSection, onRestore }: { section: TerminalSection; onSection(s: TerminalSection): void; onRestore(): void }) {
  const { t } = useTranslation();
  return (
    <div className="settings-tab-body" data-testid="tab-TERMINAL">
      <RestoreHeader title={t('settings.terminal.title', '终端设置')} onRestore={onRestore} />
      <div className="settings-sections">
        {TERMINAL_SECTIONS.map((id) => {
          const [labelKey, label, descKey, desc] = SECTION_TEXT[id];
          return (
            <button key={id} type="button" className={`settings-section${section === id ? ' active' : ''}`} onClick={() => onSection(id)} data-section={id}>
              <span className="settings-section-label">{t(labelKey, label)}</span>
              <span className="settings-section-desc">{t(descKey, desc)}</span>
            </button>
          );
        })}
      </div>
      <div className="settings-section-body" data-testid={`section-${section}`}>
        {section === 'basic' && (
          <>
            <ShellPanel />
            <SettingsCard title={t('settings.terminal.theme', '终端主题')} description={t('settings.terminal.themeDesc', '支持多种流行的主题风格')}>
              <ThemePicker />
            </SettingsCard>
            <BackgroundPanel />
            <AppearancePanel />
            <AdvancedPanel />
          </>
        )}
        {section === 'ssh' && <SshAlgorithmsPanel />}
        {section === 'assist' && <AssistPanels />}
        {section === 'monitor' && <MonitorPanel />}
        {section === 'sftp' && <SftpPlace />}
        {section === 'recording' && (
          <>
            <SettingsCard title={t('settings.terminal.recording.title', '录制与导出')}>
              <RecordingPanel />
              <SessionLogPanel />
              <ExportPanel />
            </SettingsCard>
            <CliPanel />
          </>
        )}
      </div>
    </div>
  );
}

function AppearancePanel() {
  const { t } = useTranslation();
  const { terminalSettings: s } = useGlobalStore();
  const patch = usePatch();
  const a = s.appearance;
  const setAppearance = (fields: Partial<TerminalSettings['appearance']>) => patch((c) => ({ ...c, appearance: { ...c.appearance, ...fields } }));
  const setFontSize = (size: number) =>
    patch((c) => ({
      ...c,
      appearance: { ...c.appearance, fontSize: size },
      // The suggestion panel follows the font size while the two were equal.
      autocomplete: c.autocomplete.panelFontSize === c.appearance.fontSize ? { ...c.autocomplete, panelFontSize: size } : c.autocomplete,
    }));
  const resolveStack = useCallback(
    async (value: string) => {
      const stack = composeFontStack(value);
      await prepareTerminalFonts(stack, a.fontSize, [a.fontWeight, a.fontWeightBold]);
      return stack;
    },
    [a.fontSize, a.fontWeight, a.fontWeightBold],
  );
  return (
    <SettingsCard title={t('settings.terminal.appearance.title', '外观')} description={t('settings.terminal.appearance.desc', '终端字体、字号与光标样式')} testId="panel-appearance">
      <SettingRow label={t('settings.terminal.appearance.font', '字体')} />
      <FontPicker
        value={a.fontFamily}
        onChange={(text) => setAppearance({ fontFamily: text })}
        onPick={(family) => requestAnimationFrame(() => setAppearance({ fontFamily: family }))}
        placeholder={'"JetBrains Mono", monospace'}
        resolveStack={resolveStack}
        testId="terminal-font"
      />
      <SettingRow label={t('settings.terminal.appearance.envMode', '本地终端环境')} description={t('settings.terminal.appearance.envModeDesc', '仅影响 macOS 本地终端：可选择“干净终端”或“对齐系统终端环境”')}>
        <Segmented
          options={[
            ['system', t('settings.terminal.appearance.envSystem', '对齐系统终端')],
            ['clean', t('settings.terminal.appearance.envClean', '干净终端')],
          ]}
          value={s.localPty.envMode}
          onChange={(v) => patch((c) => ({ ...c, localPty: { ...c.localPty, envMode: v } }))}
        />
      </SettingRow>
      <SettingRow label={t('settings.terminal.appearance.fontSize', '字号')}>
        <span className="settings-inline">
          <LiveNumber value={a.fontSize} min={a.fontSizeMin} max={a.fontSizeMax} onValue={setFontSize} testId="font-size" />
          <span className="muted">{t('settings.terminal.appearance.min', '最小')}</span>
          <LiveNumber value={a.fontSizeMin} onValue={(n) => setAppearance({ fontSizeMin: n })} testId="font-size-min" />
          <span className="muted">{t('settings.terminal.appearance.max', '最大')}</span>
          <LiveNumber value={a.fontSizeMax} onValue={(n) => setAppearance({ fontSizeMax: n })} testId="font-size-max" />
        </span>
      </SettingRow>
      <SettingRow label={t('settings.terminal.appearance.letterSpacing', '字间距')} description={t('settings.terminal.appearance.letterSpacingDesc', '单位为像素，负数可缩小间距')}>
        <LiveNumber value={a.letterSpacing} step={0.1} onValue={(n) => setAppearance({ letterSpacing: n })} testId="letter-spacing" />
      </SettingRow>
      <SettingRow label={t('settings.terminal.appearance.lineHeight', '行高')} description={t('settings.terminal.appearance.lineHeightDesc', '默认为 1，范围 1-3')}>
        <LiveNumber value={a.lineHeight} step={0.1} accept={(n) => n >= 1 && n <= 3} onValue={(n) => setAppearance({ lineHeight: n })} testId="line-height" />
      </SettingRow>
      <SettingRow label={t('settings.terminal.appearance.wheelZoom', 'Ctrl/Command+滚轮调节字号')} description={t('settings.terminal.appearance.wheelZoomDesc', '在终端内按住 Ctrl（macOS 可用 Command）并滚动鼠标滚轮可增减字号')}>
        <Toggle checked={a.ctrlWheelZoom} onChange={(v) => setAppearance({ ctrlWheelZoom: v })} />
      </SettingRow>
      <SettingRow label={t('settings.terminal.appearance.cursorBlink', '光标闪烁')} description={t('settings.terminal.appearance.cursorBlinkDesc', '是否让光标闪烁')}>
        <Toggle checked={a.cursorBlink} onChange={(v) => setAppearance({ cursorBlink: v })} testId="cursor-blink" />
      </SettingRow>
      <SettingRow label={t('settings.terminal.appearance.cursorLine', '当前行高亮')} description={t('settings.terminal.appearance.cursorLineDesc', '突出显示光标所在行，便于在长输出中定位输入位置')}>
        <Toggle checked={a.cursorLineHighlight} onChange={(v) => setAppearance({ cursorLineHighlight: v })} />
      </SettingRow>
      <SettingRow label={t('settings.terminal.appearance.cursorStyle', '光标样式')}>
        <Segmented
          options={[
            ['block', 'block'],
            ['underline', 'underline'],
            ['bar', 'bar'],
          ]}
          value={a.cursorStyle}
          onChange={(v) => setAppearance({ cursorStyle: v })}
          testId="cursor-style"
        />
      </SettingRow>
    </SettingsCard>
  );
}

function AdvancedPanel() {
  const { t } = useTranslation();
  const { terminalSettings: s } = useGlobalStore();
  const patch = usePatch();
  const setXterm = (fields: Partial<TerminalSettings['xterm']>) => patch((c) => ({ ...c, xterm: { ...c.xterm, ...fields } }));
  const setMouse = (fields: Partial<TerminalSettings['mouse']>) => patch((c) => ({ ...c, mouse: { ...c.mouse, ...fields } }));
  return (
    <SettingsCard title={t('settings.terminal.advanced.title', '高级')} description={t('settings.terminal.advanced.desc', '终端选项、渲染与性能参数')} testId="panel-advanced">
      <SettingRow label={t('settings.terminal.advanced.restoreTabs', '启动时恢复终端标签')} description={t('settings.terminal.advanced.restoreTabsDesc', '软件重新打开时自动恢复上次未关闭的终端标签')}>
        <Toggle checked={s.restoreTabsOnStartup} onChange={(v) => patch((c) => ({ ...c, restoreTabsOnStartup: v }))} />
      </SettingRow>
      <SettingRow label={t('settings.terminal.advanced.scrollback', 'Scrollback 行数')}>
        <CommitNumber value={s.xterm.scrollback} min={100} max={200000} onValue={(n) => setXterm({ scrollback: n })} testId="scrollback" />
      </SettingRow>
      <SettingRow label={t('settings.terminal.advanced.panelFontSize', '补全面板字号')}>
        <LiveNumber value={s.autocomplete.panelFontSize} onValue={(n) => patch((c) => ({ ...c, autocomplete: { ...c.autocomplete, panelFontSize: n } }))} />
      </SettingRow>
      <SettingRow label="convertEol" description={t('settings.terminal.advanced.convertEolDesc', '将 \\n 转为 \\r\\n 以兼容部分程序输出')}>
        <Toggle checked={s.xterm.convertEol} onChange={(v) => setXterm({ convertEol: v })} />
      </SettingRow>
      <SettingRow label={t('settings.terminal.advanced.ctrlL', 'Ctrl+L 保留回滚记录')} description={t('settings.terminal.advanced.ctrlLDesc', '按 Ctrl+L 清屏后，仍可向上滚动查看之前的终端日志')}>
        <Toggle checked={s.xterm.preserveScrollbackOnCtrlL} onChange={(v) => setXterm({ preserveScrollbackOnCtrlL: v })} />
      </SettingRow>
      <SettingRow
        label="allowProposedApi"
        description={t('settings.terminal.advanced.proposedDesc', '启用终端的试验（proposed）API，主要用于 decorations（搜索命中高亮/标记等）。这是实验特性，升级终端组件版本后可能出现兼容性变化。')}
      >
        <Toggle checked={s.xterm.allowProposedApi} onChange={(v) => setXterm({ allowProposedApi: v })} />
      </SettingRow>
      <SettingRow
        label={t('settings.terminal.advanced.osc52', 'OSC 52 剪贴板')}
        description={t('settings.terminal.advanced.osc52Desc', '允许远程程序（如 zellij、tmux、vim）通过 OSC 52 序列写入本地剪贴板。关闭后可提高安全性，但远程程序的复制功能将无法使用。')}
      >
        <Toggle checked={s.xterm.allowOsc52Clipboard} onChange={(v) => setXterm({ allowOsc52Clipboard: v })} testId="osc52" />
      </SettingRow>
      <SettingRow label={t('settings.terminal.advanced.webgl', 'WebGL 渲染器')} description={t('settings.terminal.advanced.webglDesc', '启用后可提升渲染效果与性能；不支持时会自动回退')}>
        <Toggle checked={s.renderer.enableWebgl} onChange={(v) => patch((c) => ({ ...c, renderer: { ...c.renderer, enableWebgl: v } }))} />
      </SettingRow>
      <h4 className="settings-group-title">{t('settings.terminal.mouse.title', '鼠标行为')}</h4>
      <SettingRow label={t('settings.terminal.mouse.copyOnSelect', '选中即复制')} description={t('settings.terminal.mouse.copyOnSelectDesc', '鼠标选中文本后自动复制到剪贴板（类似 PuTTY）')}>
        <Toggle checked={s.mouse.copyOnSelect} onChange={(v) => setMouse({ copyOnSelect: v })} testId="copy-on-select" />
      </SettingRow>
      <SettingRow label={t('settings.terminal.mouse.rightClick', '右键粘贴')} description={t('settings.terminal.mouse.rightClickDesc', '配置右键点击行为')}>
        <select value={s.mouse.rightClickPaste} onChange={(e) => setMouse({ rightClickPaste: e.target.value as TerminalSettings['mouse']['rightClickPaste'] })} data-testid="right-click">
          <option value="disabled">{t('settings.terminal.mouse.menu', '显示菜单')}</option>
          <option value="always">{t('settings.terminal.mouse.always', '始终粘贴')}</option>
          <option value="ifContent">{t('settings.terminal.mouse.ifContent', '有内容时粘贴')}</option>
        </select>
      </SettingRow>
      <SettingRow label={t('settings.terminal.mouse.middle', '中键粘贴')} description={t('settings.terminal.mouse.middleDesc', '按下鼠标中键（滚轮键）粘贴剪贴板内容（Linux 常见行为）；关闭时中键保留滚动等原有行为')}>
        <Toggle checked={s.mouse.middleClickPaste} onChange={(v) => setMouse({ middleClickPaste: v })} />
      </SettingRow>
      <SettingRow label={t('settings.terminal.mouse.links', '仅 Ctrl/Command+左键打开链接')} description={t('settings.terminal.mouse.linksDesc', '普通点击和右键不会打开终端中的 URL；复制链接时可避免误触跳转')}>
        <Toggle checked={s.mouse.openLinksOnCtrlClick} onChange={(v) => setMouse({ openLinksOnCtrlClick: v })} />
      </SettingRow>
      <h4 className="settings-group-title">{t('settings.terminal.lineNumbers.title', '行号显示')}</h4>
      <SettingRow label={t('settings.terminal.lineNumbers.show', '显示行号')} description={t('settings.terminal.lineNumbers.desc', '在终端左侧显示行号（实验性功能）')}>
        <Toggle checked={s.lineNumbers.enabled} onChange={(v) => patch((c) => ({ ...c, lineNumbers: { ...c.lineNumbers, enabled: v } }))} testId="line-numbers" />
      </SettingRow>
      <SettingRow
        label={
          <>
            {t('settings.terminal.wide.title', '宽屏模式')} <span className="badge new">NEW</span>
          </>
        }
        description={t('settings.terminal.wide.desc', '开启后新建终端默认使用 300 列宽，可横向滚动查看完整输出（如 ps -aux 的 COMMAND 列）')}
      >
        <Toggle checked={s.wideMode.enabled} onChange={(v) => patch((c) => ({ ...c, wideMode: { ...c.wideMode, enabled: v } }))} testId="wide-mode" />
      </SettingRow>
    </SettingsCard>
  );
}

function AssistPanels() {
  const { t } = useTranslation();
  const { terminalSettings: s } = useGlobalStore();
  const patch = usePatch();
  const d = s.search.decorations;
  const setDecoration = (key: keyof TerminalSettings['search']['decorations'], value: string | undefined) =>
    patch((c) => {
      const decorations = { ...c.search.decorations } as Record<string, unknown>;
      if (value === undefined) delete decorations[key];
      else decorations[key] = value;
      return { ...c, search: { ...c.search, decorations: decorations as TerminalSettings['search']['decorations'] } };
    });
  const perf = s.highlight.performance;
  const setPerf = (fields: Partial<typeof perf>) => patch((c) => ({ ...c, highlight: { ...c.highlight, performance: { ...c.highlight.performance, ...fields } } }));
  const ac = s.autocomplete;
  // Every change of the suggestions writes the group and both older switches together.
  const setAc = (fields: Partial<typeof ac>) =>
    patch((c) => {
      const next = { ...c.autocomplete, ...fields };
      return { ...c, autocomplete: next, autocompleteEnabled: next.enabled, aiSuggestEnabled: next.showAi };
    });
  const off = !ac.enabled;
  const colours: Array<[keyof typeof d, string, string, string]> = [
    ['matchBackground', 'settings.terminal.search.matchBackground', '命中背景', '#555500'],
    ['matchBorder', 'settings.terminal.search.matchBorder', '命中边框', '#FFFF00'],
    ['matchOverviewRuler', 'settings.terminal.search.matchRuler', '概览标尺', '#FFFF00'],
    ['activeMatchBackground', 'settings.terminal.search.activeBackground', '当前命中背景', '#FF6B00'],
    ['activeMatchBorder', 'settings.terminal.search.activeBorder', '当前命中边框', '#FF6B00'],
    ['activeMatchColorOverviewRuler', 'settings.terminal.search.activeRuler', '当前概览标尺', '#FF6B00'],
  ];
  return (
    <>
      <SettingsCard title={t('settings.terminal.search.title', '搜索高亮')} description={t('settings.terminal.search.desc', '调整终端搜索命中与当前命中的高亮颜色')}>
        <div className="settings-colors">
          {colours.map(([key, labelKey, label, fallback]) => (
            <SettingRow key={key} label={t(labelKey, label)}>
              <ColorField value={d[key] as string | undefined} fallback={fallback} label={t(labelKey, label)} onValue={(v) => setDecoration(key, v)} />
            </SettingRow>
          ))}
        </div>
      </SettingsCard>
      <SettingsCard title={t('settings.terminal.highlight.title', '高亮性能')} description={t('settings.terminal.highlight.desc', '调整高亮扫描范围与节流参数（过大可能影响性能）')}>
        <SettingRow label={t('settings.terminal.highlight.extraRows', '额外扫描行数')}>
          <LiveNumber value={perf.extraScanRows} onValue={(n) => setPerf({ extraScanRows: n })} testId="extra-rows" />
        </SettingRow>
        <SettingRow label={t('settings.terminal.highlight.maxDecorations', '单次最大装饰数')}>
          <LiveNumber value={perf.maxDecorationsPerUpdate} onValue={(n) => setPerf({ maxDecorationsPerUpdate: n })} />
        </SettingRow>
        <SettingRow label={t('settings.terminal.highlight.maxLine', '单行最大长度')}>
          <LiveNumber value={perf.maxLineLength} onValue={(n) => setPerf({ maxLineLength: n })} />
        </SettingRow>
        <SettingRow label={t('settings.terminal.highlight.debounce', '节流(ms)')}>
          <LiveNumber value={perf.debounceMs} onValue={(n) => setPerf({ debounceMs: n })} />
        </SettingRow>
        <SettingRow label={t('settings.terminal.highlight.onScroll', '滚动时补渲染高亮')} description={t('settings.terminal.highlight.onScrollDesc', '启用后，向上滚动查看历史输出时也会刷新高亮（可能增加 CPU 占用并导致滚动卡顿）')}>
          <Toggle checked={s.highlight.updateOnScroll} onChange={(v) => patch((c) => ({ ...c, highlight: { ...c.highlight, updateOnScroll: v } }))} />
        </SettingRow>
        <SettingRow label={t('settings.terminal.highlight.altScreen', '备用缓冲区跳过高亮')} description={t('settings.terminal.highlight.altScreenDesc', '在 vim/less 等全屏程序中自动禁用关键词高亮；top 监控界面仍保留高亮')}>
          <Toggle checked={s.skipHighlightInAltScreen} onChange={(v) => patch((c) => ({ ...c, skipHighlightInAltScreen: v }))} />
        </SettingRow>
      </SettingsCard>
      <SettingsCard title={t('settings.terminal.autocomplete.title', '智能提示')} description={t('settings.terminal.autocomplete.desc', '输入命令时显示历史命令和常用命令建议')} testId="panel-autocomplete">
        <SettingRow label={t('settings.terminal.autocomplete.title', '智能提示')}>
          <Toggle checked={ac.enabled} onChange={(v) => setAc({ enabled: v })} testId="autocomplete" />
        </SettingRow>
        <SettingRow label={t('settings.terminal.autocomplete.ai', 'AI 命令翻译')} description={t('settings.terminal.autocomplete.aiDesc', '将自然语言翻译为 Shell 命令')} disabled={off}>
          <Toggle checked={ac.showAi} disabled={off} onChange={(v) => setAc({ showAi: v })} testId="ai-suggest" />
        </SettingRow>
        <h4 className="settings-group-title">{t('settings.terminal.autocomplete.advanced', '智能提示（高级）')}</h4>
        <div className="settings-desc">{t('settings.terminal.autocomplete.advancedDesc', '调整触发阈值、建议来源与面板定位参数')}</div>
        <SettingRow label={t('settings.terminal.autocomplete.minChars', '触发最小字符数')} disabled={off}>
          <LiveNumber value={ac.minChars} disabled={off} onValue={(n) => setAc({ minChars: n })} />
        </SettingRow>
        <SettingRow label={t('settings.terminal.autocomplete.maxSuggestions', '最大建议数')} disabled={off}>
          <LiveNumber value={ac.maxSuggestions} disabled={off} onValue={(n) => setAc({ maxSuggestions: n })} />
        </SettingRow>
        <SettingRow label={t('settings.terminal.autocomplete.lineHeight', '面板行高兜底(px)')} disabled={off}>
          <LiveNumber value={ac.panelLineHeightFallback} disabled={off} onValue={(n) => setAc({ panelLineHeightFallback: n })} />
        </SettingRow>
        <SettingRow label={t('settings.terminal.autocomplete.showAi', '显示 AI 建议')} disabled={off}>
          <Segmented
            disabled={off}
            options={[
              ['on', t('settings.terminal.autocomplete.on', '开启')],
              ['off', t('settings.terminal.autocomplete.off', '关闭')],
            ]}
            value={ac.showAi ? 'on' : 'off'}
            onChange={(v) => setAc({ showAi: v === 'on' })}
          />
        </SettingRow>
        {(
          [
            ['showHistory', 'settings.terminal.autocomplete.history', '显示历史命令', 'settings.terminal.autocomplete.historyDesc', '优先从历史命令中提供建议'],
            ['showCommands', 'settings.terminal.autocomplete.commands', '显示命令库', 'settings.terminal.autocomplete.commandsDesc', '从内置常用命令库提供建议'],
            ['showSnippets', 'settings.terminal.autocomplete.snippets', '显示快捷命令', 'settings.terminal.autocomplete.snippetsDesc', '从你的快捷命令中提供建议'],
            ['enableForSerial', 'settings.terminal.autocomplete.serial', '串口命令提示', 'settings.terminal.autocomplete.serialDesc', '为串口会话启用命令自动补全'],
          ] as const
        ).map(([key, lk, label, dk, desc]) => (
          <SettingRow key={key} label={t(lk, label)} description={t(dk, desc)} disabled={off}>
            <Toggle checked={ac[key]} disabled={off} onChange={(v) => setAc({ [key]: v })} />
          </SettingRow>
        ))}
      </SettingsCard>
    </>
  );
}
