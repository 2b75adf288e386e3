import { describe, expect, it, vi } from 'vitest';
import { defaultShortcuts, matchesShortcut } from '../shell/shortcuts';
import { modernPreset } from '../terminal/settings/sshAlgorithms';
import { imageSource, reachableAddress, readGroups, readPartners } from './AboutTab';
import { highlightFocusText, SEARCH_INDEX, searchSettings } from './catalog';
import { buildConfigExport, exportFileName, isSecretField, redact } from './configExport';
import { filterFonts, fontCandidates, fontWeightNumber, quoteFamily } from './fonts';
import { isOnUnlessFalse, monitorFlag, parseListText, platformOf, shellChoices, shownShell } from './nativeSettings';
import { applyMode, applyScenario, isLastChecked, toggleAlgorithm } from './sshAlgorithmEditor';
import { combinationOf, migrateShortcuts, readStoredShortcuts } from './shortcutModel';
import { backgroundFileName } from './terminalPanels';
import { hardBreaks } from './update/ReleaseNotes';
import { progressTracker } from './update/updater';

const zh = (_key: string, fallback: string) => fallback;

describe('settings search', () => {
  it('an empty query finds nothing; words need not stand side by side', () => {
    expect(searchSettings('', zh)).toEqual([]);
    expect(searchSettings('   ', zh)).toEqual([]);
    const ids = searchSettings('ssh rsa', zh).map((e) => e.id);
    expect(ids).toEqual(expect.arrayContaining(['quick-ssh', 'terminal-ssh-algorithms']));
    expect(ids).not.toContain('terminal-ssh-tunnel');
  });

  it.each([
    ['坚果云', ['quick-sync', 'sync-webdav']],
    ['CONVERTEOL', ['terminal-fish-compatibility']],
    ['recording', ['terminal-recording']],
    // the tab id and the section take part too
    ['monitor', ['terminal-monitor']],
    ['zellij', ['terminal-mouse-copy']],
  ])('%s finds %j among the first results', (query, expected) => {
    const ids = searchSettings(query, zh).map((e) => e.id);
    for (const id of expected) expect(ids).toContain(id);
  });

  it('shows at most 24 results and keeps the index order', () => {
    const all = searchSettings('e', zh);
    expect(all.length).toBe(24);
    const order = SEARCH_INDEX.map((e) => e.id);
    expect(all.map((e) => order.indexOf(e.id))).toEqual([...all.map((e) => order.indexOf(e.id))].sort((a, b) => a - b));
  });

  it('searches the texts of the current language', () => {
    const en = (key: string, fallback: string) => (key === 'settings.basic.language' ? 'Interface Language' : fallback);
    expect(searchSettings('interface language', en).map((e) => e.id)).toContain('appearance-language');
  });

  it('highlights the first visible element holding the focus text and restores its outline', () => {
    vi.useFakeTimers();
    const root = document.createElement('div');
    root.innerHTML = '<div><h3 id="hidden">SSH</h3></div><label id="shown">SSH 算法</label>';
    document.body.append(root);
    const visible = (id: string) => ({ width: id === 'shown' ? 10 : 0, height: 10 }) as DOMRect;
    for (const el of root.querySelectorAll<HTMLElement>('*')) el.getBoundingClientRect = () => visible(el.id);
    const shown = root.querySelector<HTMLElement>('#shown')!;
    shown.style.outline = '1px dotted red';
    expect(highlightFocusText(root, '  ssh ')).toBe(shown);
    expect(shown.style.outline).toContain('2px solid');
    expect(shown.style.outlineOffset).toBe('4px');
    vi.advanceTimersByTime(1400);
    expect(shown.style.outline).toBe('1px dotted red');
    expect(highlightFocusText(root, 'not on the page')).toBeNull();
    expect(highlightFocusText(root, '')).toBeNull();
    root.remove();
    vi.useRealTimers();
  });
});

