// Panels of the Terminal tab: the default shell, the background media, the monitor filters,
// the recordings folder, session-log defaults, recording export, and the command-line switch.
// Panels whose values live in the native settings table read them once when shown.
import { Copy, FolderOpen, Image as ImageIcon, Trash2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { useToast } from '../../components/Toast';
import { useBriefMark } from '../../components/useBriefMark';
import { invoke } from '../../lib/bridge';
import { localFiles, type ChosenPaths } from '../../lib/localFiles';
import { useCanChoosePaths } from './useCanChoosePaths';
import { useGlobalStore } from '../../store/GlobalProvider';
import { errorText } from '../../store/util';
import { dispatchWindowEvent } from '../../lib/windowEvents';
import { CLI_SETTING_EVENT } from '../cli/CliBridge';
import type { TerminalSettings } from '../terminal/settings/terminalSettings';
import { MONITOR_KEYS, isOnUnlessFalse, monitorFlag, platformOf, shellChoices, shownShell } from './nativeSettings';
import { usePatch } from './usePatch';
import { Pulse, Segmented, SettingRow, SettingsCard, Toggle } from './ui';

const APP_DATA_DIR = 14;

export async function getSetting(key: string): Promise<string | null> {
  try {
    const v = await invoke<string | null>('get_setting', { key });
    return typeof v === 'string' ? v : null;
  } catch {
    return null;
  }
}

export function pickFolder(): Promise<string | null> {
  return localFiles.choosePath({ directory: true });
}

// ---- default shell ------------------------------------------------------------------------

export function ShellPanel() {
  const { t } = useTranslation();
  const { show } = useToast();
  const platform = platformOf();
  const [value, setValue] = useState<string | null>(null);
  useEffect(() => {
    void getSetting('local_shell').then((v) => setValue(shownShell(v, platform)));
  }, [platform]);
  const choices = shellChoices(platform);
  const listed = value !== null && choices.some(([v]) => v === value);
  const save = async () => {
    if (value === null) return;
    try {
      await invoke('set_setting', { key: 'local_shell', value });
      const back = await getSetting('local_shell');
      if (back === value) show(t('settings.terminal.shell.saved', '默认终端已保存'), 'success');
      else show(t('settings.terminal.shell.mismatch', '保存后读取未匹配，请重试'), 'error');
    } catch (error) {
      show(t('settings.saveFailed', { error: errorText(error), defaultValue: '保存失败: {{error}}' }), 'error');
    }
  };
  return (
    <SettingsCard title={t('settings.terminal.shell.title', '默认本地终端')} description={t('settings.terminal.shell.desc', '根据系统自动推荐，可自定义为任意可执行路径')} testId="panel-shell">
      {value === null ? (
        <Pulse />
      ) : (
        <div className="settings-inline">
          <select value={listed ? value : '__custom'} onChange={(e) => e.target.value !== '__custom' && setValue(e.target.value)} data-testid="shell-choice">
            {choices.map(([v, label]) => (
              <option key={v} value={v}>
                {label}
              </option>
            ))}
            <option value="__custom">{t('settings.terminal.shell.custom', '自定义路径')}</option>
          </select>
          <input value={value} onChange={(e) => setValue(e.target.value)} placeholder={t('settings.terminal.shell.placeholder', '或输入自定义可执行文件路径')} data-testid="shell-path" />
          <button type="button" className="btn btn-primary" onClick={() => void save()} data-testid="shell-save">
            {t('common.save', '保存')}
          </button>
        </div>
      )}
    </SettingsCard>
  );
}

// ---- background media ---------------------------------------------------------------------

export const VIDEO_EXTENSIONS = ['mp4', 'm4v', 'mov', 'webm', 'ogv'];
export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'];

/** The copy's file name: terminal_bg_<ms>.<extension in lower case, png when it has none>. */
export function backgroundFileName(source: string, now: number): { name: string; video: boolean } {
  const base = source.split(/[\\/]/).pop() ?? '';
  const dot = base.lastIndexOf('.');
  const ext = dot > 0 && dot < base.length - 1 ? base.slice(dot + 1).toLowerCase() : 'png';
  return { name: `terminal_bg_${now}.${ext}`, video: VIDEO_EXTENSIONS.includes(ext) };
}

/** A page address for a local file; the shell offers no file protocol here, so small files become blobs. */
function useLocalFileUrl(path: string | undefined, video: boolean): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    if (!path) return;
    let made: string | null = null;
    let gone = false;
    invoke<number[]>('plugin:fs|read_file', { path })
      .then((bytes) => {
        if (gone || !Array.isArray(bytes)) return;
        made = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: video ? 'video/mp4' : 'image/*' }));
        setUrl(made);
      })
      .catch(() => {});
    return () => {
      gone = true;
      if (made) URL.revokeObjectURL(made);
    };
  }, [path, video]);
  return url;
}

