// The command-line connect bridge: takes the launches and links that reach the page, drops
// repeats, and resolves them one after the other into terminal requests. A request that came
// as a link opens nothing until the user confirms it; the launch that carried such a link
// is not parsed again. The program's own launch and start links are taken at most once per
// page life, and launches that arrived while the bridge was switched off are dropped.
// A later launch waits in its own shell for this page's answer: refused (with the text the
// notice shows) when the request cannot be opened, accepted once it opens or its link is put
// to the user; a repeat or a link launch gets the answer of the request it repeats.
import { tw } from '../../i18n/twins';
import { fnv1a } from './fnv';
import { isTakenLink, parseCommandLine, parseLink, type ParseResult } from './parse';
import { bridgeHost, resolveConnect, type BridgeHost, type OpenTarget, type ResolveContext } from './resolve';

export type RequestSource = 'process' | 'single-instance' | 'deep-link';

export interface QueuedRequest {
  key: string;
  source: RequestSource;
  argv: string[];
  cwd: string;
  firstSeenAt: number;
  deepLinkUrl?: string;
  result: ParseResult;
  /** What a later launch read for its secret options in its own shell and folder. */
  handed?: HandedSecrets;
  /** The later launch that brought the request; its launcher waits for the answer. */
  launchId?: number;
}

/** A request's outcome for the launch that brought it: null opened (or asked), a text refused. */
export type LaunchAnswer = string | null;

/** Variable name -> value, path as written -> the file's text. */
export interface HandedSecrets {
  env: Record<string, string>;
  files: Record<string, string>;
}

export interface BridgeDeps {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
  /** The store's hosts (may be empty before the inventory loaded). */
  storeHosts(): readonly Record<string, unknown>[];
  notify(text: string): void;
  dispatch(event: 'open-terminal-with-host' | 'open-terminal-with-ssh' | 'open-terminal-with-telnet', detail: Record<string, unknown>): void;
  /** Asks the user about a link; true opens it. */
  confirmLink(target: OpenTarget, url: string): Promise<boolean>;
  now(): number;
  log(message: string, error?: unknown): void;
}

export const DEDUP_WINDOW_MS = 1500;
/** How long a request's answer is kept for launches that repeat it or carried its link. */
export const ANSWER_KEEP_MS = 30_000;
const ANSWERS_KEPT = 64;
export const SINGLE_INSTANCE_EVENT = 'single-instance';
export const DEEP_LINK_EVENT = 'deep-link://new-url';

interface LaunchPayload {
  argv?: unknown;
  cwd?: unknown;
  env?: unknown;
  files?: unknown;
  launchId?: unknown;
}

function textsOf(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    for (const [k, v] of Object.entries(value)) if (typeof v === 'string') out[k] = v;
  }
  return out;
}

function launchIdOf(payload: LaunchPayload | null | undefined): number | undefined {
  const id = payload?.launchId;
  return typeof id === 'number' && Number.isSafeInteger(id) && id > 0 ? id : undefined;
}

export function requestKey(source: RequestSource, result: ParseResult, argv: readonly string[], cwd: string, url?: string): string {
  if (result.kind === 'connect') {
    const options = { ...result.options, direct: result.options.url ? true : result.options.direct };
    return `connect::${fnv1a(JSON.stringify(options))}`;
  }
  if (source === 'deep-link') return `deep-link::${fnv1a(url ?? '')}`;
  return `${source}::${fnv1a(cwd)}::${fnv1a(argv.join('\0'))}`;
}

export class CliBridgeController {
  private enabled = true;
  private loaded = false;
  private startTaken = false;
  private disposed = false;
  private unsubscribe: Array<() => void> = [];
  private queue: QueuedRequest[] = [];
  private accepted = new Map<string, number>();
  private draining = false;
  /** Counts activations, so an activation overtaken by a switch-off stops its work. */
  private generation = 0;
  /** The native queue was read once in this activation. */
  private queueTaken = false;
  /** Launches waiting for the answer of a request, by the request's key. */
  private awaiting = new Map<string, number[]>();
  /** The answers of handled requests, by key, with the time they were given. */
  private answers = new Map<string, { answer: LaunchAnswer; at: number }>();

  constructor(private readonly deps: BridgeDeps) {}

  /** Mount: reads the switch (anything but "false" enables), then takes what is waiting. */
  async start(): Promise<void> {
    let value: unknown = null;
    try {
      value = await this.deps.invoke('get_setting', { key: 'cli_enabled' });
    } catch {
      value = null;
    }
    if (this.disposed) return;
    this.enabled = value !== 'false';
    this.loaded = true;
    if (this.enabled) await this.activate();
    else this.startTaken = true;  // what the program started with is dropped, not kept for later
  }