describe('global shortcut migration', () => {
  const defaults = defaultShortcuts(false);
  const keysOf = (list: ReturnType<typeof migrateShortcuts>, id: string) => list.find((b) => b.id === id)?.keys;

  it.each<[string, unknown[], Record<string, string[] | undefined>]>([
    ['an old sync id with the old keys gets the new id and keys', [{ id: 'CLOUD_SYNC', label: '云同步', category: 'SYSTEM', keys: ['Alt', 'Shift', 'U'] }], { SYNC_UPLOAD: ['Alt', 'Shift', 'S'] }],
    ['a sync binding found by its label', [{ id: 'X1', label: 'Upload Backup', category: 'SYSTEM', keys: ['Ctrl', 'U'] }], { SYNC_UPLOAD: ['Ctrl', 'U'], X1: undefined }],
    ['a label outside SYSTEM is no sync binding', [{ id: 'X1', label: '上传备份', category: 'NAVIGATION', keys: ['Ctrl', 'U'] }], { SYNC_UPLOAD: ['Alt', 'Shift', 'S'], X1: undefined }],
    ['an id that no longer exists is dropped', [{ id: 'OLD_ACTION', label: 'x', category: 'SYSTEM', keys: ['Alt', 'q'] }], { OLD_ACTION: undefined }],
    ['the first of an id stays', [
      { id: 'QUICK_OPEN', label: 'a', category: 'NAVIGATION', keys: ['Alt', 'p'] },
      { id: 'QUICK_OPEN', label: 'b', category: 'NAVIGATION', keys: ['Alt', 'o'] },
    ], { QUICK_OPEN: ['Alt', 'p'] }],
    ['a later sync binding on Alt Shift S replaces one with other keys', [
      { id: 'UPLOAD_BACKUP', label: 'x', category: 'SYSTEM', keys: ['Ctrl', 'B'] },
      { id: 'SYNC_UPLOAD', label: 'y', category: 'SYSTEM', keys: ['alt', 'shift', 's'] },
    ], { SYNC_UPLOAD: ['alt', 'shift', 's'] }],
    ['an emptied binding stays disabled', [{ id: 'HOSTS_VIEW', label: 'h', category: 'NAVIGATION', keys: [] }], { HOSTS_VIEW: [] }],
  ])('%s', (_name, stored, expected) => {
    const list = migrateShortcuts(stored, false);
    for (const [id, keys] of Object.entries(expected)) expect(keysOf(list, id)).toEqual(keys);
    // every default id is there once
    expect(list.map((b) => b.id).sort()).toEqual(defaults.map((b) => b.id).sort());
  });

  it('keeps stored labels and order, appends missing ids, and says when it must write back', () => {
    const stored = [{ id: 'SETTINGS_OPEN', label: 'My settings', category: 'SYSTEM', keys: ['Alt', ','] }];
    const read = readStoredShortcuts(JSON.stringify(stored), false);
    expect(read.list[0]).toMatchObject({ id: 'SETTINGS_OPEN', label: 'My settings' });
    expect(read.list).toHaveLength(defaults.length);
    expect(read.changed).toBe(true);
    expect(readStoredShortcuts(JSON.stringify(defaults), false).changed).toBe(false);
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(readStoredShortcuts('{broken', false).list).toEqual(defaults);
    expect(spy).toHaveBeenCalledWith('Failed to parse shortcuts');
    spy.mockRestore();
  });
});

