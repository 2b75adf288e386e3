import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { dispatchWindowEvent, listenWindowEvent, useWindowEvents, type WindowEvents } from './windowEvents';

describe('window events', () => {
  it('hands the detail to listeners until they stop, and {} for an event sent without one', () => {
    const seen: unknown[] = [];
    const off = listenWindowEvent('calvex:edit-host-internal', (d) => seen.push(d));
    dispatchWindowEvent('calvex:edit-host-internal', { hostId: 'h1' });
    // A driver outside the page's code (a browser test) may send no detail at all.
    window.dispatchEvent(new CustomEvent('calvex:edit-host-internal'));
    off();
    dispatchWindowEvent('calvex:edit-host-internal', { hostId: 'h2' });
    expect(seen).toEqual([{ hostId: 'h1' }, {}]);
  });

  it('calls the handlers of the latest render without listening twice, and none after unmount', () => {
    const calls: string[] = [];
    const { rerender, unmount } = renderHook(({ tag }: { tag: string }) =>
      useWindowEvents({
        'calvex:open-snippets': () => calls.push(`snippets ${tag}`),
        'calvex:open-note': (d) => calls.push(`note ${d.noteId} ${tag}`),
      }),
      { initialProps: { tag: 'first' } },
    );
    act(() => dispatchWindowEvent('calvex:open-snippets'));
    rerender({ tag: 'second' });
    act(() => dispatchWindowEvent('calvex:open-note', { noteId: 'n1' }));
    unmount();
    act(() => dispatchWindowEvent('calvex:open-snippets'));
    expect(calls).toEqual(['snippets first', 'note n1 second']);
  });

  it('refuses names and details the map does not declare', () => {
    // Compile-time checks: `tsc --noEmit` fails if any of these lines is accepted.
    const check = () => {
      // @ts-expect-error an undeclared name
      dispatchWindowEvent('calvex:no-such-event');
      // @ts-expect-error a detail of the wrong shape
      dispatchWindowEvent('calvex:batch-execute', { hostIds: 'h1', command: 'ls' });
      // @ts-expect-error a required detail left out
      dispatchWindowEvent('open-terminal-with-host');
      // @ts-expect-error an event without a detail given one
      dispatchWindowEvent('calvex:refresh-hosts', { now: true });
      const typed: (d: WindowEvents['calvex:batch-execute']) => void = () => {};
      listenWindowEvent('calvex:batch-execute', typed);
      // @ts-expect-error a handler for another event's detail
      listenWindowEvent('calvex:open-note', typed);
    };
    expect(check).toBeTypeOf('function');
  });
});
