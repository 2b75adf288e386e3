// The page's side of the RDP connection options: the defaults a new RDP host starts from and
// the resolution of saved options into the options a launch or the editor uses.

import type { RdpConnectionOptions, RdpSecurityType } from './records';

// The full record as the page holds it: every key present, texts empty rather than null.
export type ResolvedRdpOptions = Required<Omit<RdpConnectionOptions, 'audioMode'>> &
  Pick<RdpConnectionOptions, 'audioMode'>;

// Platforms whose RDP clients open windowed by default.
function isWindowedPlatform(platform?: string): boolean {
  return platform === 'macos' || platform === 'linux';
}

export function getDefaultOptions(platform?: string): ResolvedRdpOptions {
  const windowed = isWindowedPlatform(platform);
  return {
    fullscreen: !windowed,
    multiMonitor: !windowed,
    selectedMonitors: '',
    width: windowed ? 1280 : 1920,
    height: windowed ? 800 : 1080,
    enableClipboard: true,
    enableFileClipboard: true,
    enableDrives: false,
    enablePrinters: false,
    enableAudio: true,
    colorDepth: 32,
    displayConnectionBar: true,
    connectionType: 7,
    persistentBitmapCache: true,
    keyboardHook: 2,
    keyboardHookSchema: 'mstsc',
    redirectSmartcards: false,
    securityType: 'auto',
    authenticationLevel: 2,
    enableCredSspSupport: true,
    promptForCredentials: true,
    autoreconnect: true,
    autoreconnectMaxRetries: 20,
    disableWallpaper: true,
    disableFullWindowDrag: true,
    disableMenuAnims: true,
    disableThemes: true,
    gatewayEnabled: false,
    gatewayHostname: '',
    gatewayPort: 443,
    gatewayUsername: '',
    gatewayPassword: '',
    gatewayDomain: '',
    gatewayUsageMethod: 1,
    gatewayUseSameCredentials: true,
  };
}

// Older builds saved full screen on several monitors at 1920 by 1080 on every platform.
export function looksLikeLegacyFullscreenDefault(options: Partial<RdpConnectionOptions>): boolean {
  const widthOk = options.width === undefined || options.width === null || options.width === 1920;
  const heightOk = options.height === undefined || options.height === null || options.height === 1080;
  return options.fullscreen === true && options.multiMonitor === true && widthOk && heightOk;
}

// From the older numbering of the key-combination setting to the client's.
export function migrateLegacyKeyboardHook(value: number): number {
  switch (value) {
    case 0:
      return 2;
    case 1:
      return 0;
    case 2:
      return 1;
    default:
      return value;
  }
}

export function normalizeSelectedMonitors(text: string | null | undefined): string {
  if (text === null || text === undefined) return '';
  return text
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part.length > 0)
    .join(',');
}

export function normalizeSecurityType(value: unknown): RdpSecurityType {
  return value === 'rdp' || value === 'tls' || value === 'nla' ? value : 'auto';
}

export function resolveOptions(
  stored: Partial<RdpConnectionOptions> | null | undefined,
  platform?: string,
): ResolvedRdpOptions {
  const saved: Partial<RdpConnectionOptions> = stored ?? {};
  const resolved: Record<string, unknown> = { ...getDefaultOptions(platform) };
  // Every saved key wins, a saved null included.
  for (const [key, value] of Object.entries(saved)) {
    if (value !== undefined) resolved[key] = value;
  }
  const out = resolved as ResolvedRdpOptions;

  if (isWindowedPlatform(platform) && stored && looksLikeLegacyFullscreenDefault(saved)) {
    out.fullscreen = false;
    out.multiMonitor = false;
    if (out.width === null || out.width === undefined) out.width = 1280;
    if (out.height === null || out.height === undefined) out.height = 800;
  }

  const hook = saved.keyboardHook;
  if (hook !== null && hook !== undefined && saved.keyboardHookSchema !== 'mstsc') {
    out.keyboardHook = migrateLegacyKeyboardHook(hook);
  }
  out.keyboardHookSchema = 'mstsc';
  out.selectedMonitors = normalizeSelectedMonitors(out.selectedMonitors);
  out.securityType = normalizeSecurityType(out.securityType);
  return out;
}