export function BackgroundPanel() {
  const { t } = useTranslation();
  const { show } = useToast();
  const { terminalSettings: s } = useGlobalStore();
  const patch = usePatch();
  const bg = s.background;
  const preview = useLocalFileUrl(bg.imagePath, bg.mediaType === 'video');
  const setBg = (fields: Partial<TerminalSettings['background']>) => patch((c) => ({ ...c, background: { ...c.background, ...fields } }));

  const choose = async () => {
    let chosen: ChosenPaths | null = null;
    try {
      // A browser's choice arrives as a staged copy, released once copied into place.
      chosen = await localFiles.choosePaths({
        filters: [
          { name: t('settings.terminal.background.all', '图片和视频'), extensions: [...IMAGE_EXTENSIONS, ...VIDEO_EXTENSIONS] },
          { name: t('settings.terminal.background.videos', '视频'), extensions: VIDEO_EXTENSIONS },
          { name: t('settings.terminal.background.images', '图片'), extensions: IMAGE_EXTENSIONS },
        ],
      });
      const source = chosen?.paths[0];
      if (!source) return;
      const appData = await invoke<string>('plugin:path|resolve_directory', { directory: APP_DATA_DIR });
      const folder = await invoke<string>('plugin:path|join', { paths: [appData, 'backgrounds'] });
      if (!(await invoke<boolean>('plugin:fs|exists', { path: folder }))) await invoke('plugin:fs|mkdir', { path: folder, options: { recursive: true } });
      const { name, video } = backgroundFileName(source, Date.now());
      const target = await invoke<string>('plugin:path|join', { paths: [folder, name] });
      await invoke('plugin:fs|copy_file', { fromPath: source, toPath: target });
      if (bg.imagePath) await invoke('plugin:fs|remove', { path: bg.imagePath }).catch(() => {});
      setBg({ imagePath: target, mediaType: video ? 'video' : 'image' });
      show(t('settings.terminal.background.set', '背景设置成功'), 'success');
    } catch (error) {
      console.warn('[settings] background', error);
      show(t('settings.terminal.background.setFailed', '背景设置失败'), 'error');
    } finally {
      await chosen?.release();
    }
  };

  const remove = async () => {
    if (bg.imagePath) await invoke('plugin:fs|remove', { path: bg.imagePath }).catch(() => {});
    patch((c) => {
      const next = { ...c.background, mediaType: 'image' as const };
      delete next.imagePath;
      return { ...c, background: next };
    });
  };

  return (
    <SettingsCard title={t('settings.terminal.background.title', '终端背景')} description={t('settings.terminal.background.desc', '图片或视频背景、透明度与填充方式')} testId="panel-background">
      <div className="settings-inline">
        <button type="button" className="btn" onClick={() => void choose()} data-testid="background-choose">
          <ImageIcon size={14} /> {bg.imagePath ? t('settings.terminal.background.change', '更换背景') : t('settings.terminal.background.choose', '选择背景')}
        </button>
      </div>
      {bg.imagePath && (
        <>
          <div className="background-preview" data-testid="background-preview">
            {preview && (bg.mediaType === 'video' ? <video src={preview} muted loop autoPlay playsInline /> : <img src={preview} alt="" />)}
            <button type="button" className="icon-btn" onClick={() => void remove()} aria-label={t('common.delete', '删除')} data-testid="background-remove">
              <Trash2 size={14} />
            </button>
          </div>
          <SettingRow label={t('settings.terminal.background.opacity', '背景透明度')} description={t('settings.terminal.background.opacityHint', '数值越高背景越清晰')}>
            <span className="settings-inline">
              <input type="range" min={5} max={100} value={bg.opacity} onChange={(e) => setBg({ opacity: Number(e.target.value) })} data-testid="background-opacity" />
              <span>{bg.opacity}%</span>
            </span>
          </SettingRow>
          <SettingRow label={t('settings.terminal.background.size', '填充方式')}>
            <Segmented
              options={[
                ['cover', t('settings.terminal.background.cover', '覆盖')],
                ['contain', t('settings.terminal.background.contain', '适应')],
                ['auto', t('settings.terminal.background.auto', '原始')],
                ['stretch', t('settings.terminal.background.stretch', '拉伸')],
              ]}
              value={bg.size}
              onChange={(v) => setBg({ size: v })}
            />
          </SettingRow>
          <SettingRow label={t('settings.terminal.background.position', '位置')}>
            <Segmented
              options={[
                ['center', t('settings.terminal.background.center', '居中')],
                ['top', t('settings.terminal.background.top', '顶部')],
                ['bottom', t('settings.terminal.background.bottom', '底部')],
                ['left', t('settings.terminal.background.left', '左侧')],
                ['right', t('settings.terminal.background.right', '右侧')],
              ]}
              value={bg.position}
              onChange={(v) => setBg({ position: v })}
            />
          </SettingRow>
        </>
      )}
      <div className="settings-desc">{t('settings.terminal.background.videoHint', '视频建议使用 MP4（H.264）；4K 动态 GIF/WebP 解码开销较高，可能导致卡顿。')}</div>
    </SettingsCard>
  );
}

