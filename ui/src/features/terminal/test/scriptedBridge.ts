// A scripted core for the terminal tests: it records every command, answers from a table
// of handlers, and delivers events to the listeners the page registered.
import type { TerminalBridge } from '../lib/bridge';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export function scriptedBridge(handlers: Record<string, Handler> = {}) {
  const calls: Call[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const table: Record<string, Handler> = { ...handlers };
  const bridge: TerminalBridge = {
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push({ cmd, args });
      const handler = table[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return (await handler(args)) as T;
    },
    async listen<T>(event: string, callback: (payload: T) => void) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      const cb = callback as (payload: unknown) => void;
      set.add(cb);
      return () => set!.delete(cb);
    },
  };
  return {
    bridge,
    calls,
    handle(cmd: string, handler: Handler) {
      table[cmd] = handler;
    },
    emit(event: string, payload: unknown) {
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
    },
    listenerCount(event: string) {
      return listeners.get(event)?.size ?? 0;
    },
    called(cmd: string) {
      return calls.filter((c) => c.cmd === cmd);
    },
  };
}
