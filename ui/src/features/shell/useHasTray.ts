// Whether the window has a tray icon to hide into, as the core reports it. Until the answer
// comes the tray is assumed; without one, "minimize" minimises the window.
import { useEffect, useState } from 'react';
import { localFiles } from '../../lib/localFiles';

export function useHasTray(): boolean {
  const [tray, setTray] = useState(true);
  useEffect(() => {
    let alive = true;
    void localFiles.hasTray().then((v) => alive && setTray(v), () => {});
    return () => {
      alive = false;
    };
  }, []);
  return tray;
}
