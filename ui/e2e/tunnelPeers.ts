// What the tunnel browser tests share on this machine's side of a tunnel: an HTTP server on
// loopback whose page is random bytes (a short or mixed-up answer cannot pass), curl fetching
// that page, and whether something accepts connections on a port.
import { execFile } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import { connect } from 'node:net';
import { promisify } from 'node:util';
import { expect } from '@playwright/test';
import { freePort } from './sshd';

const execFileAsync = promisify(execFile);

export const sha256 = (data: Buffer) => createHash('sha256').update(data).digest('hex');

export class PageServer {
  readonly body: Buffer;
  readonly sha: string;
  /** "METHOD /path" of every request, oldest first. */
  readonly requests: string[] = [];
  port = 0;
  private server: Server | null = null;

  constructor(size: number) {
    this.body = randomBytes(size);
    this.sha = sha256(this.body);
  }

  async start() {
    this.server = createServer((request, response) => {
      this.requests.push(`${request.method} ${request.url}`);
      response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': this.body.length });
      response.end(this.body);
    });
    this.port = await freePort();
    await new Promise<void>((done) => this.server!.listen(this.port, '127.0.0.1', done));
  }

  stop(): Promise<void> {
    return new Promise((done) => (this.server ? this.server.close(() => done()) : done()));
  }

  /** curl with `args`; what it got must be this server's page, byte for byte. */
  async curl(args: string[]) {
    // Asynchronous: this process serves the page curl fetches.
    const { stdout } = await execFileAsync('curl', ['-sS', '--fail', '--max-time', '30', ...args], { encoding: 'buffer', maxBuffer: 4 << 20 });
    expect(stdout.length).toBe(this.body.length);
    expect(sha256(stdout)).toBe(this.sha);
  }
}

/** Whether something accepts TCP connections on 127.0.0.1:port. */
export function accepts(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}
