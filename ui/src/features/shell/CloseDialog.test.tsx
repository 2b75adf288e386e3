import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import i18n from '../../i18n';
import { localFiles } from '../../lib/localFiles';
import { CloseDialog } from './CloseDialog';

describe('the close dialog follows the tray the core reports', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    void i18n.changeLanguage('zh-CN');
  });

  it.each([
    ['zh-CN', true, '最小化到托盘', '最小化到系统托盘'],
    ['zh-CN', false, '最小化窗口', '最小化窗口可保持后台运行'],
    ['en-US', true, 'Minimize to Tray', 'minimize to the system tray'],
    ['en-US', false, 'Minimize Window', 'minimize the window'],
  ])('%s, tray %s: the choice reads "%s"', async (language, tray, choice, message) => {
    await i18n.changeLanguage(language);
    vi.spyOn(localFiles, 'hasTray').mockResolvedValue(tray);
    const onMinimize = vi.fn();
    render(<CloseDialog open onCancel={() => {}} onMinimize={onMinimize} onQuit={() => {}} />);
    await act(async () => {});
    const button = screen.getByTestId('close-minimize');
    expect(button.textContent).toBe(choice);
    expect(screen.getByTestId('close-dialog').textContent).toContain(message);
    if (!tray) expect(screen.getByTestId('close-dialog').textContent).not.toMatch(/托盘|[Tt]ray/);
    fireEvent.click(button);
    expect(onMinimize).toHaveBeenCalledWith(false);
  });
});
