import { act, render, renderHook, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider, useToast } from './Toast';

const wrapper = ({ children }: { children: ReactNode }) => <ToastProvider>{children}</ToastProvider>;

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('fails outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useToast())).toThrow('useToast must be used within ToastProvider');
  });

  it('shows notices in order and removes each after its duration (2,500 ms by default)', () => {
    const { result } = renderHook(() => useToast(), { wrapper });
    act(() => {
      result.current.show('saved', 'success');
      result.current.show('plain');
      result.current.show('failed', 'error', 5000);
    });
    expect(result.current.toasts.map((t) => [t.message, t.type])).toEqual([
      ['saved', 'success'],
      ['plain', 'info'],
      ['failed', 'error'],
    ]);
    expect(screen.getByText('saved')).toHaveClass('toast-success');
    expect(screen.getByText('plain')).toHaveClass('toast-info');
    expect(screen.getByText('failed')).toHaveClass('toast-error');
    act(() => vi.advanceTimersByTime(2499));
    expect(result.current.toasts).toHaveLength(3);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.toasts.map((t) => t.message)).toEqual(['failed']);
    act(() => vi.advanceTimersByTime(2500));
    expect(result.current.toasts).toEqual([]);
  });

  it('remove takes the notice away at once and stops its timer', () => {
    const { result } = renderHook(() => useToast(), { wrapper });
    let id = 0;
    act(() => {
      id = result.current.show('bye');
      result.current.show('stay', 'info', 10_000);
    });
    expect(vi.getTimerCount()).toBe(2);
    act(() => result.current.remove(id));
    expect(result.current.toasts.map((t) => t.message)).toEqual(['stay']);
    expect(vi.getTimerCount()).toBe(1);
  });

  it('gives notices of the same millisecond and random draw identifiers of their own', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_000_000);
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { result } = renderHook(() => useToast(), { wrapper });
    let first = 0;
    act(() => {
      first = result.current.show('one', 'info', 1000);
      result.current.show('two', 'info', 3000);
    });
    const ids = result.current.toasts.map((t) => t.id);
    expect(ids[0]).toBe(1_000_500);
    expect(new Set(ids).size).toBe(2);
    act(() => result.current.remove(first));
    expect(result.current.toasts.map((t) => t.message)).toEqual(['two']);
  });

  it('stops every timer when the provider goes away', () => {
    function Shower() {
      const { show } = useToast();
      return (
        <button type="button" onClick={() => show('x')}>
          go
        </button>
      );
    }
    const view = render(
      <ToastProvider>
        <Shower />
      </ToastProvider>,
    );
    act(() => {
      screen.getByText('go').click();
      screen.getByText('go').click();
    });
    expect(vi.getTimerCount()).toBe(2);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
