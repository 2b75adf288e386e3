// The terminal screens reach the core through this small interface, so their tests can
// drive them with a scripted bridge. The page's one bridge is the default.
import { invoke as bridgeInvoke, listen as bridgeListen } from '../../../lib/bridge';

export type Unlisten = () => void;

/**
 * Keeps an event of a session's output unacknowledged until the returned function is called
 * (the widget has parsed it): the core sends the session's output only as fast as that.
 */
export type HoldEvent = () => () => void;

export interface TerminalBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** Resolves with the function that ends the subscription. */
  listen<T = unknown>(event: string, callback: (payload: T, hold: HoldEvent) => void): Promise<Unlisten>;
}

export const pageBridge: TerminalBridge = {
  invoke: (cmd, args) => bridgeInvoke(cmd, args ?? {}),
  listen: (event, callback) => bridgeListen(event, (e) => callback(e.payload as never, e.hold)),
};

let current: TerminalBridge = pageBridge;

export function terminalBridge(): TerminalBridge {
  return current;
}

/** Tests put a scripted bridge in place; null puts the page's back. */
export function setTerminalBridge(bridge: TerminalBridge | null): void {
  current = bridge ?? pageBridge;
}
