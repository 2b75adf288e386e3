// The terminal AI panel's command handling: the command blocks of a reply, their risk, the
// wrapper that makes a command print a completion marker, the watch for that marker, and the
// report of a finished command that goes back to the model.
import i18n from '../../i18n';

export type Risk = 'safe' | 'caution' | 'dangerous';
export type ExecPolicy = 'safe-auto' | 'auto-all' | 'confirm-all';

export const EXEC_POLICY_KEY = 'calvex_agent_exec_policy';
export const AGREEMENT_KEY = 'calvex_agent_agreement_accepted';
export const MAX_AUTO_STEPS = 12;
export const WATCH_BUFFER_CHARS = 96 * 1024;
export const REPORT_LINES = 100;

/** The stored policy; nothing runs on its own unless the user picked a policy that says so. */
export function readExecPolicy(stored: string | null | undefined): ExecPolicy {
  return stored === 'safe-auto' || stored === 'auto-all' || stored === 'confirm-all' ? stored : 'confirm-all';
}

const DANGEROUS: RegExp[] = [
  /rm\s+.*-[a-z]*r[a-z]*f|rm\s+.*-[a-z]*f[a-z]*r|rm\s+-rf/i,
  /mkfs\b/i,
  /dd\s+if=/i,
  />\s*\/dev\/(sd|nvme|vd|hd)/i,
  /shutdown|reboot|init\s+[06]/i,
  /kill\s+-9\s+(-1|1)\b/i,
  /drop\s+(database|table|schema)/i,
  /truncate\s+table/i,
  /format\s+[a-z]:/i,
  /curl\s.*\|\s*(?:ba)?sh/i,
  /wget\s.*\|\s*(?:ba)?sh/i,
  /chmod\s+777\s+\//i,
  /rm\s+-rf\s+[/~]/i,
];
const FORK_BOMB = ':(){ :|:& };:';

const CAUTION: RegExp[] = [
  /sudo\s/i,
  /systemctl\s+(restart|stop|disable|enable)/i,
  /service\s+\S+\s+(restart|stop|start)/i,
  /apt(?:-get)?\s+(install|remove|purge|upgrade)/i,
  /yum\s+(install|remove|erase|update)/i,
  /dnf\s+(install|remove)/i,
  /pip3?\s+install/i,
  /npm\s+(install|uninstall)\s+-g/i,
  /chmod\b/i,
  /chown\b/i,
  /iptables\b/i,
  /firewall-cmd\b/i,
  /mv\s/i,
  /sed\s+-i/i,
  /crontab\s+-[er]/i,
  /passwd\b/i,
  /useradd|userdel|usermod/i,
  /kill\b|pkill\b|killall\b/i,
  /docker\s+(rm|rmi|stop|kill)/i,
  /git\s+(push|reset|rebase)/i,
];

export function classifyCommandRisk(command: string): Risk {
  if (command.includes(FORK_BOMB) || DANGEROUS.some((p) => p.test(command))) return 'dangerous';
  if (CAUTION.some((p) => p.test(command))) return 'caution';
  return 'safe';
}

const RANK: Record<Risk, number> = { safe: 0, caution: 1, dangerous: 2 };

function stricter(a: Risk, b: Risk): Risk {
  return RANK[a] >= RANK[b] ? a : b;
}

/**
 * Control characters other than line feed and tab taken out, so that what is shown is what is
 * sent (a carriage return or an escape sequence could hide part of a command).
 */
export function cleanCommandText(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g, '');
}

export interface ParsedCommand {
  risk: Risk;
  description: string;
  command: string;
  /** The model's own label, when the block had one. */
  labelled?: Risk;
}

/**
 * The risk of a block: the model's "# [LEVEL] description" first line, or none, and the
 * patterns; the stricter of the two counts, so a label cannot talk a destructive command down.
 */
export function parseCommandRisk(block: string): ParsedCommand {
  const text = cleanCommandText(block);
  const lines = text.split('\n');
  const label = /^#\s*\[(SAFE|CAUTION|DANGEROUS)]\s*(.*)$/i.exec(lines[0]?.trim() ?? '');
  if (label) {
    const labelled = label[1].toLowerCase() as Risk;
    const rest = lines.slice(1).join('\n').trim();
    const command = rest || lines[0].trim();
    return { risk: stricter(labelled, classifyCommandRisk(command)), description: label[2].trim(), command, labelled };
  }
  const command = text.trim();
  return { risk: classifyCommandRisk(command), description: '', command };
}

export type ReplyPiece = { kind: 'text'; text: string } | { kind: 'code'; lang: string; code: string };