// ---- monitor ------------------------------------------------------------------------------

interface MonitorValues {
  hideSpecial: boolean;
  hideDocker: boolean;
  hideNics: boolean;
  mounts: string;
  ifaces: string;
}

export function MonitorPanel() {
  const { t } = useTranslation();
  const { show } = useToast();
  const { terminalSettings: s } = useGlobalStore();
  const patch = usePatch();
  const [values, setValues] = useState<MonitorValues | null>(null);
  useEffect(() => {
    void Promise.all(MONITOR_KEYS.map(getSetting)).then(([special, docker, nics, mounts, ifaces]) =>
      setValues({ hideSpecial: monitorFlag(special), hideDocker: monitorFlag(docker), hideNics: monitorFlag(nics), mounts: mounts ?? '', ifaces: ifaces ?? '' }),
    );
  }, []);
  const save = async () => {
    if (!values) return;
    const texts = [String(values.hideSpecial), String(values.hideDocker), String(values.hideNics), values.mounts.trim(), values.ifaces.trim()];
    try {
      await Promise.all(MONITOR_KEYS.map((key, i) => invoke('set_setting', { key, value: texts[i] })));
      show(t('settings.terminal.monitor.saved', 'SSH 系统监控设置已保存'), 'success');
    } catch (error) {
      show(t('settings.saveFailed', { error: errorText(error), defaultValue: '保存失败: {{error}}' }), 'error');
    }
  };
  const set = (fields: Partial<MonitorValues>) => setValues((v) => (v ? { ...v, ...fields } : v));
  return (
    <SettingsCard title={t('settings.terminal.monitor.title', '系统监控')} testId="panel-monitor">
      <SettingRow label={t('settings.terminal.monitor.enable', '启用 SSH 系统监控')} description={t('settings.terminal.monitor.enableDesc', '关闭后停止自动监控采集；文件管理仍可正常打开。适合堡垒机等受限环境')}>
        <Toggle checked={s.systemMonitor.enabled} onChange={(v) => patch((c) => ({ ...c, systemMonitor: { ...c.systemMonitor, enabled: v } }))} testId="monitor-enabled" />
      </SettingRow>
      {values === null ? (
        <Pulse />
      ) : (
        <>
          <SettingRow label={t('settings.terminal.monitor.hideSpecial', '隐藏特殊分区')} description={t('settings.terminal.monitor.hideSpecialDesc', '默认隐藏 EFI/临时/swap 等伪文件系统或小分区，避免误导')}>
            <Toggle checked={values.hideSpecial} onChange={(v) => set({ hideSpecial: v })} testId="monitor-hide-special" />
          </SettingRow>
          <SettingRow label={t('settings.terminal.monitor.hideDocker', '隐藏 Docker 相关分区')} description={t('settings.terminal.monitor.hideDockerDesc', '默认隐藏 /var/lib/docker 等挂载点')}>
            <Toggle checked={values.hideDocker} onChange={(v) => set({ hideDocker: v })} />
          </SettingRow>
          <SettingRow label={t('settings.terminal.monitor.hideNics', '隐藏 Docker/虚拟网卡')} description={t('settings.terminal.monitor.hideNicsDesc', '默认隐藏 docker/br-/veth 等虚拟接口，减少噪声')}>
            <Toggle checked={values.hideNics} onChange={(v) => set({ hideNics: v })} testId="monitor-hide-nics" />
          </SettingRow>
          <SettingRow label={t('settings.terminal.monitor.mounts', '仅监测指定挂载点')} description={t('settings.terminal.monitor.mountsDesc', '留空表示不过滤；多个用空格/逗号/分号分隔（例如：/;/home）')}>
            <input value={values.mounts} onChange={(e) => set({ mounts: e.target.value })} placeholder={t('settings.terminal.monitor.mountsPlaceholder', '例如：/;/home')} data-testid="monitor-mounts" />
          </SettingRow>
          <SettingRow label={t('settings.terminal.monitor.ifaces', '仅监测指定网卡')} description={t('settings.terminal.monitor.ifacesDesc', '留空表示不过滤；多个用空格/逗号/分号分隔（例如：eth0;wlan0）')}>
            <input value={values.ifaces} onChange={(e) => set({ ifaces: e.target.value })} placeholder={t('settings.terminal.monitor.ifacesPlaceholder', '例如：eth0;wlan0')} data-testid="monitor-ifaces" />
          </SettingRow>
          <button type="button" className="btn btn-primary" onClick={() => void save()} data-testid="monitor-save">
            {t('common.save', '保存')}
          </button>
        </>
      )}
    </SettingsCard>
  );
}

