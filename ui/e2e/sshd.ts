// Debian's sshd on loopback with a throw-away configuration (tests/fixtures/sshd), for the
// browser tests and the terminal page bench.
import { execFileSync, spawnSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SSHD_FIXTURES = fileURLToPath(new URL('../../tests/fixtures/sshd/', import.meta.url));

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => resolve(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

export class Sshd {
  readonly dir = mkdtempSync(join(tmpdir(), 'marvolt-e2e-sshd-'));
  port = 0;

  /** `env`: variables for the fixture (VASKA_TEST_PASSWORD for another login password, VASKA_TEST_HOME). */
  async start(options: string[] = [], env: Record<string, string> = {}) {
    // A free port can be taken by a parallel test before sshd binds it: the fixture then
    // exits 75 and another port is tried.
    for (let attempt = 0; ; attempt++) {
      this.port = await freePort();
      // sshd keeps running in the background: its output goes to a file, never to a pipe we wait on.
      const out = openSync(join(this.dir, 'start.log'), 'w');
      const run = spawnSync(join(SSHD_FIXTURES, 'start-sshd'), [this.dir, String(this.port), ...options], { stdio: ['ignore', out, out], timeout: 30_000, env: { ...process.env, ...env } });
      closeSync(out);
      if (run.status === 0) return;
      if (run.status !== 75 || attempt === 4) throw new Error(`start-sshd failed (${run.status ?? run.signal ?? run.error}):\n${readFileSync(join(this.dir, "start.log"), "utf8")}`);
    }
  }
  password = () => readFileSync(join(this.dir, 'password'), 'utf8');
  log = () => readFileSync(join(this.dir, 'sshd.log'), 'utf8');
  /** "SHA256:…" of the host's Ed25519 key, as ssh-keygen prints it. */
  fingerprint = () => execFileSync('ssh-keygen', ['-lf', join(this.dir, 'host_ed25519.pub')], { encoding: 'utf8' }).split(' ')[1];
  /** The per-connection sshd processes (children of the listening one), newest last. */
  connectionPids(): number[] {
    const listener = readFileSync(join(this.dir, 'sshd.pid'), 'utf8').trim();
    const run = spawnSync('pgrep', ['-P', listener], { encoding: 'utf8' });
    return run.stdout.split('\n').filter(Boolean).map(Number);
  }
  stop() {
    spawnSync(join(SSHD_FIXTURES, 'stop'), [this.dir], { stdio: 'ignore' });
    rmSync(this.dir, { recursive: true, force: true });
  }
}