/** A reply split at its fenced code blocks, text pieces included (their positions name blocks). */
export function splitReply(reply: string): ReplyPiece[] {
  const pieces: ReplyPiece[] = [];
  const fence = /```([^\n`]*)\n([\s\S]*?)```/g;
  let at = 0;
  for (let m = fence.exec(reply); m; m = fence.exec(reply)) {
    if (m.index > at) pieces.push({ kind: 'text', text: reply.slice(at, m.index) });
    pieces.push({ kind: 'code', lang: m[1].trim().toLowerCase(), code: m[2].replace(/\n$/, '') });
    at = m.index + m[0].length;
  }
  if (at < reply.length) pieces.push({ kind: 'text', text: reply.slice(at) });
  return pieces;
}

export const SHELL_LANGS = new Set(['bash', 'sh', 'shell', 'zsh', '']);

export function isCommandBlock(piece: ReplyPiece): boolean {
  return piece.kind === 'code' && SHELL_LANGS.has(piece.lang) && piece.code.trim() !== '';
}

export function blockId(messageId: string, index: number): string {
  return `${messageId}-cmd-${index}`;
}

/** The first command block of a reply with its identifier. */
export function firstCommandBlock(messageId: string, reply: string): { id: string; code: string } | null {
  const pieces = splitReply(reply);
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i];
    if (piece.kind === 'code' && isCommandBlock(piece)) return { id: blockId(messageId, i), code: piece.code };
  }
  return null;
}

/** Whether the policy lets a block of that risk run without a click. */
export function runsAutomatically(policy: ExecPolicy, risk: Risk): boolean {
  if (policy === 'confirm-all') return false;
  if (policy === 'auto-all') return risk !== 'dangerous';
  return risk === 'safe';
}

export interface WrappedCommand {
  text: string;
  marker: string;
}

const STATUS_VARIABLE = '__calvex_agent_status_';

/** The command, its status kept, and a printf of the marker that the echo does not contain. */
export function wrapAgentCommand(command: string, token: string = crypto.randomUUID().replace(/-/g, '')): WrappedCommand {
  const variable = `${STATUS_VARIABLE}${token}`;
  return {
    text: [command, `${variable}=$?`, `printf '\\n__CALVEX_AGENT_DONE_%s__:%s\\n' '${token}' "$${variable}"`].join('\n'),
    marker: `__CALVEX_AGENT_DONE_${token}__`,
  };
}

/**
 * Collects a command's output until its marker line appears: a bounded buffer (the last 96 KiB)
 * searched after every piece for the marker, ":" and a whole number up to the line's end.
 */
export class MarkerWatch {
  private buffer = '';
  private finished = false;

  constructor(private readonly marker: string) {}

  /** The exit code and the output before the marker once it has shown up; null until then. */
  push(text: string): { exitCode: number; output: string } | null {
    if (this.finished) return null;
    this.buffer += text;
    if (this.buffer.length > WATCH_BUFFER_CHARS) this.buffer = this.buffer.slice(-WATCH_BUFFER_CHARS);
    const needle = `${this.marker}:`;
    for (let at = this.buffer.indexOf(needle); at >= 0; at = this.buffer.indexOf(needle, at + 1)) {
      const after = this.buffer.slice(at + needle.length);
      const end = after.search(/\r|\n/);
      if (end < 0) return null; // the line is not complete yet
      const value = after.slice(0, end).trim();
      if (!/^-?\d+$/.test(value)) continue;
      this.finished = true;
      return { exitCode: Number(value), output: this.buffer.slice(0, at) };
    }
    return null;
  }

  get done(): boolean {
    return this.finished;
  }

  get size(): number {
    return this.buffer.length;
  }
}

/** Terminal output without escape sequences and control characters other than tab, LF and CR. */
export function stripTerminalControls(text: string): string {
  return (
    text
      // eslint-disable-next-line no-control-regex
      .replace(/\u001b\][^\u0007\u001b]*(?:\u0007|\u001b\\)?/g, '')
      .replace(/\]133;[A-Z]/g, '')
      // eslint-disable-next-line no-control-regex
      .replace(/\u001b\[[0-?]*[ -/]*[@-~]/g, '')
      // eslint-disable-next-line no-control-regex
      .replace(/\u001b[@-_]/g, '')
      // eslint-disable-next-line no-control-regex
      .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g, '')
      .trim()
  );
}

/** Carriage-return overwrites reduced: CR LF is a line break, and of a line only what follows its last CR. */
export function reduceOverwrites(text: string): string {
  return text
    .replace(/\r\n/g, '\n')
    .split('\n')
    .map((line) => {
      const cr = line.lastIndexOf('\r');
      return cr >= 0 ? line.slice(cr + 1) : line;
    })
    .join('\n');
}

/** The last `count` lines of cleaned output, joined and trimmed. */
export function lastLines(text: string, count: number): string {
  return reduceOverwrites(text).split('\n').slice(-count).join('\n').trim();
}

/** A fenced run of backticks inside the output gets a zero-width space, so the report's fence holds. */
function breakFences(text: string): string {
  return text.replace(/`{3,}/g, (run) => `${run.slice(0, -1)}\u200b\``);
}

/** The output of a finished command as the report shows it. */
export function commandOutputForReport(output: string, command: string): string {
  const lines = reduceOverwrites(stripTerminalControls(output)).split('\n');
  const echo = lines.slice(0, 3).findIndex((line) => line.trimEnd().endsWith(command.trim()));
  if (echo >= 0) lines.splice(echo, 1);
  // The shell echoes the wrapper's own lines (they keep and print the status) after the
  // command's output: from the first of them on, wrapped pieces included, nothing is output.
  const wrapper = lines.findIndex((line) => line.includes(STATUS_VARIABLE));
  if (wrapper >= 0) lines.splice(wrapper);
  while (lines.length > 0 && lines[lines.length - 1].trim() === '') lines.pop();
  const kept = lines.slice(-REPORT_LINES).join('\n').trim();
  return kept ? breakFences(kept) : i18n.t('aiAssistant.agent.report.noOutput');
}

export function agentReport(command: string, exitCode: number, output: string): string {
  const text = (key: string) => i18n.t(`aiAssistant.agent.report.${key}`);
  return [
    `${text('ran')}\`${command}\``,
    `${text('exitCode')}${exitCode}`,
    '',
    text('output'),
    '```',
    commandOutputForReport(output, command),
    '```',
    '',
    text('request'),
  ].join('\n');
}