describe('recording and matching shortcuts', () => {
  const key = (init: Partial<KeyboardEvent> & { key: string }) => ({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...init });

  it.each([
    [key({ key: 't', altKey: true }), ['Alt', 'T']],
    [key({ key: 'Shift', shiftKey: true }), ['Shift']],
    [key({ key: ' ', ctrlKey: true }), ['Ctrl', 'Space']],
    [key({ key: 'ArrowLeft', altKey: true, shiftKey: true, ctrlKey: true, metaKey: true }), ['Ctrl', 'Meta', 'Alt', 'Shift', 'Left']],
    [key({ key: 'F5' }), ['F5']],
    [key({ key: ',', metaKey: true }), ['Meta', ',']],
  ])('records %j as %j', (event, keys) => {
    expect(combinationOf(event)).toEqual(keys);
  });

  it('a recorded combination matches the key that made it; modifiers alone never match', () => {
    const recorded = combinationOf(key({ key: 't', altKey: true }));
    const binding = { id: 'TAB_NEW', label: '', category: 'TERMINAL' as const, keys: recorded };
    expect(matchesShortcut(new KeyboardEvent('keydown', { key: 't', code: 'KeyT', altKey: true }), binding)).toBe(true);
    expect(matchesShortcut(new KeyboardEvent('keydown', { key: 't', code: 'KeyT', altKey: true, shiftKey: true }), binding)).toBe(false);
    const shiftOnly = { ...binding, keys: combinationOf(key({ key: 'Shift', shiftKey: true })) };
    expect(matchesShortcut(new KeyboardEvent('keydown', { key: 'Shift', code: 'ShiftLeft', shiftKey: true }), shiftOnly)).toBe(false);
    const arrows = { ...binding, keys: combinationOf(key({ key: 'ArrowRight', altKey: true })) };
    expect(matchesShortcut(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', altKey: true }), arrows)).toBe(true);
  });
});

describe('the Terminal tab native options', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows', 'powershell.exe'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'macos', '/bin/zsh'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'linux', '/bin/bash'],
  ] as const)('%s is %s and shows %s without a stored shell', (ua, platform, shell) => {
    expect(platformOf(ua)).toBe(platform);
    expect(shownShell(null, platform)).toBe(shell);
    expect(shownShell('  ', platform)).toBe(shell);
    expect(shownShell('/usr/bin/fish', platform)).toBe('/usr/bin/fish');
  });

  it('offers the shells of the platform', () => {
    expect(shellChoices('windows').map(([v]) => v)).toEqual(['powershell.exe', 'cmd.exe']);
    expect(shellChoices('linux').map(([v]) => v)).toEqual(['/bin/zsh', '/bin/bash', '/bin/sh']);
  });

  it.each([
    [null, true, true],
    ['', true, true],
    ['true', true, true],
    ['false', false, false],
    ['0', true, false],
    ['no', true, true],
    ['FALSE', true, true],
  ])('%j reads as on=%s (switch) and %s (monitor filter)', (value, sw, monitor) => {
    expect(isOnUnlessFalse(value)).toBe(sw);
    expect(monitorFlag(value)).toBe(monitor);
  });

  it('reads list texts at blanks, commas, semicolons and line breaks', () => {
    expect(parseListText('eth0, wlan0;ens3')).toEqual(['eth0', 'wlan0', 'ens3']);
    expect(parseListText(' /;/home\n/var \t')).toEqual(['/', '/home', '/var']);
    expect(parseListText('   ')).toEqual([]);
    expect(parseListText(null)).toEqual([]);
  });

  it('names a copied background by time and extension', () => {
    expect(backgroundFileName('/home/u/Pictures/Sky.JPG', 17)).toEqual({ name: 'terminal_bg_17.jpg', video: false });
    expect(backgroundFileName('C:\\clips\\loop.WebM', 18)).toEqual({ name: 'terminal_bg_18.webm', video: true });
    expect(backgroundFileName('/tmp/noext', 19)).toEqual({ name: 'terminal_bg_19.png', video: false });
    expect(backgroundFileName('/tmp/.hidden', 20)).toEqual({ name: 'terminal_bg_20.png', video: false });
  });
});

