import { useCallback, useEffect, useState } from 'react';

/**
 * A mark shown for `ms` after it is set ("Copied", a tick on the button that was used): the
 * value, or null once the time is up. Setting it again starts the time again.
 */
export function useBriefMark<T = true>(ms: number): [T | null, (value: T) => void] {
  const [mark, setMark] = useState<{ value: T; round: number } | null>(null);
  useEffect(() => {
    if (!mark) return;
    const timer = setTimeout(() => setMark(null), ms);
    return () => clearTimeout(timer);
  }, [mark, ms]);
  const show = useCallback((value: T) => setMark((prev) => ({ value, round: (prev?.round ?? 0) + 1 })), []);
  return [mark ? mark.value : null, show];
}
