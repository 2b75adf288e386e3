import { describe, expect, it, vi } from 'vitest';
import { LocalEditor, parseAssociations, programFor, type LocalEditDeps, type LocalStat } from './localEdit';

function setup(overrides: Partial<LocalEditDeps> = {}) {
  const disk = new Map<string, LocalStat>();
  const toasts: Array<[string, string]> = [];
  const asked: string[] = [];
  let answer = true;
  let clock = 0;
  let n = 0;
  const deps: LocalEditDeps = {
    sessionId: () => 's1',
    workDir: async () => '/home/u/.local/share/marvolt/local-edit',
    download: vi.fn(async (_r: string, l: string) => void disk.set(l, { size: 5, mtime: 100 })),
    upload: vi.fn(async () => {}),
    statLocal: async (p) => {
      const s = disk.get(p);
      if (!s) throw new Error('gone');
      return s;
    },
    removeLocal: vi.fn(async (p: string) => void disk.delete(p)),
    openWithApp: vi.fn(async () => {}),
    openWithDefault: vi.fn(async () => {}),
    associations: async () => [{ extension: 'txt', appPath: '/usr/bin/editor' }],
    confirm: vi.fn(async (_t: string, text: string) => {
      asked.push(text);
      return answer;
    }),
    show: (text, kind) => void toasts.push([kind, text]),
    refresh: vi.fn(),
    now: () => clock,
    sleep: async (ms) => void (clock += ms),
    makeOpId: () => `op${n++}`,
    ...overrides,
  };
  const editor = new LocalEditor(deps);
  return {
    editor, deps, disk, toasts, asked,
    answer: (yes: boolean) => (answer = yes),
    tick: (ms: number) => (clock += ms),
  };
}

const LOCAL = '/home/u/.local/share/marvolt/local-edit/op0_notes.txt';

describe('opening in a local program', () => {
  it('downloads into the work folder under a safe name and opens it with the associated program', async () => {
    const { editor, deps, toasts } = setup();
    await editor.openLocalFile('/srv/notes.txt', 5);
    expect(deps.download).toHaveBeenCalledWith('/srv/notes.txt', LOCAL, 'op0');
    expect(deps.openWithApp).toHaveBeenCalledWith(LOCAL, '/usr/bin/editor');
    expect(editor.watchedPaths).toEqual([LOCAL]);
    expect(toasts).toEqual([['info', '已用外部程序打开，修改文件后会提示是否上传回服务器。']]);
  });

  it.each([
    [20 * 1024 * 1024, true],
    [20 * 1024 * 1024 + 1, false],
  ])('a file of %i bytes opens: %s', async (size, opens) => {
    const { editor, deps, disk } = setup({
      download: vi.fn(async (_r: string, l: string) => void disk.set(l, { size, mtime: 1 })),
    });
    await editor.openLocalFile('/srv/big.bin', size);
    expect((deps.download as ReturnType<typeof vi.fn>).mock.calls.length > 0).toBe(opens);
  });

  it('a name from the server cannot leave the work folder', async () => {
    const { editor, deps } = setup();
    await editor.openLocalFile('/srv/a\nb', 5);
    expect(deps.download).toHaveBeenCalledWith('/srv/a\nb', '/home/u/.local/share/marvolt/local-edit/op0_a_b', 'op0');
  });

  it('a failed open removes the copy and stops watching it', async () => {
    const { editor, disk, toasts } = setup({ openWithApp: vi.fn(async () => { throw new Error('程序不存在: /usr/bin/editor'); }) });
    await editor.openLocalFile('/srv/notes.txt', 5);
    expect(disk.has(LOCAL)).toBe(false);
    expect(editor.watchedPaths).toEqual([]);
    expect(toasts.at(-1)).toEqual(['error', '打开失败: 程序不存在: /usr/bin/editor']);
  });

  it.each([
    ['a.TXT', '/usr/bin/editor'],
    ['a.pdf', null],
    ['Makefile', null],
  ])('programFor(%j) is %j', (name, app) => {
    expect(programFor(name, [{ extension: 'txt', appPath: '/usr/bin/editor' }])).toBe(app);
  });

  it.each(['', 'nope', '{"a":1}', '[1,{"extension":"x"}]'])('unreadable associations %j are none', (raw) => {
    expect(parseAssociations(raw)).toEqual([]);
  });
});