// ---- recording ----------------------------------------------------------------------------

export function RecordingPanel() {
  const { t } = useTranslation();
  const { show } = useToast();
  const [dir, setDir] = useState<string | null>(null);
  const browsable = useCanChoosePaths();
  useEffect(() => {
    void (async () => {
      const stored = (await getSetting('recording_dir'))?.trim();
      if (stored) return setDir(stored);
      // Nothing stored: the folder the recording commands use.
      setDir(await invoke<string>('get_recording_dir').catch(() => ''));
    })();
  }, []);
  const browse = async () => {
    try {
      const picked = await pickFolder();
      if (picked) setDir(picked);
    } catch (error) {
      show(t('settings.pickFailed', { error: errorText(error), defaultValue: '选择目录失败: {{error}}' }), 'error');
    }
  };
  const save = async () => {
    const text = (dir ?? '').trim();
    if (!text) return show(t('settings.terminal.recording.pickFirst', '请选择录制保存目录'), 'error');
    try {
      await invoke('set_setting', { key: 'recording_dir', value: text });
      show(t('settings.terminal.recording.saved', '录制目录已保存'), 'success');
    } catch (error) {
      show(t('settings.saveFailed', { error: errorText(error), defaultValue: '保存失败: {{error}}' }), 'error');
    }
  };
  return (
    <div className="settings-block" data-testid="panel-recording">
      <SettingRow label={t('settings.terminal.recording.dir', '录制保存目录')} description={t('settings.terminal.recording.dirDesc', '设置终端录制文件的保存目录')} />
      {dir === null ? (
        <Pulse />
      ) : (
        <div className="settings-inline">
          <input value={dir} onChange={(e) => setDir(e.target.value)} placeholder={t('settings.terminal.recording.placeholder', '选择或输入录制保存目录...')} data-testid="recording-dir" />
          {browsable && (
            <button type="button" className="btn" onClick={() => void browse()}>
              <FolderOpen size={14} /> {t('settings.browse', '浏览')}
            </button>
          )}
          <button type="button" className="btn btn-primary" onClick={() => void save()} data-testid="recording-save">
            {t('common.save', '保存')}
          </button>
        </div>
      )}
    </div>
  );
}

