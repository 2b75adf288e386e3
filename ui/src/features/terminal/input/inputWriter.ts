// Input toward sessions: at most one write per session in flight; everything typed
// meanwhile leaves as the next write, in order.

export type WriteFn = (id: string, data: string) => Promise<unknown>;
export type WriteErrorFn = (error: unknown, id: string, data: string) => void;

interface Queue {
  pending: string[];
  scheduled: boolean;
  flushing: boolean;
}

export class InputWriter {
  private readonly queues = new Map<string, Queue>();
  private readonly write: WriteFn;
  private readonly onError: WriteErrorFn;

  constructor(write: WriteFn, onError: WriteErrorFn) {
    this.write = write;
    this.onError = onError;
  }

  enqueue(id: string, data: string): void {
    if (!id || !data) return;
    let queue = this.queues.get(id);
    if (!queue) {
      queue = { pending: [], scheduled: false, flushing: false };
      this.queues.set(id, queue);
    }
    queue.pending.push(data);
    if (!queue.scheduled && !queue.flushing) this.schedule(id, queue);
  }

  pendingLength(id: string): number {
    const queue = this.queues.get(id);
    return queue ? queue.pending.reduce((n, t) => n + t.length, 0) : 0;
  }

  clear(id?: string): void {
    if (id === undefined) {
      for (const queue of this.queues.values()) queue.pending.length = 0;
      this.queues.clear();
    } else {
      const queue = this.queues.get(id);
      if (queue) queue.pending.length = 0;
      this.queues.delete(id);
    }
  }

  private schedule(id: string, queue: Queue): void {
    queue.scheduled = true;
    queueMicrotask(() => {
      queue.scheduled = false;
      void this.flush(id, queue);
    });
  }

  private async flush(id: string, queue: Queue): Promise<void> {
    if (queue.flushing) return;
    queue.flushing = true;
    try {
      while (queue.pending.length > 0) {
        const data = queue.pending.join('');
        queue.pending.length = 0;
        try {
          await this.write(id, data);
        } catch (error) {
          this.onError(error, id, data);
        }
      }
    } finally {
      queue.flushing = false;
      if (this.queues.get(id) === queue) {
        if (queue.pending.length > 0) this.schedule(id, queue);
        else this.queues.delete(id);
      }
    }
  }
}
