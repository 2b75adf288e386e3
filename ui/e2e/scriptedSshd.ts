// The library's scripted SSH server (tests/integration/scripted_sshd.cpp) on a loopback port,
// for the browser tests of what a hostile server does to the page: a keyboard-interactive
// round of its choosing, the bytes its shell sends, and what the client did, as it reports it.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const HERE = fileURLToPath(new URL('.', import.meta.url));

export function scriptedSshdBinary(): string {
  return resolve(process.env.MARVOLT_SCRIPTED_SSHD || resolve(HERE, '../../build/tests/scripted_sshd'));
}

export interface ScriptOptions {
  /** Password logins with this password are accepted. */
  password?: string;
  /** One keyboard-interactive round; any answer is accepted. */
  round?: { name: string; instruction: string; prompts: Array<[string, boolean]> };
  /** What the shell sends once it has started. */
  output?: string | Buffer;
  /** What the client types comes back. */
  echo?: boolean;
}

export type ServerEvent = { event: string } & Record<string, unknown>;

export class ScriptedSshd {
  port = 0;
  readonly events: ServerEvent[] = [];
  private readonly dir = mkdtempSync(join(tmpdir(), 'marvolt-e2e-scripted-'));
  private child?: ChildProcess;

  async start(options: ScriptOptions): Promise<void> {
    const bin = scriptedSshdBinary();
    if (!existsSync(bin)) throw new Error(`scripted_sshd not found at ${bin}: build it or set MARVOLT_SCRIPTED_SSHD`);
    const args: string[] = [];
    if (options.password !== undefined) args.push('--password', options.password);
    if (options.round) {
      writeFileSync(join(this.dir, 'round.json'), JSON.stringify(options.round));
      args.push('--ki', join(this.dir, 'round.json'));
    }
    if (options.output !== undefined) {
      writeFileSync(join(this.dir, 'output'), options.output);
      args.push('--output', join(this.dir, 'output'));
    }
    if (options.echo) args.push('--echo');
    const child = spawn(bin, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    this.child = child;
    const lines = createInterface({ input: child.stdout! });
    await new Promise<void>((done, fail) => {
      child.once('exit', (code) => fail(new Error(`scripted_sshd ended (${code}) before it listened`)));
      lines.on('line', (line) => {
        let event: ServerEvent;
        try {
          event = JSON.parse(line) as ServerEvent;
        } catch {
          return;
        }
        this.events.push(event);
        if (event.event === 'listening') {
          this.port = Number(event.port);
          done();
        }
      });
    });
  }

  of(name: string): ServerEvent[] {
    return this.events.filter((e) => e.event === name);
  }

  stop(): void {
    this.child?.kill('SIGKILL');
    rmSync(this.dir, { recursive: true, force: true });
  }
}
