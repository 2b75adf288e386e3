import { describe, expect, it } from 'vitest';
import { blobBytes, LocalFiles, type LocalFilesPort } from './localFiles';

const textOf = async (b: Blob) => new TextDecoder().decode(await blobBytes(b));

type Call = { cmd: string; args?: Record<string, unknown> };

/** A core and a browser that record what the module asks of them. */
function rig(caps: unknown, answers: Record<string, (args: Record<string, unknown>) => unknown> = {}, picked: File[] | null = null) {
  const calls: Call[] = [];
  const uploads: Array<{ path: string; text: string }> = [];
  const offers: Array<{ path: string; name: string }> = [];
  const downloads: Array<{ href: string | Blob; name: string }> = [];
  const port: LocalFilesPort = {
    async invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
      calls.push({ cmd, args });
      if (cmd === 'desktop_capabilities') {
        if (caps instanceof Error) throw caps;
        return caps as T;
      }
      if (cmd === 'private_work_dir') return `/data/${args?.name}` as T;
      const answer = answers[cmd];
      return (answer ? answer(args ?? {}) : null) as T;
    },
    async pickFiles() {
      return picked;
    },
    async upload(path, file) {
      uploads.push({ path, text: await textOf(file) });
    },
    async offer(path, name) {
      offers.push({ path, name });
      return `/__files/get/${offers.length}`;
    },
    download(href, name) {
      downloads.push({ href, name });
    },
    random: () => 'r1',
  };
  const made = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { files: new LocalFiles(port), calls, uploads, offers, downloads, made };
}

const BROWSER = { nativeDialogs: false, browserFiles: true, tray: false };
const WINDOW = { nativeDialogs: true, browserFiles: false, tray: true };

function file(text: string, name: string, relative?: string): File {
  const f = new File([text], name);
  if (relative) Object.defineProperty(f, 'webkitRelativePath', { value: relative });
  return f;
}

describe('which way files take', () => {
  it.each([
    ['the window', WINDOW, 'native'],
    ['a browser tab', BROWSER, 'browser'],
    ['a browser tab with scripted dialog answers (tests)', { nativeDialogs: true, browserFiles: true }, 'native'],
    ['a core that does not answer', new Error('Command desktop_capabilities not found'), 'native'],
  ])('%s', async (_name, caps, mode) => {
    const { files, made } = rig(caps);
    expect(await files.mode()).toBe(mode);
    await files.mode();
    expect(made('desktop_capabilities')).toHaveLength(1);
  });
});

describe('choosing files the core reads', () => {
  it('the window: the chooser names them, nothing is staged', async () => {
    const { files, made, uploads } = rig(WINDOW, { 'plugin:dialog|open': () => ['/home/u/a.txt', '/home/u/b.txt'] });
    const chosen = await files.choosePaths({ multiple: true, title: 'Pick' });
    expect(chosen?.paths).toEqual(['/home/u/a.txt', '/home/u/b.txt']);
    expect(made('plugin:dialog|open')).toEqual([{ options: { multiple: true, directory: false, title: 'Pick' } }]);
    await chosen?.release();
    expect(made('plugin:fs|remove')).toEqual([]);
    expect(uploads).toEqual([]);
  });

  it.each([
    ['several files', false, [file('A', 'a.txt'), file('B', 'b b.txt')], ['/pick-r1/a.txt', '/pick-r1/b b.txt'], ['/pick-r1/a.txt', '/pick-r1/b b.txt']],
    ['a folder', true, [file('X', 'x.txt', 'proj/x.txt'), file('Y', 'y.txt', 'proj/sub/y.txt')], ['/pick-r1/proj/x.txt', '/pick-r1/proj/sub/y.txt'], ['/pick-r1/proj']],
  ])('a browser: %s are staged and released', async (_name, directory, picked, staged, paths) => {
    const { files, made, uploads } = rig(BROWSER, {}, picked);
    const chosen = await files.choosePaths({ multiple: true, directory });
    const root = '/data/sftp_upload_tmp';
    expect(made('plugin:fs|mkdir')).toEqual([{ path: `${root}/pick-r1` }]);
    expect(uploads.map((u) => u.path)).toEqual(staged.map((p) => root + p));
    expect(uploads.map((u) => u.text)).toEqual(picked.map((_, i) => ['A', 'B', 'X', 'Y'][directory ? i + 2 : i]));
    expect(chosen?.paths).toEqual(paths.map((p) => root + p));
    await chosen?.release();
    expect(made('plugin:fs|remove')).toEqual([{ path: `${root}/pick-r1`, options: { recursive: true } }]);
  });

  it('a browser: a name that climbs out is refused and the staging folder removed', async () => {
    const { files, made, uploads } = rig(BROWSER, {}, [file('A', 'a', 'proj/../../etc/a')]);
    await expect(files.choosePaths({ directory: true })).rejects.toThrow('Refused file name');
    expect(uploads).toEqual([]);
    expect(made('plugin:fs|remove')).toHaveLength(1);
  });

  it.each([
    ['the window', WINDOW, { 'plugin:dialog|open': () => null }],
    ['a browser', BROWSER, {}],
  ])('%s: nothing chosen is null', async (_name, caps, answers) => {
    const { files, made } = rig(caps, answers, null);
    expect(await files.choosePaths()).toBeNull();
    expect(await files.chooseFile()).toBeNull();
    expect(made('plugin:fs|mkdir')).toEqual([]);
  });

  it('reads one chosen file either way', async () => {
    const w = rig(WINDOW, { 'plugin:dialog|open': () => '/keys/id_ed25519', 'plugin:fs|read_file': () => [75, 69, 89] });
    expect(await w.files.chooseText({ filters: [{ name: 'Keys', extensions: ['pem'] }] })).toEqual({ name: 'id_ed25519', text: 'KEY' });
    const b = rig(BROWSER, {}, [file('KEY', 'id_rsa')]);
    expect(await b.files.chooseText()).toEqual({ name: 'id_rsa', text: 'KEY' });
    expect(b.made('plugin:dialog|open')).toEqual([]);
  });

  it('a path for a setting comes only from the window', async () => {
    const w = rig(WINDOW, { 'plugin:dialog|open': () => ['/var/log/x'] });
    expect(await w.files.choosePath({ directory: true })).toBe('/var/log/x');
    const b = rig(BROWSER);
    expect(await b.files.choosePath({ directory: true })).toBeNull();
    expect(await b.files.canChoosePaths()).toBe(false);
  });
});

