// The prompts that panes put to the user, waiting for the one page-wide place that shows
// them, oldest first. A pane's slot adds its request while the pane holds it and takes it
// away when the pane drops it (answered, the session ready or failed, the pane closed).
import type { AuthDialogRequest } from '../terminal/pane/authPrompts';

export type PromptOutcome = 'answered' | 'cancelled';

export interface QueuedPrompt {
  seq: number;
  request: AuthDialogRequest;
  /** Tells the pane the dialog was answered or dismissed (cancelled by the user). */
  done(outcome?: PromptOutcome): void;
}

let entries: QueuedPrompt[] = [];
let nextSeq = 1;
const watchers = new Set<() => void>();

function changed(): void {
  for (const watch of [...watchers]) watch();
}

export function addPrompt(request: AuthDialogRequest, done: (outcome?: PromptOutcome) => void): QueuedPrompt {
  const entry: QueuedPrompt = { seq: nextSeq++, request, done };
  entries = [...entries, entry];
  changed();
  return entry;
}

export function removePrompt(entry: QueuedPrompt): void {
  if (!entries.includes(entry)) return;
  entries = entries.filter((e) => e !== entry);
  changed();
}

export function prompts(): QueuedPrompt[] {
  return entries;
}

export function watchPrompts(watch: () => void): () => void {
  watchers.add(watch);
  return () => watchers.delete(watch);
}
