import { describe, expect, it } from 'vitest';
import { hostFormTerminalSettings } from './preferences';

describe("the host form's terminal settings", () => {
  it.each<[string, string | null, unknown]>([
    ['nothing stored', null, { enabled: false, mode: 'printable', logDir: null, autoFilename: true }],
    ['a broken object', '{not json', { enabled: false, mode: 'printable', logDir: null, autoFilename: true }],
    ['stored defaults', '{"sessionLogDefaults":{"enabled":true,"mode":"all","logDir":"/l","autoFilename":false}}',
      { enabled: true, mode: 'all', logDir: '/l', autoFilename: false }],
    ['an unknown mode and an empty folder', '{"sessionLogDefaults":{"enabled":true,"mode":"raw","logDir":""}}',
      { enabled: true, mode: 'printable', logDir: null, autoFilename: true }],
  ])('%s', (_name, text, expected) => {
    expect(hostFormTerminalSettings(text).sessionLogDefaults).toEqual(expected);
  });

  it('passes the algorithm preferences on as stored', () => {
    const algorithms = { mode: 'custom', kex: ['curve25519-sha256'] };
    expect(hostFormTerminalSettings(JSON.stringify({ sshAlgorithms: algorithms })).sshAlgorithms).toEqual(algorithms);
    expect(hostFormTerminalSettings('{}')).not.toHaveProperty('sshAlgorithms');
  });
});

describe('applying a theme', () => {
  it('sets the colour scheme of native controls from the theme', async () => {
    const { applyTheme } = await import('./preferences');
    const root = document.createElement('div');
    applyTheme('tokyo-night', root);
    expect(root.style.colorScheme).toBe('dark');
    applyTheme('nord-light', root);
    expect(root.style.colorScheme).toBe('light');
    expect(root.style.getPropertyValue('--theme-bg')).not.toBe('');
  });
});
