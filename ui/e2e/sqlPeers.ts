// Debian's PostgreSQL 15 and MariaDB on loopback with throw-away data folders
// (tests/fixtures/sql), for the SQL manager's browser tests; their own clients check what
// they hold.
import { spawnSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort } from './sshd';

const FIXTURES = fileURLToPath(new URL('../../tests/fixtures/sql/', import.meta.url));

export class SqlPeer {
  readonly dir = mkdtempSync(join(tmpdir(), 'marvolt-sql-e2e-'));
  port = 0;
  password = '';
  constructor(readonly engine: 'postgres' | 'mariadb') {}

  async start() {
    for (let attempt = 0; ; attempt++) {
      this.port = await freePort();
      const out = openSync(join(this.dir, 'start.log'), 'w');
      const run = spawnSync(join(FIXTURES, this.engine === 'postgres' ? 'start-postgres' : 'start-mariadb'), [this.dir, String(this.port)], {
        stdio: ['ignore', out, out],
        timeout: 60_000,
      });
      closeSync(out);
      if (run.status === 0) break;
      if (run.status !== 75 || attempt === 4) throw new Error(`${this.engine} did not start: ${readFileSync(join(this.dir, 'start.log'), 'utf8')}`);
    }
    this.password = readFileSync(join(this.dir, 'password'), 'utf8');
  }

  /** The server's own client on `sql`; its output without headers. */
  cli(sql: string): string {
    const run =
      this.engine === 'postgres'
        ? spawnSync('psql', ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-h', '127.0.0.1', '-p', String(this.port), '-U', 'marvolt', '-d', 'marvolt', '-c', sql], {
            encoding: 'utf8',
            env: { ...process.env, PGPASSWORD: this.password },
          })
        : spawnSync('mariadb', ['--no-defaults', '-N', '-B', '-h', '127.0.0.1', '-P', String(this.port), '-u', 'marvolt', `-p${this.password}`, 'marvolt', '-e', sql], {
            encoding: 'utf8',
          });
    if (run.status !== 0) throw new Error(`${this.engine} client failed on ${sql}: ${run.stderr}`);
    return run.stdout.trim();
  }

  stop() {
    spawnSync(join(FIXTURES, 'stop'), [this.dir], { stdio: 'ignore' });
    rmSync(this.dir, { recursive: true, force: true });
  }
}
