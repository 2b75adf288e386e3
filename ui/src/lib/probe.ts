// What the window's test-only page probes share (they drive the page where no browser
// automation reaches it): waiting on the page's state, and typing into a field.

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Polls `probe` every `everyMs` until it gives a value; fails naming `what` after `limitMs`. */
export async function until<T>(what: string, probe: () => T | null | undefined | false, limitMs = 60_000, everyMs = 50): Promise<T> {
  const end = performance.now() + limitMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (performance.now() > end) throw new Error(`the probe gave up waiting for ${what}`);
    await sleep(everyMs);
  }
}

/** Sets a field's text the way React sees typing. */
export function typeInto(input: HTMLInputElement, value: string): void {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}
