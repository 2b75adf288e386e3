import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import i18n from '../i18n';
import { reloadPage } from '../lib/reload';
import { ErrorBoundary, TERMINAL_SETTINGS_KEY } from './ErrorBoundary';

vi.mock('../lib/reload', () => ({ reloadPage: vi.fn() }));

function Broken(): never {
  throw new Error('render exploded');
}

describe('ErrorBoundary', () => {
  afterEach(async () => {
    await i18n.changeLanguage('zh-CN');
    localStorage.clear();
  });

  it('shows the failure with its texts in either language and logs it', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const view = render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('alert')).toHaveTextContent('界面加载异常');
    expect(screen.getByText('render exploded')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '刷新重试' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '恢复终端设置并重启' })).toBeInTheDocument();
    expect(consoleError).toHaveBeenCalledWith('[ErrorBoundary]', expect.any(Error), expect.any(String));
    view.unmount();

    await i18n.changeLanguage('en-US');
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('alert')).toHaveTextContent('The interface failed to load');
    expect(screen.getByRole('button', { name: 'Retry' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Reset terminal settings and restart' })).toBeInTheDocument();
  });

  it('reset removes the stored terminal settings and reloads, even when removal fails', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem(TERMINAL_SETTINGS_KEY, '{"fontSize":99}');
    localStorage.setItem('kestro_other', 'kept');
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    fireEvent.click(screen.getByRole('button', { name: '恢复终端设置并重启' }));
    expect(localStorage.getItem(TERMINAL_SETTINGS_KEY)).toBeNull();
    expect(localStorage.getItem('kestro_other')).toBe('kept');
    expect(reloadPage).toHaveBeenCalledTimes(1);

    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(() => {
      throw new Error('storage locked');
    });
    fireEvent.click(screen.getByRole('button', { name: '恢复终端设置并重启' }));
    expect(consoleError).toHaveBeenCalledWith('[ErrorBoundary] failed to reset terminal settings', expect.any(Error));
    expect(reloadPage).toHaveBeenCalledTimes(2);
  });
});