describe('SSH algorithm editor', () => {
  it('"custom" after "modern" keeps the modern lists; checking appends, the last one stays', () => {
    let prefs = applyMode(modernPreset(), 'custom');
    expect(prefs).toEqual({ ...modernPreset(), mode: 'custom' });
    prefs = toggleAlgorithm(prefs, 'hostKeys', 'ssh-rsa');
    expect(prefs.hostKeys.at(-1)).toBe('ssh-rsa');
    prefs = toggleAlgorithm(prefs, 'hostKeys', 'ssh-ed25519');
    expect(prefs.hostKeys).not.toContain('ssh-ed25519');
    prefs = { ...prefs, macs: ['hmac-sha2-256'] };
    expect(isLastChecked(prefs, 'macs', 'hmac-sha2-256')).toBe(true);
    expect(toggleAlgorithm(prefs, 'macs', 'hmac-sha2-256').macs).toEqual(['hmac-sha2-256']);
  });

  it('the two legacy scenarios store the same custom lists; strict is the modern preset', () => {
    expect(applyScenario('mfa')).toEqual(applyScenario('legacy-switch'));
    expect(applyScenario('mfa').mode).toBe('custom');
    expect(applyScenario('legacy-switch').hostKeys).toContain('ssh-rsa');
    expect(applyScenario('legacy-switch').ciphers).toContain('aes128-cbc');
    expect(applyScenario('strict')).toEqual(modernPreset());
    expect(applyScenario('normal').mode).toBe('compatibility');
    expect(applyMode(applyScenario('legacy-switch'), 'compatibility')).toEqual(applyScenario('normal'));
  });

  it('a stored MAC text instead of a list takes the whole compatible list, the rest stays', () => {
    const prefs = toggleAlgorithm({ mode: 'custom', kex: ['curve25519-sha256'], macs: 'hmac-sha1' }, 'kex', 'ecdh-sha2-nistp256');
    expect(prefs.kex).toEqual(['curve25519-sha256', 'ecdh-sha2-nistp256']);
    expect(prefs.macs).toHaveLength(6);
  });
});

describe('configuration export', () => {
  it.each([
    ['password', true],
    ['private_key', true],
    ['privateKey', true],
    ['credentialId', true],
    ['credential-id', true],
    ['credentials', true],
    ['gatewayPassword', true],
    ['apiToken', true],
    ['TOKEN', true],
    ['clientSecret', true],
    ['certificate', true],
    ['passphrase', true],
    ['promptForCredentials', false],
    ['gatewayUseSameCredentials', false],
    ['username', false],
    ['authMethod', false],
  ])('%s is left out: %s', (name, secret) => {
    expect(isSecretField(name)).toBe(secret);
  });

  it('drops every secret of hosts, proxies, RDP gateways and credentials at every depth', () => {
    const hosts = [
      {
        id: 'h1',
        name: 'web',
        username: 'root',
        password: 'hunter2',
        privateKey: '-----BEGIN',
        passphrase: 'pp',
        certificate: 'cert',
        credentialId: 'c1',
        proxy: { enabled: true, username: 'p', password: 'proxy-pw' },
        rdpOptions: { gatewayHostname: 'gw', gatewayPassword: 'gw-pw', promptForCredentials: true },
        jump: [{ host: 'j', password: 'jump-pw', private_key: 'k' }],
        credentials: [{ password: 'x' }],
      },
    ];
    const text = buildConfigExport(
      { hosts, tags: [], groups: [], terminalThemeId: 'tokyo-night', shortcuts: [], terminalShortcuts: [], terminalSettings: {}, generalSettings: {}, exportSettings: {}, notes: [], noteGroups: [], snippets: [], snippetGroups: [] },
      new Date('2026-01-31T08:05:09.123Z'),
    );
    for (const secret of ['hunter2', '-----BEGIN', 'proxy-pw', 'gw-pw', 'jump-pw', '"pp"', '"cert"', '"c1"', '"k"']) expect(text).not.toContain(secret);
    const file = JSON.parse(text);
    expect(file).toMatchObject({ schemaVersion: 1, app: 'Marvolt', exportedAt: '2026-01-31T08:05:09.123Z', secretsExcluded: true });
    expect(file.data.hosts[0]).toMatchObject({ id: 'h1', username: 'root', proxy: { enabled: true, username: 'p' }, rdpOptions: { gatewayHostname: 'gw', promptForCredentials: true } });
    expect(text.split('\n')[1]).toBe('  "schemaVersion": 1,');
    expect(redact([1, 'a', null])).toEqual([1, 'a', null]);
    expect(exportFileName(new Date('2026-01-31T08:05:09.123Z'))).toBe('calvex_config_backup_2026-01-31T08-05-09.json');
  });
});

