// The About tab: version and build, the log folder, the feedback link, and the community
// and partner lists of the maker's web service (this build has none: the cards stay hidden).
import { ExternalLink, FolderOpen, MessageSquare, Users } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { invoke } from '../../lib/bridge';
import { useGlobalStore } from '../../store/GlobalProvider';
import { errorText } from '../../store/util';
import { getTheme } from '../themes/themes';
import { ProductCard } from './BasicTab';
import { isWebAddress, openExternal } from './openExternal';
import { RestoreHeader, SettingsCard } from './ui';

/** The maker's web service; this build has none, so the two lists are never fetched. */
export const ABOUT_API_BASE = '';
/** Tests name a service on loopback here. */
export const ABOUT_API_BASE_VAR = 'MARVOLT_ABOUT_API_BASE';

/** The service address: the constant, or an http(s) address from the test variable. */
export function useAboutApiBase(): string | null {
  const [base, setBase] = useState<string | null>(ABOUT_API_BASE || null);
  useEffect(() => {
    if (ABOUT_API_BASE) return;
    invoke<string | null>('get_env_var', { name: ABOUT_API_BASE_VAR })
      .then((v) => setBase(isWebAddress(v) ? v : ''))
      .catch(() => setBase(''));
  }, []);
  return base;
}
export const FEEDBACK_URL = 'https://feedback.marvolt.invalid/';
/**
 * Whether `url` can be offered at all: a name under ".invalid" never resolves (it stands in
 * where a build has no address of its own), so no button leads to it.
 */
export function reachableAddress(url: string): boolean {
  try {
    const host = new URL(url).hostname;
    return host !== '' && host !== 'invalid' && !host.endsWith('.invalid');
  } catch {
    return false;
  }
}
export const BUILD_NAME = 'production';
const LOG_DIR_TIMEOUT_MS = 7000;

export interface CommunityGroup {
  id: string;
  name: string;
  url: string;
}

export interface PartnerProduct {
  id: string;
  name: string;
  description: string;
  url: string;
  svgWhite: string;
  svgBlack: string;
  sort: number;
}

/**
 * An image source for a logo or QR code: an http(s) address, an image data URL, or SVG text
 * turned into a data URL. Markup is never put into the page; anything else is no image.
 */
