import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { popupPlacement, useAutocomplete } from './useAutocomplete';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('useAutocomplete', () => {
  it('looks up 100 ms after the last change, drops an older lookup, and the first arrow only shows the selection', () => {
    const { result } = renderHook(() => useAutocomplete({ hostId: null, enabled: true, settings: { showHistory: false, showSnippets: false } }));
    act(() => result.current.updateInput('doc'));
    act(() => vi.advanceTimersByTime(60));
    act(() => result.current.updateInput('docker p'));
    act(() => vi.advanceTimersByTime(99));
    expect(result.current.visible).toBe(false);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.visible).toBe(true);
    expect(result.current.suggestions[0].cmd).toBe('docker ps');
    act(() => result.current.selectPrev());
    expect([result.current.hasUserSelection, result.current.selectedIndex]).toEqual([true, 0]);
    act(() => result.current.selectPrev());
    expect(result.current.selectedIndex).toBe(result.current.suggestions.length - 1);
    act(() => result.current.selectNext());
    expect(result.current.selectedIndex).toBe(0);
    let chosen: ReturnType<typeof result.current.confirmSelection> = null;
    act(() => {
      chosen = result.current.confirmSelection();
    });
    expect(chosen).toMatchObject({ cmd: 'docker ps' });
    expect(result.current.visible).toBe(false);
    // The shell echoes the accepted entry back: no list opens on its way, until the user types on.
    for (const line of ['docker p', 'docker ps']) {
      act(() => result.current.updateInput(line));
      act(() => vi.advanceTimersByTime(150));
      expect(result.current.visible).toBe(false);
    }
    act(() => result.current.updateInput('docker ps -'));
    act(() => vi.advanceTimersByTime(150));
    expect(result.current.visible).toBe(true);
  });

  it('a blank line hides the list, and a switched-off hook looks nothing up', () => {
    const { result, rerender } = renderHook(({ enabled }) => useAutocomplete({ hostId: null, enabled }), { initialProps: { enabled: true } });
    act(() => result.current.updateInput('git st'));
    act(() => vi.advanceTimersByTime(100));
    expect(result.current.visible).toBe(true);
    act(() => result.current.updateInput('  '));
    expect(result.current.visible).toBe(false);
    rerender({ enabled: false });
    act(() => result.current.updateInput('git sta'));
    act(() => vi.advanceTimersByTime(200));
    expect(result.current.visible).toBe(false);
  });
});

describe('popup placement', () => {
  it.each([
    ['above when it fits', { x: 100, y: 500, lineHeight: 17 }, 8, { left: 100, top: 500 - 6 - 296, height: 296 }],
    ['below near the top', { x: 100, y: 40, lineHeight: 17 }, 8, { left: 100, top: 63, height: 296 }],
    ['kept 10 px inside the right edge', { x: 990, y: 500, lineHeight: 17 }, 2, { left: 1024 - 360 - 10, top: 500 - 6 - 104, height: 104 }],
  ])('%s', (_name, position, rows, expected) => {
    expect(popupPlacement(position, rows, { width: 1024, height: 768 })).toEqual(expected);
  });

  it('without room on either side it shrinks on the roomier one, never below one row', () => {
    expect(popupPlacement({ x: 0, y: 200, lineHeight: 17 }, 8, { width: 1024, height: 400 })).toEqual({ left: 10, top: 10, height: 184 });
    expect(popupPlacement({ x: 0, y: 30, lineHeight: 17 }, 8, { width: 1024, height: 90 }).height).toBe(72);
  });
});
