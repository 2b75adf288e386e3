// Files dropped from the desktop onto a target element. In the desktop window the native
// side reports the drag (positions in physical pixels) and the dropped paths; in a browser
// the page's own drag events carry the files' contents, which are staged locally first.
// Drags inside the page are not ours.

import { useEffect, useRef, useState, type RefObject } from 'react';

import { invoke, listen } from '../../../lib/bridge';
import { browserPort } from '../../../lib/localFiles';
import type { InvokeFn } from '../../file-transfers/sftpPort';
import { dragHasFiles, droppedItems, stageDroppedItems, type StagedDrop } from './browserDrop';

declare global {
  interface Window {
    __calvex_internal_drag_active?: boolean;
  }
}

export interface DropPayload {
  paths?: string[];
  position?: { x: number; y: number };
  /** A browser drop: makes local copies of the dropped items and gives their paths. */
  stage?: () => Promise<StagedDrop>;
}

export type DropKind = 'enter' | 'over' | 'drop' | 'leave';
export const DROP_EVENTS: Array<[string, DropKind]> = [
  ['window://drag-enter', 'enter'],
  ['window://drag-over', 'over'],
  ['window://drag-drop', 'drop'],
  ['window://drag-leave', 'leave'],
];

/** The page runs inside the desktop window, whose native side reports drops with paths. */
export function inDesktopWindow(): boolean {
  return typeof window !== 'undefined' && !!window.webkit?.messageHandlers?.marvolt;
}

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
  /** A drop that could not be taken (its staging failed, or the upload threw). */
  onError?(error: unknown): void;
  targetRef?: RefObject<HTMLElement | null>;
  debounceMs?: number;
  call?: InvokeFn;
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
    const stage = payload?.stage;
    if (paths.length === 0 && !stage) return;
    const now = this.now();
    if (this.processing || now - this.lastAccepted < (opts.debounceMs ?? 500)) {
      console.info('[useDragDrop] drop ignored (repeated)');
      return;
    }
    this.lastAccepted = now;
    this.processing = true;
    this.setProcessing(true);
    const run = async () => {
      if (!stage) return opts.onDrop(paths);
      const staged = await stage();
      try {
        if (staged.paths.length > 0) await opts.onDrop(staged.paths);
      } finally {
        await staged.dispose();
      }
    };
    void Promise.resolve()
      .then(run)
      .catch((error) => {
        console.warn('[useDragDrop] drop failed', error);
        opts.onError?.(error);
      })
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

  // In a browser: the page's drag events over the whole window. A drop anywhere must not
  // make the browser open the file in place of the page; the target decides the rest.
  useEffect(() => {
    if (!options.enabled) return;
    const desktop = inDesktopWindow();
    const position = (e: DragEvent) => {
      const ratio = /mac/i.test(navigator.platform) ? 1 : window.devicePixelRatio || 1;
      return { x: e.clientX * ratio, y: e.clientY * ratio };
    };
    const over = (e: DragEvent) => {
      if (!dragHasFiles(e.dataTransfer) || window.__calvex_internal_drag_active) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
      if (!desktop) tracker.current?.handle('over', { position: position(e) });
    };
    const leave = (e: DragEvent) => {
      // Leaving a child for another one is no leave; only leaving the window is.
      if (!desktop && e.relatedTarget === null && dragHasFiles(e.dataTransfer)) tracker.current?.handle('leave', undefined);
    };
    const drop = (e: DragEvent) => {
      if (!dragHasFiles(e.dataTransfer) || window.__calvex_internal_drag_active) return;
      e.preventDefault();
      if (desktop || !e.dataTransfer) return;
      const read = droppedItems(e.dataTransfer);
      const call = current.current.call ?? (invoke as InvokeFn);
      tracker.current?.handle('drop', { position: position(e), stage: async () => stageDroppedItems(call, await read(), current.current.call ? undefined : browserPort.upload) });
    };
    window.addEventListener('dragenter', over);
    window.addEventListener('dragover', over);
    window.addEventListener('dragleave', leave);
    window.addEventListener('drop', drop);
    return () => {
      window.removeEventListener('dragenter', over);
      window.removeEventListener('dragover', over);
      window.removeEventListener('dragleave', leave);
      window.removeEventListener('drop', drop);
    };
  }, [options.enabled]);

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
