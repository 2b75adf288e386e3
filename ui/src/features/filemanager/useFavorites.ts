// Favourite remote folders, kept as one JSON setting; a change shows at once and returns to
// the previous list when it cannot be stored.

import { useCallback, useEffect, useRef, useState } from 'react';

export const FAVORITES_KEY = 'file_manager_favorites';
const MAX_FAVORITES = 500;

export interface Favorite {
  id: string;
  path: string;
}

/** The stored list; malformed elements are dropped, an unreadable value gives none. */
export function parseFavorites(value: unknown): Favorite[] {
  if (typeof value !== 'string' || value.trim() === '') return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(value);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const seen = new Set<string>();
  const list: Favorite[] = [];
  for (const item of parsed.slice(0, MAX_FAVORITES)) {
    const { id, path } = (item ?? {}) as { id?: unknown; path?: unknown };
    if (typeof id !== 'string' || typeof path !== 'string' || path === '' || seen.has(path)) continue;
    seen.add(path);
    list.push({ id, path });
  }
  return list;
}

function newId(): string {
  return typeof crypto !== 'undefined' && 'randomUUID' in crypto
    ? crypto.randomUUID()
    : `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

export interface SettingsPort {
  get(key: string): Promise<unknown>;
  set(key: string, value: string): Promise<unknown>;
}

export function useFavorites(settings: SettingsPort) {
  const [favorites, setFavorites] = useState<Favorite[]>([]);
  const current = useRef<Favorite[]>([]);
  const port = useRef(settings);
  port.current = settings;

  useEffect(() => {
    let live = true;
    port.current
      .get(FAVORITES_KEY)
      .then((value) => {
        if (!live) return;
        current.current = parseFavorites(value);
        setFavorites(current.current);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const store = useCallback(async (next: Favorite[]) => {
    const previous = current.current;
    current.current = next;
    setFavorites(next);
    try {
      await port.current.set(FAVORITES_KEY, JSON.stringify(next));
      return true;
    } catch (error) {
      console.warn('[FileManager] favourites not stored', error);
      if (current.current === next) {
        current.current = previous;
        setFavorites(previous);
      }
      return false;
    }
  }, []);

  const add = useCallback(
    (path: string) => (current.current.some((f) => f.path === path) ? Promise.resolve(false) : store([...current.current, { id: newId(), path }])),
    [store],
  );
  const remove = useCallback((path: string) => store(current.current.filter((f) => f.path !== path)), [store]);
  const isFavorite = useCallback((path: string) => favorites.some((f) => f.path === path), [favorites]);

  return { favorites, add, remove, isFavorite };
}
