// The shell directory sync as the file manager hosts it: "sync with terminal" and the set-up
// dialog, bound to the bridge.

import { useCallback, useMemo, useState } from 'react';
import { invoke, listen } from '../../../lib/bridge';
import { ShellIntegrationModal } from './ShellIntegrationModal';
import type { ShellKind } from './shellSync';
import type { ShellSyncDeps } from './syncActions';

export interface ShellSyncHostOptions {
  sessionId: string | null;
  terminalCwd: string | null;
  /** Runs a command on the session's own exec channel; its output whatever its status. */
  execCommand(command: string): Promise<string>;
  /** The file manager goes to a directory found. */
  onDirectory(dir: string): void;
}

export function useShellSyncHost({ sessionId, terminalCwd, execCommand, onDirectory }: ShellSyncHostOptions) {
  const [open, setOpen] = useState(false);
  const [shellType, setShellType] = useState<'auto' | ShellKind>('auto');
  const deps = useMemo<ShellSyncDeps>(
    () => ({
      sessionId,
      execCommand,
      write: (id, data) => invoke('session_write', { id, data }).then(() => undefined),
      onTerminalCwd: (callback) => listen<{ id: string; cwd: unknown }>('terminal-cwd', (e) => callback(e.payload)),
      setSetting: (key, value) => invoke('set_setting', { key, value }).then(() => undefined),
    }),
    [sessionId, execCommand],
  );

  const dialog = (
    <ShellIntegrationModal
      open={open}
      deps={deps}
      terminalCwd={terminalCwd}
      shellType={shellType}
      onShellTypeChange={setShellType}
      onClose={() => setOpen(false)}
      onSuccess={onDirectory}
    />
  );
  const openDialog = useCallback(() => setOpen(true), []);
  return { dialog, openDialog };
}