  async setEnabled(enabled: boolean): Promise<void> {
    if (this.disposed || enabled === this.enabled) return;
    this.enabled = enabled;
    if (!this.loaded) return;
    if (enabled) await this.activate();
    else this.deactivate();
  }

  /** The host list changed: what is queued is tried again. */
  hostsChanged(): void {
    void this.drain();
  }

  dispose(): void {
    this.disposed = true;
    this.deactivate();
  }

  get isEnabled(): boolean {
    return this.enabled;
  }

  private deactivate(): void {
    this.generation += 1;
    for (const off of this.unsubscribe.splice(0)) off();
  }

  private async activate(): Promise<void> {
    const generation = ++this.generation;
    this.queueTaken = false;
    const live = () => generation === this.generation && this.enabled && !this.disposed;
    const subscribe = async <T>(event: string, handler: (payload: T) => void) => {
      try {
        const off = await this.deps.listen<T>(event, handler);
        if (live()) this.unsubscribe.push(off);
        else off();
      } catch {
        // a failed subscription only loses that input
      }
    };
    await subscribe<LaunchPayload>(SINGLE_INSTANCE_EVENT, (p) => {
      this.intakeLaunch('single-instance', p);
      // The native queue keeps every launch it announced; emptied here, a later page (a
      // reload) does not take launches again that this one already acted on.
      if (this.queueTaken) void this.deps.invoke('take_pending_single_instance_args').catch(() => {});
    });
    await subscribe<unknown>(DEEP_LINK_EVENT, (urls) => this.intakeLinks(urls));
    if (!live()) return;

    const first = !this.startTaken;
    this.startTaken = true;
    if (first) {
      try {
        this.intakeLaunch('process', await this.deps.invoke<LaunchPayload>('get_process_args'));
      } catch {
        // ignored
      }
    }
    try {
      const pending = await this.deps.invoke<unknown>('take_pending_single_instance_args');
      // After a switch-off the native queue holds launches that arrived meanwhile (or that
      // were already taken as events): they are dropped, and their launchers let go.
      if (Array.isArray(pending)) {
        for (const launch of pending) {
          if (first && live()) this.intakeLaunch('single-instance', launch as LaunchPayload);
          else this.answerLaunch(launchIdOf(launch as LaunchPayload), null);
        }
      }
    } catch {
      // ignored
    }
    this.queueTaken = true;
    if (first) {
      try {
        this.intakeLinks(await this.deps.invoke<unknown>('plugin:deep-link|get_current'));
      } catch {
        // ignored
      }
    }
  }

  private intakeLaunch(source: RequestSource, payload: LaunchPayload | null | undefined): void {
    if (!this.enabled || this.disposed) return;
    const argv = Array.isArray(payload?.argv) ? payload!.argv.map((a) => String(a)) : [];
    const cwd = typeof payload?.cwd === 'string' ? payload.cwd : '';
    const launchId = launchIdOf(payload);
    // A launch whose only argument is a link reaches the page as that link too, and is taken
    // once, as the link; its launcher gets the link's answer.
    if (argv.length === 2 && isTakenLink(argv[1])) {
      if (launchId !== undefined) this.awaitAnswer(requestKey('deep-link', parseLink(argv[1], () => {}), [], '', argv[1]), launchId);
      return;
    }
    const result = parseCommandLine(argv);
    // A later launch read the variables and files its options name itself (this process has
    // neither its environment nor its folder).
    const handed = source === 'single-instance' && (payload?.env !== undefined || payload?.files !== undefined)
      ? { env: textsOf(payload?.env), files: textsOf(payload?.files) }
      : undefined;
    this.accept({ key: requestKey(source, result, argv, cwd), source, argv, cwd, firstSeenAt: this.deps.now(), result, handed, launchId });
  }

  /** The launch waits for the answer of the request under `key` (given at once if known). */
  private awaitAnswer(key: string, launchId: number): void {
    const known = this.answers.get(key);
    if (known) {
      this.answerLaunch(launchId, known.answer);
      return;
    }
    const waiting = this.awaiting.get(key) ?? [];
    waiting.push(launchId);
    this.awaiting.set(key, waiting);
  }

  private answerLaunch(launchId: number | undefined, answer: LaunchAnswer): void {
    if (launchId === undefined) return;
    void this.deps.invoke('single_instance_answer', { launchId, refusal: answer }).catch(() => {});
  }

