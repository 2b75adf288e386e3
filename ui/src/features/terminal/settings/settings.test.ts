import { describe, expect, it } from 'vitest';
import { compatibilityPreset, legacyScenarioPreset, modernPreset, normalizeSshAlgorithms, sshAlgorithmsJson } from './sshAlgorithms';
import { DEFAULT_FONT_FAMILY, composeFontStack, normalizeTerminalSettings, readExportSettings, readTerminalSettings } from './terminalSettings';
import { defaultTerminalShortcuts, readTerminalShortcuts, runsAction } from './terminalShortcuts';
import { readCwdMap, writeCwdMap, CWD_MAP_LIMIT } from './useTerminalPreferences';

describe('terminal settings normaliser', () => {
  const n = (stored: unknown) => normalizeTerminalSettings(stored);

  it.each([
    ['font size above, min below, max above their ranges', { appearance: { fontSize: 200, fontSizeMin: 2, fontSizeMax: 500 } }, (s: ReturnType<typeof n>) => [s.appearance.fontSize, s.appearance.fontSizeMin, s.appearance.fontSizeMax], [96, 6, 96]],
    ['line height "abc"', { appearance: { lineHeight: 'abc' } }, (s: ReturnType<typeof n>) => s.appearance.lineHeight, 1],
    ['line height 5', { appearance: { lineHeight: 5 } }, (s: ReturnType<typeof n>) => s.appearance.lineHeight, 3],
    ['line height 0.5', { appearance: { lineHeight: 0.5 } }, (s: ReturnType<typeof n>) => s.appearance.lineHeight, 1],
    ['font size as text', { appearance: { fontSize: '15' } }, (s: ReturnType<typeof n>) => s.appearance.fontSize, 15],
    ['scrollback 10', { xterm: { scrollback: 10 } }, (s: ReturnType<typeof n>) => s.xterm.scrollback, 100],
    ['wide mode 50 columns', { wideMode: { cols: 50 } }, (s: ReturnType<typeof n>) => s.wideMode.cols, 80],
    ['wide mode columns not a number', { wideMode: { cols: 'x' } }, (s: ReturnType<typeof n>) => s.wideMode.cols, 300],
    ['highlight limits', { highlight: { performance: { extraScanRows: 900, debounceMs: -4, maxLineLength: '7' } } }, (s: ReturnType<typeof n>) => [s.highlight.performance.extraScanRows, s.highlight.performance.debounceMs, s.highlight.performance.maxLineLength, s.highlight.performance.maxDecorationsPerUpdate], [500, 0, 7, 2000]],
    ['updateOnScroll not a boolean', { highlight: { updateOnScroll: 'yes' } }, (s: ReturnType<typeof n>) => s.highlight.updateOnScroll, false],
    ['older switch off without the group', { autocompleteEnabled: false }, (s: ReturnType<typeof n>) => [s.autocomplete.enabled, s.autocompleteEnabled], [false, false]],
    ['older switch off with the group on', { autocompleteEnabled: false, autocomplete: { enabled: true } }, (s: ReturnType<typeof n>) => [s.autocomplete.enabled, s.autocompleteEnabled], [true, true]],
    ['older AI switch on', { aiSuggestEnabled: true }, (s: ReturnType<typeof n>) => [s.autocomplete.showAi, s.aiSuggestEnabled], [true, true]],
    ['background .MP4 stored as image', { background: { imagePath: 'C:/bg/x.MP4', mediaType: 'image', image: 'old' } }, (s: ReturnType<typeof n>) => [s.background.mediaType, 'image' in s.background], ['video', false]],
    ['background opacity', { background: { opacity: 1 } }, (s: ReturnType<typeof n>) => s.background.opacity, 5],
    ['env mode unknown', { localPty: { envMode: 'weird' } }, (s: ReturnType<typeof n>) => s.localPty.envMode, 'system'],
    ['restore tabs not a boolean', { restoreTabsOnStartup: 'no' }, (s: ReturnType<typeof n>) => s.restoreTabsOnStartup, true],
    ['blank font family', { appearance: { fontFamily: '   ' } }, (s: ReturnType<typeof n>) => s.appearance.fontFamily, DEFAULT_FONT_FAMILY],
    ['session log mode and folder', { sessionLogDefaults: { mode: 'raw', logDir: '' } }, (s: ReturnType<typeof n>) => [s.sessionLogDefaults.mode, s.sessionLogDefaults.logDir, s.sessionLogDefaults.enabled, s.sessionLogDefaults.autoFilename], ['printable', null, false, true]],
    ['a group stored as a text', { mouse: 'x' }, (s: ReturnType<typeof n>) => s.mouse.rightClickPaste, 'disabled'],
  ])('%s', (_name, stored, read, expected) => {
    expect(read(n(stored))).toEqual(expected);
  });

  it('starts from safe defaults: LF returns the cursor, no line numbers, no clipboard writes by programs', () => {
    const s = n(undefined);
    expect(s.xterm.convertEol).toBe(true);
    expect(s.lineNumbers.enabled).toBe(false);
    expect(s.xterm.allowOsc52Clipboard).toBe(false);
    expect(s.sshAlgorithms).toEqual(compatibilityPreset());
  });

  it('keeps unknown fields through every write and is stable when applied twice', () => {
    const once = n({ custom: { a: 1 }, appearance: { fontSize: 20, extra: 'x' } });
    expect(once.custom).toEqual({ a: 1 });
    expect(once.appearance.extra).toBe('x');
    expect(n(JSON.parse(JSON.stringify(once)))).toEqual(once);
  });

  it('reads unreadable stored text as the defaults', () => {
    expect(readTerminalSettings('{broken')).toEqual(n(undefined));
    expect(readExportSettings('nope')).toEqual({ quality: 10, fps: 10, enableWatermark: true, autoRecord: false });
    expect(readExportSettings('{"fps":20}').fps).toBe(20);
  });
});

