// A scripted core for the terminal tests: it records every command, answers from a table
// of handlers, and delivers events to the listeners the page registered. An event sent with
// `emitHeld` counts as unacknowledged until every listener that held it let go.
import type { HoldEvent, TerminalBridge } from '../lib/bridge';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export function scriptedBridge(handlers: Record<string, Handler> = {}) {
  const calls: Call[] = [];
  const listeners = new Map<string, Set<(payload: unknown, hold: HoldEvent) => void>>();
  const table: Record<string, Handler> = { ...handlers };
  const bridge: TerminalBridge = {
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push({ cmd, args });
      const handler = table[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return (await handler(args)) as T;
    },
    async listen<T>(event: string, callback: (payload: T, hold: HoldEvent) => void) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      const cb = callback as (payload: unknown, hold: HoldEvent) => void;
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
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload, () => () => {});
    },
    /** Delivers an event and resolves once every hold on it was let go. */
    emitHeld(event: string, payload: unknown): { released(): boolean } {
      let holds = 0;
      const hold: HoldEvent = () => {
        holds++;
        let done = false;
        return () => {
          if (!done) holds--;
          done = true;
        };
      };
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload, hold);
      return { released: () => holds === 0 };
    },
    listenerCount(event: string) {
      return listeners.get(event)?.size ?? 0;
    },
    /** The events somebody still listens to. */
    listening(): string[] {
      return [...listeners].filter(([, set]) => set.size > 0).map(([event]) => event);
    },
    called(cmd: string) {
      return calls.filter((c) => c.cmd === cmd);
    },
  };
}