describe('watching local copies', () => {
  it('offers a change only once it is seen unchanged in two checks, then uploads it', async () => {
    const { editor, deps, disk, asked, toasts } = setup();
    await editor.openLocalFile('/srv/notes.txt', 5);
    disk.set(LOCAL, { size: 6, mtime: 200 });
    await editor.check();
    disk.set(LOCAL, { size: 7, mtime: 300 }); // still being written
    await editor.check();
    expect(asked).toEqual([]);
    await editor.check();
    expect(asked).toEqual(['/srv/notes.txt 已在外部程序中修改，是否上传回原服务器？']);
    expect(deps.upload).toHaveBeenCalledWith(LOCAL, '/srv/notes.txt', 'op1');
    expect(toasts.at(-1)).toEqual(['success', '已上传 /srv/notes.txt']);
    // Uploaded and unchanged: no new question.
    await editor.check();
    await editor.check();
    expect(asked).toHaveLength(1);
  });

  it('after "no" it asks again only after another change', async () => {
    const { editor, disk, asked, answer } = setup();
    await editor.openLocalFile('/srv/notes.txt', 5);
    answer(false);
    disk.set(LOCAL, { size: 6, mtime: 200 });
    await editor.check();
    await editor.check();
    await editor.check();
    await editor.check();
    expect(asked).toHaveLength(1);
    disk.set(LOCAL, { size: 8, mtime: 400 });
    await editor.check();
    await editor.check();
    expect(asked).toHaveLength(2);
  });

  it('a failed upload keeps the change and asks again after ten seconds', async () => {
    const { editor, disk, asked, toasts, tick } = setup({ upload: vi.fn(async () => { throw new Error('Connection reset'); }) });
    await editor.openLocalFile('/srv/notes.txt', 5);
    disk.set(LOCAL, { size: 6, mtime: 200 });
    await editor.check();
    await editor.check();
    expect(toasts.at(-1)?.[1]).toBe(`上传失败：Connection reset。本地修改保留在 ${LOCAL}，稍后将再次提示。`);
    await editor.check();
    await editor.check();
    expect(asked).toHaveLength(1);
    tick(10_000);
    await editor.check();
    await editor.check();
    expect(asked).toHaveLength(2);
  });

  it('copies of another session wait until that session is shown again', async () => {
    let current = 's1';
    const { editor, disk, asked } = setup({ sessionId: () => current });
    await editor.openLocalFile('/srv/notes.txt', 5);
    current = 's2';
    disk.set(LOCAL, { size: 6, mtime: 200 });
    await editor.check();
    await editor.check();
    expect(asked).toEqual([]);
    current = 's1';
    await editor.check();
    await editor.check();
    expect(asked).toHaveLength(1);
  });

  it('going away removes copies whose last state was uploaded and keeps the others', async () => {
    let n = 0;
    const { editor, disk, answer } = setup({ makeOpId: () => `op${n++}` });
    await editor.openLocalFile('/srv/notes.txt', 5); // op0
    await editor.openLocalFile('/srv/kept.txt', 5); // op1
    const kept = '/home/u/.local/share/marvolt/local-edit/op1_kept.txt';
    answer(false);
    disk.set(kept, { size: 9, mtime: 900 });
    await editor.check();
    await editor.check();
    await editor.dispose();
    expect(disk.has(LOCAL)).toBe(false);
    expect(disk.has(kept)).toBe(true);
  });
});
