// The record every importer produces before the host list turns it into hosts.
export interface ImportEntry {
  name: string;
  ip: string;
  port: number;
  username: string;
  password?: string;
  authMethod?: string;
  privateKey?: string;
  passphrase?: string;
  protocol?: string;
  group?: string;
  tags?: string[];
  description?: string;
  osType?: string;
  // OpenSSH entries only; shown in the preview, never stored.
  identityFile?: string;
  proxyJump?: string;
}

/** A failure whose message is shown to the user as it is. */
export class ImportError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ImportError';
  }
}

export type ImportSource =
  | 'xshell'
  | 'finalshell'
  | 'securecrt'
  | 'mobaxterm'
  | 'xterminal'
  | 'putty'
  | 'ssh'
  | 'csv';