describe('fonts', () => {
  it('quotes a family only when it must', () => {
    expect(quoteFamily('My Font')).toBe('"My Font"');
    expect(quoteFamily('serif')).toBe('serif');
    expect(quoteFamily('Inter')).toBe('Inter');
    expect(quoteFamily('a"b\\c')).toBe('"a\\"b\\\\c"');
  });

  it('lists the candidates once each, sorted, and filters them', () => {
    const c = fontCandidates(['Noto Sans', 'Inter', 'Arial', '', 'Noto Sans']);
    expect(c).toEqual(['Arial', 'Inter', 'JetBrains Mono', 'Noto Sans']);
    expect(filterFonts(c, ' NOTO ')).toEqual(['Noto Sans']);
    const many = fontCandidates(Array.from({ length: 120 }, (_, i) => `Font ${String(i).padStart(3, '0')}`));
    expect(many).toHaveLength(122);
  });

  it.each([
    ['normal', 400],
    ['bold', 700],
    [550.4, 550],
    ['1000', 900],
    [20, 100],
    ['heavy', 400],
  ])('weight %j is %d', (w, n) => {
    expect(fontWeightNumber(w)).toBe(n);
  });
});

describe('update', () => {
  it('turns download events into percentages; without a length it stays at 0 until the end', () => {
    const seen: number[] = [];
    const track = progressTracker((p) => seen.push(p));
    track({ event: 'Started', data: { contentLength: 200 } });
    track({ event: 'Progress', data: { chunkLength: 50 } });
    track({ event: 'Progress', data: { chunkLength: 150 } });
    track({ event: 'Finished' });
    expect(seen).toEqual([25, 100, 100]);
    const none: number[] = [];
    const blind = progressTracker((p) => none.push(p));
    blind({ event: 'Started', data: { contentLength: null } });
    blind({ event: 'Progress', data: { chunkLength: 10 } });
    blind({ event: 'Finished' });
    expect(none).toEqual([100]);
  });

  it('keeps every line break of the notes', () => {
    const tree = { type: 'root', children: [{ type: 'paragraph', children: [{ type: 'text', value: 'one\ntwo' }] }, { type: 'code', value: 'a\nb' }] };
    hardBreaks(tree);
    expect(tree.children[0].children).toEqual([{ type: 'text', value: 'one' }, { type: 'break' }, { type: 'text', value: 'two' }]);
    expect(tree.children[1]).toEqual({ type: 'code', value: 'a\nb' });
  });
});

describe('About lists', () => {
  it.each([
    ['https://example.test/qr.png', 'https://example.test/qr.png'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>', 'data:image/svg+xml;charset=utf-8,%3Csvg'],
    ['javascript:alert(1)', null],
    ['data:text/html,<b>x</b>', null],
    ['file:///etc/passwd', null],
    ['<img src=x onerror=alert(1)>', null],
    ['', null],
  ])('%s as an image source', (value, expected) => {
    const src = imageSource(value);
    if (expected === null) expect(src).toBeNull();
    else expect(src?.startsWith(expected)).toBe(true);
  });

  it('keeps groups with an image and sorts partners', () => {
    expect(readGroups([{ id: 1, name: 'a', url: '  ' }, { id: 2, name: 'b', url: 'https://x.test/b.png' }, 'junk']).map((g) => g.id)).toEqual(['2']);
    expect(readPartners([{ id: 'b', sort: 2 }, { id: 'a', sort: 1 }, null]).map((p) => p.id)).toEqual(['a', 'b']);
    expect(readGroups({})).toEqual([]);
  });
});

describe('addresses the About tab offers', () => {
  it.each([
    ['https://feedback.example.com/', true],
    ['https://feedback.marvolt.invalid/', false],
    ['https://invalid/', false],
    ['not a url', false],
  ])('%s -> %s', (url, offered) => {
    expect(reachableAddress(url)).toBe(offered);
  });
});