describe('SSH algorithm preferences', () => {
  it('keeps stored lists that are lists and replaces the rest', () => {
    const stored = { mode: 'custom', macs: 'hmac-sha1', kex: ['curve25519-sha256'] };
    const out = normalizeSshAlgorithms(stored);
    expect(out.macs).toEqual(compatibilityPreset().macs);
    expect(out.kex).toEqual(['curve25519-sha256']);
    expect(out.mode).toBe('custom');
  });

  it('has the presets the editor applies', () => {
    expect(modernPreset().ciphers).not.toContain('aes128-cbc');
    expect(modernPreset().compression).toEqual(['none']);
    expect(legacyScenarioPreset().hostKeys).toContain('ssh-rsa');
    expect(legacyScenarioPreset().mode).toBe('custom');
  });

  it.each([
    [undefined, null],
    [null, null],
    [{ mode: 'modern' }, '{"mode":"modern"}'],
  ])('sends %j as %j', (value, text) => {
    expect(sshAlgorithmsJson(value)).toBe(text);
  });

  it('sends null for a record that cannot be serialised', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(sshAlgorithmsJson(cyclic)).toBeNull();
  });
});

describe('font stack', () => {
  it.each([
    ['sans-serif', '"Calvex Terminal Symbols", sans-serif'],
    ['', '"JetBrains Mono", "Calvex Terminal Symbols", monospace'],
    ['Fira Code', '"Fira Code", "Calvex Terminal Symbols", monospace'],
    ["'My \"Font\"', Menlo", '"My \\"Font\\"", Menlo, "Calvex Terminal Symbols", monospace'],
    ['"A, B", serif, monospace', '"A, B", "Calvex Terminal Symbols", serif, monospace'],
    ['Calvex Terminal Symbols, Hack', '"Calvex Terminal Symbols", Hack, monospace'],
  ])('%j gives %j', (family, stack) => {
    expect(composeFontStack(family)).toBe(stack);
  });
});

describe('terminal shortcuts', () => {
  it('has the platform defaults and their conflict modes', () => {
    const other = defaultTerminalShortcuts(false);
    const mac = defaultTerminalShortcuts(true);
    expect(other.find((b) => b.id === 'TERM_CLEAR')).toMatchObject({ keys: ['Ctrl', 'L'], conflictMode: 'smart' });
    expect(mac.find((b) => b.id === 'TERM_CLEAR')).toMatchObject({ keys: ['Meta', 'K'], conflictMode: 'app' });
    expect(other.map((b) => b.id)).toHaveLength(8);
  });

  it('appends missing ids to a stored list and keeps the stored ones as they are', () => {
    const stored = JSON.stringify([{ id: 'TERM_COPY', label: 'x', keys: ['Ctrl', 'Q'], conflictMode: 'terminal' }]);
    const { list, changed } = readTerminalShortcuts(stored, false);
    expect(changed).toBe(true);
    expect(list[0]).toEqual({ id: 'TERM_COPY', label: 'x', keys: ['Ctrl', 'Q'], conflictMode: 'terminal' });
    expect(list).toHaveLength(8);
    expect(readTerminalShortcuts('[oops', false).list).toEqual(defaultTerminalShortcuts(false));
  });

  it.each([
    ['TERM_COPY', 'smart', false, false],
    ['TERM_COPY', 'smart', true, true],
    ['TERM_PASTE', 'smart', false, true],
    ['TERM_COPY', 'app', false, true],
    ['TERM_SEARCH', 'terminal', true, false],
  ] as const)('%s in %s mode with selection %s runs the action: %s', (id, mode, selection, runs) => {
    expect(runsAction({ id, conflictMode: mode }, selection)).toBe(runs);
  });
});

describe('working-directory map', () => {
  it('reads pairs, skips malformed ones and keeps the newest entries when writing', () => {
    const map = readCwdMap(JSON.stringify([['a', '/x'], ['b'], [1, '/y'], ['c', '/z']]));
    expect([...map]).toEqual([
      ['a', '/x'],
      ['c', '/z'],
    ]);
    const big = new Map(Array.from({ length: CWD_MAP_LIMIT + 5 }, (_, i) => [`k${i}`, `/d${i}`] as [string, string]));
    const written = JSON.parse(writeCwdMap(big)) as Array<[string, string]>;
    expect(written).toHaveLength(CWD_MAP_LIMIT);
    expect(written[written.length - 1]).toEqual([`k${CWD_MAP_LIMIT + 4}`, `/d${CWD_MAP_LIMIT + 4}`]);
    expect(readCwdMap('not json').size).toBe(0);
  });
});
