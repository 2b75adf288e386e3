import { act, render } from '@testing-library/react';
import { lazy, Suspense, type ComponentType } from 'react';
import { describe, expect, it } from 'vitest';
import { dispatchWindowEvent, useWindowEvent } from '../../lib/windowEvents';
import { isMounted, MountSignal, whenMounted } from './mountSignal';

describe('mount signal', () => {
  it('announces a lazily loaded screen only once its code has loaded and its listeners are in place', async () => {
    const opened: Array<string | null | undefined> = [];
    function Notes() {
      useWindowEvent('calvex:open-note', (d) => opened.push(d.noteId));
      return <p>notes</p>;
    }
    let load: (module: { default: ComponentType }) => void = () => {};
    const LazyNotes = lazy(() => new Promise<{ default: ComponentType }>((resolve) => (load = resolve)));

    const { unmount } = render(
      <Suspense fallback={<p>loading</p>}>
        <MountSignal point="NOTES">
          <LazyNotes />
        </MountSignal>
      </Suspense>,
    );
    let cancelled = false;
    const cancel = whenMounted('NOTES', () => (cancelled = true));
    cancel();
    whenMounted('NOTES', () => dispatchWindowEvent('calvex:open-note', { noteId: 'n1' }));
    expect(isMounted('NOTES')).toBe(false);

    await act(async () => load({ default: Notes }));
    expect(opened).toEqual(['n1']);
    expect(cancelled).toBe(false);

    // Mounted: a later wait runs at once; after the unmount one waits again.
    whenMounted('NOTES', () => dispatchWindowEvent('calvex:open-note', { noteId: 'n2' }));
    expect(opened).toEqual(['n1', 'n2']);
    unmount();
    expect(isMounted('NOTES')).toBe(false);
    whenMounted('NOTES', () => opened.push('too early'))();
    expect(opened).toEqual(['n1', 'n2']);
  });
});
