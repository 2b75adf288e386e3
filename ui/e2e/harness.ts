// Starts the real core in its serve mode for the browser tests, each run in a throw-away
// home so nothing of the machine's own Marvolt data is touched.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const HERE = fileURLToPath(new URL('.', import.meta.url));

export interface ServedCore {
  /** The throw-away home of this core. */
  home: string;
  /** The core's process id. */
  pid: number;
  /** Every line the core printed so far. */
  lines(): string[];
  /** The printed address, token included. */
  url: string;
  /** `http://127.0.0.1:<port>` */
  origin: string;
  token: string;
  /** Everything the core wrote to stderr so far (for failure messages). */
  stderr(): string;
  /** How the core ended, while the tests still needed it; null while it runs. */
  exited(): string | null;
  stop(): Promise<void>;
  /** Ends the core and starts it again on the same data folder and port (new token). */
  restart(): Promise<ServedCore>;
}

const URL_LINE = /^Marvolt serving at (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9a-f]{64})$/;
const START_TIMEOUT_MS = 30_000;

export function coreBinary(): string {
  return resolve(process.env.MARVOLT_BIN || resolve(HERE, '../../build/marvolt'));
}

/** The Chromium the tests drive: Debian's, found on PATH (or CHROMIUM_PATH). */
export function findChromium(): string {
  const override = process.env.CHROMIUM_PATH;
  if (override) return override;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      if (dir && existsSync(candidate)) return candidate;
    }
  }
  throw new Error('chromium was not found on PATH; install the Debian package "chromium" (make deps)');
}

function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((done) => {
    const force = setTimeout(() => child.kill('SIGKILL'), 5_000);
    child.once('exit', () => {
      clearTimeout(force);
      done();
    });
    child.kill('SIGTERM');
  });
}

export interface StartOptions {
  /** Fills the application data folder (`$XDG_DATA_HOME/marvolt`) before the core starts. */
  prepare?(appDataDir: string): void;
  /** Called with the throw-away home before the core starts (files for the dialogs, say). */
  prepareHome?(home: string): void;
  /** Another copy of the program (the update tests replace one). */
  bin?: string;
  /** Variables added to the core's environment. */
  env?: Record<string, string>;
}

// No test reaches the configured update server: unless a test names its own, the check goes
// to a closed port on loopback.
const NO_UPDATE_SERVER = 'http://127.0.0.1:9/update/{{target}}/{{arch}}/{{current_version}}';

export async function startCore(options: StartOptions = {}): Promise<ServedCore> {
  const bin = options.bin ?? coreBinary();
  if (!existsSync(bin)) {
    throw new Error(`marvolt binary not found at ${bin}: build it first or set MARVOLT_BIN`);
  }
  const home = mkdtempSync(join(tmpdir(), 'marvolt-e2e-'));
  mkdirSync(join(home, 'data'));
  mkdirSync(join(home, 'config'));
  mkdirSync(join(home, 'run'), { mode: 0o700 });
  if (options.prepare) {
    const appData = join(home, 'data', 'marvolt');
    mkdirSync(appData, { mode: 0o700 });
    options.prepare(appData);
  }
  options.prepareHome?.(home);
  return launchCore(bin, home, undefined, options.env ?? {});
}

/** The environment a core of this home runs with (for later launches of the program). */
export function coreEnvironment(home: string, extra: Record<string, string> = {}): NodeJS.ProcessEnv {
  return {
    ...process.env,
    MARVOLT_UPDATE_ENDPOINT: NO_UPDATE_SERVER,
    ...extra,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
}

async function launchCore(bin: string, home: string, port: number | undefined, extraEnv: Record<string, string>): Promise<ServedCore> {
  const child = spawn(bin, port ? ['--serve', '--port', String(port)] : ['--serve'], {
    cwd: home,
    env: coreEnvironment(home, extraEnv),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  const printed: string[] = [];
  let exit: string | null = null;
  let stopping = false;
  child.once('exit', (code, signal) => {
    if (!stopping) exit = signal ? `killed by ${signal}` : `exit code ${code}`;
  });
  child.stderr!.setEncoding('utf8');
  child.stderr!.on('data', (chunk: string) => {
    stderr = (stderr + chunk).slice(-20_000);
  });

  const halt = async () => {
    stopping = true;
    await stopChild(child);
  };
  const cleanup = async () => {
    await halt();
    rmSync(home, { recursive: true, force: true });
  };

  try {
    const found = await new Promise<RegExpMatchArray>((resolveLine, reject) => {
      const lines = createInterface({ input: child.stdout! });
      lines.on('line', (line) => printed.push(line.trim()));
      const timer = setTimeout(
        () => reject(new Error(`marvolt --serve printed no address within ${START_TIMEOUT_MS / 1000} s`)),
        START_TIMEOUT_MS,
      );
      lines.on('line', (line) => {
        const match = URL_LINE.exec(line.trim());
        if (!match) return;
        clearTimeout(timer);
        resolveLine(match);
      });
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`marvolt --serve ended before printing its address (code ${code}, signal ${signal})`));
      });
      child.once('error', (error) => {
        clearTimeout(timer);
        reject(error);
      });
    });
    return {
      home,
      pid: child.pid ?? -1,
      lines: () => [...printed],
      url: found[0].slice('Marvolt serving at '.length),
      origin: found[1],
      token: found[3],
      stderr: () => stderr,
      exited: () => exit,
      stop: cleanup,
      // Same port, so the page keeps its origin and with it its local storage.
      restart: async () => {
        await halt();
        return launchCore(bin, home, Number(found[2]), extraEnv);
      },
    };
  } catch (error) {
    await cleanup();
    throw new Error(`${(error as Error).message}\n--- stderr ---\n${stderr}`);
  }
}
