// Whether a "Browse" button beside a path field can open a chooser: the window's can; in a
// browser tab the path is typed.
import { useEffect, useState } from 'react';
import { localFiles } from '../../lib/localFiles';

export function useCanChoosePaths(): boolean {
  const [can, setCan] = useState(true);
  useEffect(() => {
    let alive = true;
    void localFiles.canChoosePaths().then((v) => alive && setCan(v), () => {});
    return () => {
      alive = false;
    };
  }, []);
  return can;
}
