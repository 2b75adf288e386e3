// The page logger: every page module writes its lines here, and they end up in the
// program's log file (target "webview") through the core's logging command.
import { invoke } from './bridge';

export const LogLevel = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;
export type LogLevelName = keyof typeof LogLevel;

/** One further value of a log call as it appears in the line. */
export function formatLogValue(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === null) return 'null';
  if (value === undefined) return 'undefined';
  if (value instanceof Error) {
    const head = `${value.name}: ${value.message}`;
    return value.stack ? `${head}\n${value.stack}` : head;
  }
  try {
    const json = JSON.stringify(value, null, 2);
    if (json !== undefined) return json;
  } catch {
    // falls through to the plain text form (cycles, BigInt, ...)
  }
  return String(value);
}

export function formatLogLine(message: string, values: unknown[]): string {
  return [message, ...values.map(formatLogValue)].join(' ');
}

type Sender = (level: number, message: string) => Promise<unknown>;

const sendToCore: Sender = (level, message) => invoke('plugin:log|log', { level, message });

function write(send: Sender, level: LogLevelName, message: string, values: unknown[]): string {
  const line = formatLogLine(message, values);
  try {
    // A line that cannot reach the log file is not worth an error of its own.
    send(LogLevel[level], line).catch(() => {});
  } catch {
    // same as above
  }
  return line;
}

export function createLogger(send: Sender = sendToCore) {
  return {
    trace: (message: string, ...values: unknown[]) => void write(send, 'trace', message, values),
    debug: (message: string, ...values: unknown[]) => void write(send, 'debug', message, values),
    info: (message: string, ...values: unknown[]) => void write(send, 'info', message, values),
    warn: (message: string, ...values: unknown[]) => void write(send, 'warn', message, values),
    error: (message: string, ...values: unknown[]) => {
      const line = write(send, 'error', message, values);
      console.error(`[ERROR] ${line}`);
    },
  };
}

export const logger = createLogger();
export const { trace, debug, info, warn, error } = logger;
