// Files dropped from the desktop onto a target element, through the window's drag-and-drop
// events (positions in physical pixels). Drags inside the page are not ours.

import { useEffect, useRef, useState, type RefObject } from 'react';

import { listen } from '../../../lib/bridge';

declare global {
  interface Window {
    __calvex_internal_drag_active?: boolean;
  }
}

export interface DropPayload {
  paths?: string[];
  position?: { x: number; y: number };
}

export type DropKind = 'enter' | 'over' | 'drop' | 'leave';
export const DROP_EVENTS: Array<[string, DropKind]> = [
  ['tauri://drag-enter', 'enter'],
  ['tauri://drag-over', 'over'],
  ['tauri://drag-drop', 'drop'],
  ['tauri://drag-leave', 'leave'],
];

/** Whether a physical-pixel position lies in the element (left and top inclusive). */
export function insideTarget(position: { x: number; y: number } | undefined, rect: DOMRect | null, ratio: number): boolean {
  if (!rect) return true;
  if (!position) return false;
  const x = position.x / ratio;
  const y = position.y / ratio;
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

export interface DragDropOptions {
  enabled: boolean;
  onDrop(paths: string[]): Promise<void> | void;
  targetRef?: RefObject<HTMLElement | null>;
  debounceMs?: number;
}

/** The drop state machine, apart from the window so tests can feed it events. */
export class DropTracker {
  private processing = false;
  private lastAccepted = -Infinity;
  constructor(
    private readonly options: () => DragDropOptions,
    private readonly setOver: (over: boolean) => void,
    private readonly setProcessing: (busy: boolean) => void,
    private readonly now: () => number = Date.now,
    private readonly ratio: () => number = () => (/mac/i.test(navigator.platform) ? 1 : window.devicePixelRatio || 1),
  ) {}

  handle(kind: DropKind, payload: DropPayload | undefined): void {
    const opts = this.options();
    if (!opts.enabled || window.__calvex_internal_drag_active) return;
    const rect = opts.targetRef?.current?.getBoundingClientRect() ?? null;
    const inside = insideTarget(payload?.position, rect, this.ratio());
    if (kind === 'enter' || kind === 'over') return this.setOver(inside);
    this.setOver(false);
    if (kind === 'leave' || !inside) return;
    const paths = (payload?.paths ?? []).filter((p) => typeof p === 'string' && p.length > 0);
    if (paths.length === 0) return;
    const now = this.now();
    if (this.processing || now - this.lastAccepted < (opts.debounceMs ?? 500)) {
      console.info('[useDragDrop] drop ignored (repeated)');
      return;
    }
    this.lastAccepted = now;
    this.processing = true;
    this.setProcessing(true);
    void Promise.resolve()
      .then(() => opts.onDrop(paths))
      .catch((error) => console.warn('[useDragDrop] drop failed', error))
      .finally(() => {
        this.processing = false;
        this.setProcessing(false);
      });
  }
}

export function useDragDrop(options: DragDropOptions) {
  const [isDragOver, setDragOver] = useState(false);
  const [isProcessing, setProcessing] = useState(false);
  const current = useRef(options);
  current.current = options;
  const tracker = useRef<DropTracker | null>(null);
  if (!tracker.current) tracker.current = new DropTracker(() => current.current, setDragOver, setProcessing);

  useEffect(() => {
    if (!options.enabled) return;
    const stops: Array<() => void> = [];
    let gone = false;
    for (const [name, kind] of DROP_EVENTS) {
      void listen<DropPayload>(name, (e) => tracker.current?.handle(kind, e.payload)).then((stop) => {
        if (gone) stop();
        else stops.push(stop);
      });
    }
    return () => {
      gone = true;
      for (const stop of stops) stop();
    };
  }, [options.enabled]);

  return { isDragOver, isProcessing };
}