describe('saving and downloading', () => {
  it('an export: the save dialog and a write in the window, a browser download in a tab', async () => {
    const w = rig(WINDOW, { 'plugin:dialog|save': () => '/home/u/x.json' });
    expect(await w.files.saveFile('x.json', '{}', { filters: [{ name: 'JSON', extensions: ['json'] }] })).toBe('/home/u/x.json');
    expect(w.made('write_file')).toEqual([{ path: '/home/u/x.json', contents: [123, 125] }]);
    const cancelled = rig(WINDOW, { 'plugin:dialog|save': () => null });
    expect(await cancelled.files.saveFile('x.json', '{}')).toBeNull();
    expect(cancelled.made('write_file')).toEqual([]);
    const b = rig(BROWSER);
    expect(await b.files.saveFile('x.json', '{}')).toBe('x.json');
    expect(b.downloads.map((d) => d.name)).toEqual(['x.json']);
    expect(await textOf(b.downloads[0].href as Blob)).toBe('{}');
    expect(b.made('plugin:dialog|save')).toEqual([]);
  });

  type Answers = Record<string, () => unknown>;
  it.each<[string, 'default' | 'choose' | 'downloads', Answers, string, string, number]>([
    ['the settings folder', 'default', { get_setting: () => ' /dl ' }, '/dl', 'plugin:dialog|open', 0],
    ['a chosen folder when none is set', 'default', { get_setting: () => '', 'plugin:dialog|open': () => '/picked' }, '/picked', 'plugin:dialog|open', 1],
    ['a chosen folder', 'choose', { 'plugin:dialog|open': () => ['/picked'] }, '/picked', 'plugin:dialog|open', 1],
    ['the Downloads folder', 'downloads', { 'plugin:path|resolve_directory': () => '/home/u/Downloads' }, '/home/u/Downloads', 'plugin:path|resolve_directory', 1],
  ])('the window downloads into %s', async (_name, kind, answers, folder, asked, times) => {
    const { files, made, offers } = rig(WINDOW, answers);
    const place = await files.downloadPlace(kind);
    expect(place).toMatchObject({ folder, userFolder: folder });
    expect(made(asked)).toHaveLength(times);
    await place!.deliver(`${folder}/a.txt`);
    expect(offers).toEqual([]);
  });

  it('the window: a cancelled folder choice is no place', async () => {
    const { files } = rig(WINDOW, { 'plugin:dialog|open': () => null });
    expect(await files.downloadPlace('choose')).toBeNull();
  });

  it('a browser: files go to its downloads, a folder as .tar.gz, the rest is removed', async () => {
    const folders = new Set(['/data/browser-downloads/dl-r1/proj']);
    const { files, made, offers, downloads } = rig(BROWSER, {
      is_directory: (a) => folders.has(a.path as string),
      'plugin:fs|read_dir': () => [{ name: 'a.txt' }, { name: 'proj.tar.gz' }, { name: 'failed.bin' }],
    });
    const place = (await files.downloadPlace('default'))!;
    const dir = '/data/browser-downloads/dl-r1';
    expect(place).toMatchObject({ folder: dir, userFolder: null });
    expect(made('get_setting')).toEqual([]);
    await place.deliver(`${dir}/a.txt`);
    await place.deliver(`${dir}/proj`);
    expect(made('archive_compress_folder')).toEqual([{ folderPath: `${dir}/proj`, outputPath: `${dir}/proj.tar.gz`, opId: 'browser_pack_r1' }]);
    expect(offers).toEqual([{ path: `${dir}/a.txt`, name: 'a.txt' }, { path: `${dir}/proj.tar.gz`, name: 'proj.tar.gz' }]);
    expect(downloads).toEqual([{ href: '/__files/get/1', name: 'a.txt' }, { href: '/__files/get/2', name: 'proj.tar.gz' }]);
    await place.release();
    // The packed folder went right after packing; of the rest only what was not offered.
    expect(made('plugin:fs|remove').map((a) => a?.path)).toEqual([`${dir}/proj`, `${dir}/failed.bin`]);
  });
});
