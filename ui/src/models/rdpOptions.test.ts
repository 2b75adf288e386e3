import { describe, expect, it } from 'vitest';

import {
  getDefaultOptions,
  looksLikeLegacyFullscreenDefault,
  migrateLegacyKeyboardHook,
  normalizeSecurityType,
  normalizeSelectedMonitors,
  resolveOptions,
} from './rdpOptions';

describe('getDefaultOptions', () => {
  it('starts full screen without a platform and windowed on macOS and Linux', () => {
    const plain = getDefaultOptions();
    expect([plain.fullscreen, plain.multiMonitor, plain.width, plain.height]).toEqual([true, true, 1920, 1080]);
    for (const platform of ['macos', 'linux']) {
      const o = getDefaultOptions(platform);
      expect([o.fullscreen, o.multiMonitor, o.width, o.height]).toEqual([false, false, 1280, 800]);
    }
    expect(plain.selectedMonitors).toBe('');
    expect(plain.gatewayPassword).toBe('');
    expect('audioMode' in plain).toBe(false);
  });

  it('gives a fresh copy each time', () => {
    const a = getDefaultOptions();
    a.width = 1;
    expect(getDefaultOptions().width).toBe(1920);
  });
});

describe('resolveOptions', () => {
  it('lays saved keys over the defaults, a saved null included', () => {
    const o = resolveOptions({ colorDepth: 16, width: null, enableDrives: true });
    expect(o.colorDepth).toBe(16);
    expect(o.width).toBeNull();
    expect(o.enableDrives).toBe(true);
    expect(o.height).toBe(1080);
    expect(resolveOptions(null)).toEqual(getDefaultOptions());
  });

  it('turns the older full-screen default into a window on macOS and Linux only', () => {
    const legacy = { fullscreen: true, multiMonitor: true, width: null, height: undefined };
    const linux = resolveOptions(legacy, 'linux');
    expect([linux.fullscreen, linux.multiMonitor, linux.width, linux.height]).toEqual([false, false, 1280, 800]);
    const windows = resolveOptions(legacy, 'windows');
    expect([windows.fullscreen, windows.multiMonitor]).toEqual([true, true]);
    // A chosen size is not the older default.
    const chosen = resolveOptions({ fullscreen: true, multiMonitor: true, width: 2560 }, 'macos');
    expect([chosen.fullscreen, chosen.width]).toEqual([true, 2560]);
  });

  it('migrates a key-combination value saved without the client numbering', () => {
    expect(resolveOptions({ keyboardHook: 0 }).keyboardHook).toBe(2);
    expect(resolveOptions({ keyboardHook: 1, keyboardHookSchema: 'legacy' }).keyboardHook).toBe(0);
    expect(resolveOptions({ keyboardHook: 0, keyboardHookSchema: 'mstsc' }).keyboardHook).toBe(0);
    expect(resolveOptions({ keyboardHook: 0 }).keyboardHookSchema).toBe('mstsc');
    expect(resolveOptions({}).keyboardHook).toBe(2);
  });

  it('normalises the monitor list and the security layer', () => {
    const o = resolveOptions({ selectedMonitors: ' 1, ,2 ,', securityType: 'NLA' as never });
    expect(o.selectedMonitors).toBe('1,2');
    expect(o.securityType).toBe('auto');
    expect(resolveOptions({ selectedMonitors: null }).selectedMonitors).toBe('');
    expect(resolveOptions({ securityType: 'tls' }).securityType).toBe('tls');
  });
});

describe('option helpers', () => {
  it.each([
    [0, 2],
    [1, 0],
    [2, 1],
    [5, 5],
  ])('migrateLegacyKeyboardHook(%i) is %i', (input, output) => {
    expect(migrateLegacyKeyboardHook(input)).toBe(output);
  });

  it('normalizeSecurityType keeps only the three named layers', () => {
    expect(['rdp', 'tls', 'nla', 'auto', 'x', null, undefined].map(normalizeSecurityType)).toEqual([
      'rdp',
      'tls',
      'nla',
      'auto',
      'auto',
      'auto',
      'auto',
    ]);
  });

  it('normalizeSelectedMonitors', () => {
    expect(normalizeSelectedMonitors(undefined)).toBe('');
    expect(normalizeSelectedMonitors('0')).toBe('0');
  });

  it('looksLikeLegacyFullscreenDefault', () => {
    expect(looksLikeLegacyFullscreenDefault({ fullscreen: true, multiMonitor: true, width: 1920, height: 1080 })).toBe(true);
    expect(looksLikeLegacyFullscreenDefault({ fullscreen: true, multiMonitor: false })).toBe(false);
    expect(looksLikeLegacyFullscreenDefault({ fullscreen: true, multiMonitor: true, height: 900 })).toBe(false);
  });
});