  /** The request under `key` was decided: its waiting launches get the answer, later ones too. */
  private settle(key: string, answer: LaunchAnswer): void {
    const now = this.deps.now();
    this.answers.delete(key);
    this.answers.set(key, { answer, at: now });
    for (const [k, kept] of this.answers) {
      if (now - kept.at < ANSWER_KEEP_MS && this.answers.size <= ANSWERS_KEPT) break;
      this.answers.delete(k);
    }
    const waiting = this.awaiting.get(key) ?? [];
    this.awaiting.delete(key);
    for (const id of waiting) this.answerLaunch(id, answer);
  }

  private intakeLinks(urls: unknown): void {
    if (!this.enabled || this.disposed || !Array.isArray(urls)) return;
    for (const url of urls) {
      if (!isTakenLink(url)) continue;
      const result = parseLink(url, this.deps.log);
      this.accept({
        key: requestKey('deep-link', result, [], '', url),
        source: 'deep-link',
        argv: [],
        cwd: '',
        firstSeenAt: this.deps.now(),
        deepLinkUrl: url,
        result,
      });
    }
  }

  private accept(request: QueuedRequest): void {
    const now = request.firstSeenAt;
    const last = this.accepted.get(request.key);
    if (last !== undefined && now - last < DEDUP_WINDOW_MS) {
      // A repeat: its launcher gets the answer of the request it repeats.
      if (request.launchId !== undefined) this.awaitAnswer(request.key, request.launchId);
      return;
    }
    // A new request under this key: an earlier request's answer is not its answer.
    this.answers.delete(request.key);
    if (request.launchId !== undefined) this.awaitAnswer(request.key, request.launchId);
    this.accepted.set(request.key, now);
    for (const [key, at] of this.accepted) if (now - at >= DEDUP_WINDOW_MS) this.accepted.delete(key);
    this.queue.push(request);
    void this.drain();
  }

  private async drain(): Promise<void> {
    if (this.draining) return;
    this.draining = true;
    try {
      while (this.queue.length > 0) {
        const round = this.queue.splice(0);
        for (const request of round) {
          if (this.disposed) return;
          try {
            await this.handle(request);
          } catch (error) {
            this.deps.log('[CliBridge] request failed', error);
            this.settle(request.key, `CLI: ${error instanceof Error ? error.message : String(error)}`);
          }
        }
      }
    } finally {
      this.draining = false;
    }
  }

  private context(handed?: HandedSecrets): ResolveContext {
    const own = (map: Record<string, string>, key: string) => (Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined);
    return {
      hosts: async () => {
        const fromStore = this.deps.storeHosts();
        if (fromStore.length > 0) return fromStore.map(bridgeHost);
        try {
          const listed = await this.deps.invoke<unknown>('list_hosts');
          return Array.isArray(listed) ? listed.map((h) => bridgeHost(h as Record<string, unknown>)) : [];
        } catch {
          return [] as BridgeHost[];
        }
      },
      env: async (name) => {
        if (handed) return own(handed.env, name) ?? null;
        return this.deps.invoke<string | null>('get_env_var', { name });
      },
      readFile: async (path) => {
        if (handed) {
          const text = own(handed.files, path);
          if (text === undefined) throw new Error('the launching command did not read this file');
          return text;
        }
        return this.deps.invoke<string>('read_text_file', { path });
      },
    };
  }

  /** Handles a request; what it cannot open is refused with the text its notice shows. */
  private async handle(request: QueuedRequest): Promise<void> {
    const refuse = (text: string) => {
      this.deps.notify(text);
      this.settle(request.key, text);
    };
    const result = request.result;
    if (result.kind === 'noop') {
      this.settle(request.key, null);
      return;
    }
    if (result.kind === 'invalid') {
      refuse(`CLI: ${tw(result.error)}`);
      return;
    }
    const outcome = await resolveConnect(result.options, this.context(request.handed));
    if (outcome.kind === 'notice') {
      refuse(outcome.text);
      return;
    }
    if (request.source === 'deep-link') {
      // What the user answers is theirs to decide; the launch that brought the link is done.
      this.settle(request.key, null);
      const yes = await this.deps.confirmLink(outcome.target, request.deepLinkUrl ?? '');
      if (!yes || this.disposed) return;
    }
    this.deps.dispatch(outcome.event, outcome.detail);
    if (request.source !== 'deep-link') this.settle(request.key, null);
  }
}
