// What the screens that show SSH sessions tell the login dialogs about each session: its
// saved password and selected method. A screen registers a session while it shows it; the
// dialogs read it when a prompt of that session arrives.
import { isJumpHostId, type SessionAuthContext } from './authPrompts';

const contexts = new Map<string, SessionAuthContext>();

/** Registers (or replaces) what is known of a session; the returned function forgets it. */
export function registerSshAuthContext(sessionId: string, context: SessionAuthContext): () => void {
  contexts.set(sessionId, context);
  return () => {
    if (contexts.get(sessionId) === context) contexts.delete(sessionId);
  };
}

/**
 * The context a prompt of `id` may use. A jump host's prompt gets nothing: the session's saved
 * password belongs to the target and must never be sent to another server.
 */
export function authContextFor(id: string): SessionAuthContext | undefined {
  if (isJumpHostId(id)) return undefined;
  return contexts.get(id);
}

/** Forgets every session (tests). */
export function clearSshAuthContexts(): void {
  contexts.clear();
}
