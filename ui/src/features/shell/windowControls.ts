// Calls on the main window through the shell's window module. Each failure is ignored: a
// window that cannot be minimised is no reason to disturb the page.
import { invoke } from '../../lib/bridge';

const WINDOW = { label: 'main' };

function call<T = unknown>(command: string): Promise<T | undefined> {
  return invoke<T>(`plugin:window|${command}`, WINDOW).catch(() => undefined);
}

export const windowControls = {
  minimize: () => call('minimize'),
  close: () => call('close'),
  startDragging: () => call('start_dragging'),
  async toggleMaximize(): Promise<boolean> {
    const maximized = (await call<boolean>('is_maximized')) === true;
    await call(maximized ? 'unmaximize' : 'maximize');
    return !maximized;
  },
  isMaximized: async () => (await call<boolean>('is_maximized')) === true,
};
