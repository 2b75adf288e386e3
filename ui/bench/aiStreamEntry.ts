// The AI stream bench's page: the assistant's own request path (runAiChat with a custom
// provider, so the reply comes through the core's streamed command into the page's parser),
// each token timed on arrival against the wall-clock stamp the server wrote into it.
import { runAiChat } from '../src/features/ai/runAiChat';
import type { AiConfig } from '../src/features/ai/config';

export interface StreamFigures {
  ms: number;
  tokens: number;
  /** Tokens whose index was not the one expected next (lost, repeated or reordered). */
  wrong: number;
  /** Server write to onToken, milliseconds, one per token. */
  latencies: number[];
  error: string | null;
}

function run(base: string): Promise<StreamFigures> {
  const config: AiConfig = {
    mode: 'general',
    provider: 'custom',
    model: 'bench',
    apiKey: '',
    apiBaseUrl: base,
    maxContext: 20,
    temperature: 0.7,
    maxTokens: 0,
    profiles: [],
  };
  const latencies: number[] = [];
  let next = 0;
  let wrong = 0;
  let partial = '';
  return new Promise((resolve) => {
    const t0 = performance.now();
    const finish = (error: string | null) =>
      resolve({ ms: performance.now() - t0, tokens: next, wrong, latencies, error });
    void runAiChat(
      config,
      [{ role: 'user', content: 'bench' }],
      false,
      {
        onToken(text) {
          const now = performance.timeOrigin + performance.now();
          partial += text;
          // "<index>@<wall ms>;" per event; a token is whole, but nothing here relies on it.
          for (let end = partial.indexOf(';'); end >= 0; end = partial.indexOf(';')) {
            const [index, stamp] = partial.slice(0, end).split('@');
            partial = partial.slice(end + 1);
            if (Number(index) !== next) wrong += 1;
            next += 1;
            latencies.push(now - Number(stamp));
          }
        },
        onDone: () => finish(partial ? `a partial token at the end: ${partial.slice(0, 40)}` : null),
        onError: (message) => finish(message),
      },
      new AbortController().signal,
    );
  });
}

(window as unknown as { __aiBench: { run: typeof run } }).__aiBench = { run };
