import { describe, expect, it, vi } from 'vitest';
import { uploadFromClipboard, type ClipboardUploadDeps } from './clipboardUpload';

function deps(paths: unknown, running = new Set<string>()) {
  const toasts: string[] = [];
  const d: ClipboardUploadDeps = {
    readPaths: async () => paths as string[],
    handleLocalPaths: vi.fn(async () => {}),
    show: (text) => void toasts.push(text),
    running,
  };
  return { d, toasts };
}

describe('upload from the clipboard', () => {
  it.each([
    [['/l/a.txt'], '开始从剪贴板上传：a.txt', ['/l/a.txt']],
    [[' /l/a ', '/l/b', '/l/a', ''], '开始从剪贴板上传 2 项…', ['/l/a', '/l/b']],
    [[], '剪贴板中没有可上传的文件', null],
    [null, '剪贴板中没有可上传的文件', null],
  ])('%j: %s', async (paths, text, handed) => {
    const { d, toasts } = deps(paths);
    await uploadFromClipboard('/srv', d);
    expect(toasts[0]).toBe(text);
    if (handed) expect(d.handleLocalPaths).toHaveBeenCalledWith(handed, '/srv');
    else expect(d.handleLocalPaths).not.toHaveBeenCalled();
    expect(d.running.size).toBe(0);
  });

  it('a request while one runs names the running file, or asks to wait', async () => {
    const same = deps(['/l/a.txt'], new Set(['/srv/a.txt']));
    await uploadFromClipboard('/srv', same.d);
    expect(same.toasts).toEqual(['正在上传中：a.txt']);
    const other = deps(['/l/b.txt'], new Set(['/srv/a.txt']));
    await uploadFromClipboard('/srv', other.d);
    expect(other.toasts).toEqual(['正在上传中，请稍候…']);
    expect(other.d.handleLocalPaths).not.toHaveBeenCalled();
  });
});