export function imageSource(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (!text) return null;
  if (/^data:image\/(png|jpeg|gif|webp|svg\+xml)[;,]/i.test(text)) return text;
  if (isWebAddress(text)) return text;
  if (/^<svg[\s>]/i.test(text) || /^<\?xml[^>]*>\s*<svg[\s>]/i.test(text)) return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}`;
  return null;
}

export function readGroups(value: unknown): CommunityGroup[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((g): g is Record<string, unknown> => !!g && typeof g === 'object')
    .map((g) => ({ id: String(g.id ?? ''), name: String(g.name ?? ''), url: typeof g.url === 'string' ? g.url : '' }))
    .filter((g) => g.url.trim() !== '' && imageSource(g.url) !== null);
}

export function readPartners(value: unknown): PartnerProduct[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object')
    .map((p) => ({
      id: String(p.id ?? ''),
      name: String(p.name ?? ''),
      description: String(p.description ?? ''),
      url: typeof p.url === 'string' ? p.url : '',
      svgWhite: typeof p.svgWhite === 'string' ? p.svgWhite : '',
      svgBlack: typeof p.svgBlack === 'string' ? p.svgBlack : '',
      sort: Number(p.sort) || 0,
    }))
    .sort((a, b) => a.sort - b.sort);
}

async function fetchList(base: string, path: string): Promise<unknown> {
  const response = await fetch(`${base.replace(/\/+$/, '')}${path}`, { credentials: 'omit', referrerPolicy: 'no-referrer' });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.json();
}

function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return Promise.race([promise, new Promise<never>((_, reject) => (timer = setTimeout(() => reject(new Error(message)), ms)))]).finally(() => clearTimeout(timer));
}

/** Opens the address in the system browser; when that fails, shows it to copy. */
function useExternal() {
  const [address, setAddress] = useState<string | null>(null);
  const open = (url: string) => {
    if (!isWebAddress(url)) return;
    void openExternal(url).then((ok) => !ok && setAddress(url));
  };
  return { address, open, dismiss: () => setAddress(null) };
}

export function AboutTab() {
  const apiBase = useAboutApiBase();
  return apiBase === null ? null : <AboutBody apiBase={apiBase} />;
}

export function AboutBody({ apiBase }: { apiBase: string }) {
  const { t } = useTranslation();
  const { terminalThemeId } = useGlobalStore();
  const dark = getTheme(terminalThemeId).isDark;
  const [logDir, setLogDir] = useState<string>('');
  const [logError, setLogError] = useState<string>('');
  const [opening, setOpening] = useState(false);
  const busy = useRef(false);
  const [groups, setGroups] = useState<CommunityGroup[] | null>(apiBase ? null : []);
  const [partners, setPartners] = useState<PartnerProduct[] | null>(apiBase ? null : []);
  const [qr, setQr] = useState<CommunityGroup | null>(null);
  const external = useExternal();

  useEffect(() => {
    withTimeout(invoke<string>('get_log_dir', {}), LOG_DIR_TIMEOUT_MS, t('settings.about.logTimeout', '打开日志目录超时，请使用下方路径手动打开。'))
      .then((dir) => setLogDir(String(dir)))
      .catch((error: unknown) => setLogError(errorText(error)));
  }, [t]);

  useEffect(() => {
    if (!apiBase) return;
    let gone = false;
    fetchList(apiBase, '/groups_qrcode')
      .then((v) => !gone && setGroups(readGroups(v)))
      .catch((error: unknown) => {
        console.error('Failed to fetch group QR codes:', error);
        if (!gone) setGroups([]);
      });
    fetchList(apiBase, '/friends')
      .then((v) => !gone && setPartners(readPartners(v)))
      .catch((error: unknown) => {
        console.error('Failed to fetch friends:', error);
        if (!gone) setPartners([]);
      });
    return () => {
      gone = true;
    };
  }, [apiBase]);

  const openLogDir = async () => {
    if (busy.current) return;
    busy.current = true;
    setOpening(true);
    setLogError('');
    try {
      await withTimeout(invoke('open_log_dir', {}), LOG_DIR_TIMEOUT_MS, t('settings.about.logTimeout', '打开日志目录超时，请使用下方路径手动打开。'));
    } catch (error) {
      setLogError(`${t('settings.about.openLogFailed', '打开日志目录失败')}: ${errorText(error)}`);
    } finally {
      busy.current = false;
      setOpening(false);
    }
  };

  return (
    <div className="settings-tab-body" data-testid="tab-ABOUT">
      <RestoreHeader title={t('settings.tabs.about', '关于')} />
      <SettingsCard>
        <ProductCard>
          <div className="settings-desc">
            {t('settings.about.build', '构建环境')}: {BUILD_NAME}
          </div>
        </ProductCard>
      </SettingsCard>
      <SettingsCard title={t('settings.about.logs', '日志与诊断')} description={t('settings.about.logsDesc', '如果遇到问题，您可以导出日志文件发送给开发者以帮助排查问题。')}>
        <button type="button" className="btn" onClick={() => void openLogDir()} disabled={opening} data-testid="open-log-dir">
          <FolderOpen size={14} /> {opening ? t('settings.about.opening', '正在打开…') : t('settings.about.openLogDir', '打开日志目录')}
        </button>
        <div className="settings-desc">{t('settings.about.logPathHint', '无法自动打开时，可复制此路径到文件管理器中打开。')}</div>
        <input className="settings-readonly" readOnly value={logDir} onClick={(e) => e.currentTarget.select()} data-testid="log-dir" />
        {logError && <div className="text-danger" data-testid="log-error">{logError}</div>}
      </SettingsCard>
      {reachableAddress(FEEDBACK_URL) && (
        <SettingsCard title={t('settings.about.feedback', '反馈与建议')} description={t('settings.about.feedbackDesc', '如果您有任何问题、建议或反馈，欢迎通过以下渠道联系我们。')}>
          <button type="button" className="btn" onClick={() => external.open(FEEDBACK_URL)} data-testid="feedback">
            <MessageSquare size={14} /> {t('settings.about.feedbackButton', '提交反馈')}
          </button>
        </SettingsCard>
      )}
      {groups === null && (
        <SettingsCard title={t('settings.about.community', '加入社群')}>
          <div className="spinner" />
        </SettingsCard>
      )}
      {groups && groups.length > 0 && (
        <SettingsCard title={t('settings.about.community', '加入社群')} description={t('settings.about.communityDesc', '加入我们的社群，与其他用户交流经验、获取最新资讯。')} testId="community-card">
          <div className="about-buttons">
            {groups.map((g) => (
              <button key={g.id} type="button" className="btn" onClick={() => setQr(g)}>
                <Users size={14} /> {g.name}
              </button>
            ))}
          </div>
        </SettingsCard>
      )}
      {partners && partners.length > 0 && (
        <SettingsCard title={t('settings.about.partners', '小伙伴们')} description={t('settings.about.partnersDesc', '感谢以下优秀产品与我们合作')} testId="partners-card">
          <div className="about-partners">
            {partners.map((p) => (
              <PartnerButton key={p.id} partner={p} dark={dark} onOpen={external.open} />
            ))}
          </div>
        </SettingsCard>
      )}
      {qr && (
        <Modal title={qr.name} onClose={() => setQr(null)} testId="qr-dialog">
          {imageSource(qr.url) && <img src={imageSource(qr.url)!} alt={qr.name} style={{ maxWidth: '80vw', maxHeight: '60vh' }} />}
          <p className="settings-desc">{t('settings.about.scan', '使用手机扫描二维码加入')}</p>
        </Modal>
      )}
      {external.address && (
        <Modal title={t('settings.about.openFailed', '无法打开浏览器')} onClose={external.dismiss} testId="copy-address">
          <p className="settings-desc">{t('settings.about.copyAddress', '请复制以下地址，在浏览器中打开：')}</p>
          <input className="settings-readonly" readOnly value={external.address} onClick={(e) => e.currentTarget.select()} />
        </Modal>
      )}
    </div>
  );
}

function PartnerButton({ partner, dark, onOpen }: { partner: PartnerProduct; dark: boolean; onOpen(url: string): void }) {
  const first = imageSource(dark ? partner.svgWhite : partner.svgBlack);
  const other = imageSource(dark ? partner.svgBlack : partner.svgWhite);
  const [src, setSrc] = useState(first ?? other);
  const [switched, setSwitched] = useState(!first);
  return (
    <button type="button" className="about-partner" onClick={() => onOpen(partner.url)} disabled={!isWebAddress(partner.url)}>
      {src && (
        <img
          src={src}
          alt=""
          onError={() => {
            if (!switched && other) {
              setSwitched(true);
              setSrc(other);
            } else setSrc(null);
          }}
        />
      )}
      <span className="about-partner-text">
        <span className="about-partner-name">{partner.name}</span>
        <span className="settings-desc">{partner.description}</span>
      </span>
      <ExternalLink size={12} />
    </button>
  );
}
