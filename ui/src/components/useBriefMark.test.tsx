import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useBriefMark } from './useBriefMark';

describe('a mark shown for a while', () => {
  afterEach(() => vi.useRealTimers());

  it('shows the value set, clears it after its time, and a new setting starts the time again', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useBriefMark<string>(1000));
    expect(result.current[0]).toBeNull();
    act(() => result.current[1]('a'));
    expect(result.current[0]).toBe('a');
    act(() => vi.advanceTimersByTime(800));
    // Set again before its time is up: the time starts over.
    act(() => result.current[1]('a'));
    act(() => vi.advanceTimersByTime(800));
    expect(result.current[0]).toBe('a');
    act(() => vi.advanceTimersByTime(200));
    expect(result.current[0]).toBeNull();
  });
});