export function SessionLogPanel() {
  const { t } = useTranslation();
  const { terminalSettings: s } = useGlobalStore();
  const patch = usePatch();
  const d = s.sessionLogDefaults;
  const set = (fields: Partial<TerminalSettings['sessionLogDefaults']>) => patch((c) => ({ ...c, sessionLogDefaults: { ...c.sessionLogDefaults, ...fields } }));
  return (
    <div className="settings-block" data-testid="panel-session-log">
      <SettingRow label={t('settings.terminal.sessionLog.title', '会话日志默认')} description={t('settings.terminal.sessionLog.desc', '设置新建主机和临时 SSH 连接的默认日志记录方式')} />
      <SettingRow label={t('settings.terminal.sessionLog.enabled', '新建连接默认记录日志')} description={t('settings.terminal.sessionLog.enabledDesc', '新建主机和临时 SSH 连接默认带上会话日志配置')}>
        <Toggle checked={d.enabled} onChange={(v) => set({ enabled: v })} testId="session-log-enabled" />
      </SettingRow>
      <SettingRow label={t('settings.terminal.sessionLog.mode', '记录模式')} disabled={!d.enabled}>
        <select value={d.mode} disabled={!d.enabled} onChange={(e) => set({ mode: e.target.value === 'all' ? 'all' : 'printable' })}>
          <option value="printable">{t('settings.terminal.sessionLog.printable', '可打印输出')}</option>
          <option value="all">{t('settings.terminal.sessionLog.all', '完整原始输出')}</option>
        </select>
      </SettingRow>
      <SettingRow label={t('settings.terminal.sessionLog.dir', '日志目录')} disabled={!d.enabled}>
        <input value={d.logDir ?? ''} disabled={!d.enabled} placeholder={t('settings.terminal.sessionLog.dirPlaceholder', '留空使用默认日志目录')} onChange={(e) => set({ logDir: e.target.value || null })} />
      </SettingRow>
      <label className="checkbox-row">
        <input type="checkbox" checked={d.autoFilename} disabled={!d.enabled} onChange={(e) => set({ autoFilename: e.target.checked })} />
        <span>{t('settings.terminal.sessionLog.autoName', '自动生成日志文件名')}</span>
      </label>
    </div>
  );
}

export function ExportPanel() {
  const { t } = useTranslation();
  const { exportSettings: e, setExportSettings } = useGlobalStore();
  const set = (fields: Partial<typeof e>) => setExportSettings({ ...e, ...fields });
  return (
    <div className="settings-block" data-testid="panel-export">
      <SettingRow label={t('settings.terminal.export.title', '录制导出设置')} description={t('settings.terminal.export.desc', '配置终端录制导出为 GIF 时的参数')} />
      <SettingRow label={t('settings.terminal.export.autoRecord', '自动录制')} description={t('settings.terminal.export.autoRecordDesc', '打开终端时自动开始录制会话')}>
        <Toggle checked={e.autoRecord} onChange={(v) => set({ autoRecord: v })} testId="auto-record" />
      </SettingRow>
      <SettingRow label={t('settings.terminal.export.watermark', '显示水印')} description={t('settings.terminal.export.watermarkDesc', '在导出的 GIF 右下角显示 Marvolt 水印')}>
        <Toggle checked={e.enableWatermark} onChange={(v) => set({ enableWatermark: v })} />
      </SettingRow>
      <SettingRow label={t('settings.terminal.export.quality', '质量')} description={t('settings.terminal.export.qualityDesc', '数值越小质量越高，文件体积越大（推荐 10-15）')}>
        <span className="settings-inline">
          <span className="muted">{t('settings.terminal.export.better', '更高')}</span>
          <input type="range" min={1} max={30} value={e.quality} onChange={(ev) => set({ quality: Number(ev.target.value) })} data-testid="export-quality" />
          <span className="muted">{t('settings.terminal.export.worse', '更低')}</span>
          <span>{e.quality}</span>
        </span>
      </SettingRow>
      <SettingRow label="FPS" description={t('settings.terminal.export.fpsDesc', '每秒帧数，越高越流畅但文件越大（推荐 10）')}>
        <span className="settings-inline">
          <input type="range" min={5} max={30} step={5} value={e.fps} list="fps-ticks" onChange={(ev) => set({ fps: Number(ev.target.value) })} data-testid="export-fps" />
          <datalist id="fps-ticks">
            {[5, 10, 15, 20, 25, 30].map((v) => (
              <option key={v} value={v} />
            ))}
          </datalist>
          <span>{e.fps}</span>
        </span>
      </SettingRow>
    </div>
  );
}

