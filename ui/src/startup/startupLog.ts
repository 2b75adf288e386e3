import { invoke } from '../lib/bridge';

declare global {
  interface Window {
    __APP_START_TIME?: number;
    __startupLog?: (text: string) => void;
    __CALVEX_APP_MOUNTED__?: boolean;
    __CALVEX_STARTUP_ERROR__?: (error: unknown) => void;
    __CALVEX_COPY_STARTUP_DIAGNOSTICS__?: (button: HTMLElement) => void;
  }
}

export function formatStartupLine(elapsedMs: number, text: string): string {
  return `[前端启动 +${Math.round(elapsedMs)}ms] ${text}`;
}

/** Installs `__startupLog`, counting from `start` (a `performance.now()` reading). */
export function installStartupLog(start: number): (text: string) => void {
  window.__APP_START_TIME = start;
  const log = (text: string) => {
    const line = formatStartupLine(performance.now() - start, text);
    console.log(line);
    try {
      invoke('plugin:log|log', { level: 3, message: line }).catch(() => {});
    } catch {
      // the start must not depend on the log file
    }
  };
  window.__startupLog = log;
  return log;
}
