// When the user last typed into each pane. A key's echo comes back as a small output that must
// not wait behind another pane's flood: while a key typed in the last ECHO_WAIT_MS waits in one
// pane, the output schedulers of the other panes feed their widgets in short slices (see
// OutputScheduler), so the echo's message, its parse and its frame come between them.

/** How long after a key its pane counts as waiting for the echo. */
export const ECHO_WAIT_MS = 500;

export class TypedKeys {
  private readonly at = new Map<string, number>();

  constructor(
    private readonly now: () => number = () => performance.now(),
    private readonly waitMs = ECHO_WAIT_MS,
  ) {}

  /** A key was typed into pane `id`. */
  typed(id: string): void {
    this.at.set(id, this.now());
  }

  forget(id: string): void {
    this.at.delete(id);
  }

  /** Whether a pane other than `id` had a key typed within the wait. */
  othersWaiting(id: string): boolean {
    if (this.at.size === 0) return false;
    const now = this.now();
    for (const [pane, at] of this.at) {
      if (now - at >= this.waitMs) this.at.delete(pane);
      else if (pane !== id) return true;
    }
    return false;
  }
}

/** The page's panes. */
export const typedKeys = new TypedKeys();