// ---- command line -------------------------------------------------------------------------

const CLI_EXAMPLES: Array<[string, string]> = [
  ['settings.terminal.cli.exName', 'marvolt connect --name web1'],
  ['settings.terminal.cli.exHost', 'marvolt connect --host 10.0.0.5 --user root --password-env MARVOLT_PASSWORD'],
  ['settings.terminal.cli.exGroup', 'marvolt connect --group prod --tag db --multi latest'],
  ['settings.terminal.cli.exUrl', 'marvolt ssh://root@10.0.0.5:22'],
  ['settings.terminal.cli.exLink', 'marvolt://connect?name=web1&target-mode=saved'],
  ['settings.terminal.cli.exB64', 'marvolt://connect?name_b64=V2ViIFNlcnZlcg%3D%3D'],
];

function CopyButton({ text }: { text: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useBriefMark(2000);
  const copy = async () => {
    try {
      await invoke('plugin:clipboard-manager|write_text', { text });
    } catch {
      await navigator.clipboard?.writeText(text).catch(() => {});
    }
    setCopied(true);
  };
  return (
    <button type="button" className="btn small" onClick={() => void copy()}>
      <Copy size={12} /> {copied ? t('settings.terminal.cli.copied', '已复制') : t('settings.terminal.cli.copy', '复制命令')}
    </button>
  );
}

function CliHelp({ onClose }: { onClose(): void }) {
  const { t } = useTranslation();
  return (
    <Modal title={t('settings.terminal.cli.helpTitle', '外部连接调用')} onClose={onClose} width={640} testId="cli-help">
      <p className="settings-desc">{t('settings.terminal.cli.helpSubtitle', '供脚本、堡垒机和网页安全打开 Marvolt')}</p>
      <p className="settings-desc">
        {t(
          'settings.terminal.cli.helpText',
          '命令行可按名称、地址、分组、标签或关键字选择已保存主机，也可直接连接 ssh:// 与 telnet:// 地址；密码只能通过 --password-env 或 --password-file 从环境变量或文件读取。链接（marvolt://、ssh://、telnet://）打开连接前总会先询问，且不会读取任何本地文件或环境变量。',
        )}
      </p>
      {CLI_EXAMPLES.map(([key, text]) => (
        <div key={key} className="cli-example">
          <code>{text}</code>
          <CopyButton text={text} />
        </div>
      ))}
      <div className="modal-footer">
        <button type="button" className="btn btn-primary" onClick={onClose}>
          {t('settings.terminal.cli.gotIt', '知道了')}
        </button>
      </div>
    </Modal>
  );
}

export function CliPanel() {
  const { t } = useTranslation();
  const { show } = useToast();
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [help, setHelp] = useState(false);
  useEffect(() => {
    void getSetting('cli_enabled').then((v) => setEnabled(isOnUnlessFalse(v)));
  }, []);
  const toggle = async (next: boolean) => {
    try {
      await invoke('set_setting', { key: 'cli_enabled', value: next ? 'true' : 'false' });
      setEnabled(next);
      show(t('settings.terminal.cli.changed', 'CLI 设置已更新，重启应用后生效'), 'success');
      dispatchWindowEvent(CLI_SETTING_EVENT, { enabled: next });
    } catch (error) {
      show(t('settings.saveFailed', { error: errorText(error), defaultValue: '保存失败: {{error}}' }), 'error');
    }
  };
  return (
    <SettingsCard title={t('settings.terminal.cli.group', '命令行支持')} testId="panel-cli">
      {enabled === null ? (
        <Pulse />
      ) : (
        <SettingRow label={t('settings.terminal.cli.title', '命令行连接')} description={t('settings.terminal.cli.desc', '启用后可通过命令行参数快速发起 SSH 连接，例如 marvolt connect --name server')}>
          <span className="settings-inline">
            {enabled && (
              <button type="button" className="btn" onClick={() => setHelp(true)} data-testid="cli-help-open">
                {t('settings.terminal.cli.help', '使用说明')}
              </button>
            )}
            <Toggle checked={enabled} onChange={(v) => void toggle(v)} testId="cli-enabled" />
          </span>
        </SettingRow>
      )}
      {help && <CliHelp onClose={() => setHelp(false)} />}
    </SettingsCard>
  );
}
