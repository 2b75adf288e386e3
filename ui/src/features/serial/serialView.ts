// What a serial pane shows of the bytes a port sends and of what the user types: the
// decoder for the tab's encoding, the hex view, time stamps at line starts, local echo and
// the recorded lines; plus the choice lists and labels the serial screens share.

export const BAUD_RATES = [300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 76800, 115200, 230400, 460800, 921600] as const;
export const DATA_BITS = ['5', '6', '7', '8'] as const;
export const STOP_BITS = ['1', '2'] as const;
export const PARITIES: ReadonlyArray<readonly [string, string]> = [
  ['None', '无'],
  ['Odd', '奇校验'],
  ['Even', '偶校验'],
];
export const FLOW_CONTROLS: ReadonlyArray<readonly [string, string]> = [
  ['None', '无'],
  ['Software', '软件 (XON/XOFF)'],
  ['Hardware', '硬件 (RTS/CTS)'],
];

/** At most this many recorded lines are kept; the oldest go first. */
export const MAX_RECORDED_LINES = 100_000;

export interface SerialPortListing {
  port_name: string;
  port_type: string;
  manufacturer?: string | null;
  product?: string | null;
}

/** "name - product (type)": the manufacturer when there is no product; no type when it is "Unknown". */
export function portLabel(port: SerialPortListing): string {
  let label = port.port_name;
  if (port.product) label += ` - ${port.product}`;
  else if (port.manufacturer) label += ` - ${port.manufacturer}`;
  if (port.port_type && port.port_type !== 'Unknown') label += ` (${port.port_type})`;
  return label;
}

const DECODERS: Record<string, string> = {
  GB2312: 'gb18030',
  GB18030: 'gb18030',
  GBK: 'gbk',
  BIG5: 'big5',
  'EUC-JP': 'euc-jp',
  SHIFT_JIS: 'shift_jis',
  'EUC-KR': 'euc-kr',
  'ISO-8859-1': 'iso-8859-1',
};

/** The TextDecoder label for a tab's encoding (utf-8 for anything else). */
export function decoderLabel(encoding: string | undefined | null): string {
  return DECODERS[(encoding ?? '').trim().toUpperCase()] ?? 'utf-8';
}

/** A streaming decoder that never fails on bad bytes; utf-8 where the label is unknown to the web view. */
export function makeDecoder(encoding: string | undefined | null): TextDecoder {
  try {
    return new TextDecoder(decoderLabel(encoding));
  } catch {
    return new TextDecoder('utf-8');
  }
}

const hex = (n: number, width: number) => n.toString(16).toUpperCase().padStart(width, '0');

/** One line per 16 bytes: offset, the bytes in hex (padded to 47), and the printable characters; CR LF after each line. */
export function hexDump(bytes: Uint8Array, offset: number): string {
  let out = '';
  for (let at = 0; at < bytes.length; at += 16) {
    const row = bytes.subarray(at, at + 16);
    const hexPart = Array.from(row, (b) => hex(b, 2)).join(' ').padEnd(47, ' ');
    const chars = Array.from(row, (b) => (b >= 32 && b <= 126 ? String.fromCharCode(b) : '.')).join('');
    out += `${hex(offset + at, 8)}  ${hexPart}  |${chars}|\r\n`;
  }
  return out;
}

/** "[HH:MM:SS.mmm]" in local time. */
export function timestamp(now: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `[${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}.${String(now.getMilliseconds()).padStart(3, '0')}]`;
}

/** The name the save dialog proposes for the recorded lines: the port's last path part, never "/dev/…". */
export function recordingFileName(portName: string | undefined | null, now: Date): string {
  const stamp = now.toISOString().replace(/[:.]/g, '-').slice(0, 19);
  const base = (portName ?? '').split(/[\\/]/).filter(Boolean).pop();
  return `serial_${base || 'data'}_${stamp}.log`;
}

export interface SerialDisplaySettings {
  hexMode: boolean;
  showTimestamp: boolean;
  isRecording: boolean;
  localEcho: boolean;
}

/** The per-pane state between the port's events and the terminal. */
export class SerialView {
  settings: SerialDisplaySettings = { hexMode: false, showTimestamp: false, isRecording: false, localEcho: false };
  private decoder: TextDecoder;
  private encoding: string;
  private offset = 0;
  private lineStart = true;
  private lines: string[] = [];

  constructor(encoding: string | undefined | null) {
    this.encoding = encoding ?? 'UTF-8';
    this.decoder = makeDecoder(this.encoding);
  }

  /** A new decoder at once when the encoding changed. */
  setEncoding(encoding: string | undefined | null): void {
    const next = encoding ?? 'UTF-8';
    if (next === this.encoding) return;
    this.encoding = next;
    this.decoder = makeDecoder(next);
  }

  /** What the terminal shows of a received chunk (and what is recorded of it). */
  received(bytes: Uint8Array, now: Date = new Date()): string {
    if (this.settings.hexMode) {
      const dump = hexDump(bytes, this.offset);
      this.offset += bytes.length;
      this.lineStart = true;
      this.record(now, Array.from(bytes, (b) => String.fromCharCode(b)).join(''));
      return dump;
    }
    const text = this.decoder.decode(bytes, { stream: true });
    this.record(now, text);
    const lines = text.replace(/\r?\n/g, '\r\n');
    if (!this.settings.showTimestamp) return lines;
    const stamp = `${timestamp(now)} `;
    let out = '';
    for (const ch of lines) {
      if (ch === '\n') {
        this.lineStart = true;
      } else if (ch !== '\r' && this.lineStart) {
        out += stamp;
        this.lineStart = false;
      }
      out += ch;
    }
    return out;
  }

  /** What local echo writes for typed input (nothing while it is off). */
  echo(input: string): string {
    if (!this.settings.localEcho) return '';
    let out = '';
    for (const ch of input) {
      if (ch === '\x7f' || ch === '\b') out += '\b \b';
      else if (ch === '\r') {
        out += '\r\n';
        this.lineStart = true;
      } else out += ch;
    }
    return out;
  }

  recordedLines(): readonly string[] {
    return this.lines;
  }

  clearRecording(): void {
    this.lines = [];
  }

  private record(now: Date, text: string): void {
    if (!this.settings.isRecording) return;
    this.lines.push(`${timestamp(now)} ${text}`);
    if (this.lines.length > MAX_RECORDED_LINES) this.lines.splice(0, this.lines.length - MAX_RECORDED_LINES);
  }
}
