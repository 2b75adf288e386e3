// A task of its own, after those already queued: a posted message, which unlike a nested zero
// timeout is not clamped to 4 ms. Without MessageChannel, a zero timeout.

let channel: MessageChannel | null = null;
const waiting: Array<() => void> = [];

export function postTask(callback: () => void): void {
  if (typeof MessageChannel !== 'function') {
    setTimeout(callback, 0);
    return;
  }
  if (!channel) {
    channel = new MessageChannel();
    channel.port1.onmessage = () => waiting.shift()?.();
  }
  waiting.push(callback);
  channel.port2.postMessage(null);
}
