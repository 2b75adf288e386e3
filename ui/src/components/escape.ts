// Escape closes the dialog in front, wherever the keyboard focus is: a terminal or an editor
// behind the dialog handles Escape itself and would otherwise keep it. Dialogs register in
// the order they open; only the newest one hears the key, which goes no further.
import { useEffect, useRef } from 'react';

const layers: Array<{ current: () => void }> = [];

function onKey(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || event.isComposing) return;
  const top = layers[layers.length - 1];
  if (!top) return;
  event.preventDefault();
  event.stopPropagation();
  top.current();
}

/** While mounted (and `active`), Escape calls `handler` when this is the newest dialog. */
export function useEscape(handler: () => void, active = true): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    if (!active) return;
    const layer = { current: () => ref.current() };
    if (layers.length === 0) window.addEventListener('keydown', onKey, true);
    layers.push(layer);
    return () => {
      const at = layers.indexOf(layer);
      if (at >= 0) layers.splice(at, 1);
      if (layers.length === 0) window.removeEventListener('keydown', onKey, true);
    };
  }, [active]);
}
