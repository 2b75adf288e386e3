// The assistant view's conversations and messages: their storage (newest first, at most 50),
// the input draft, how a message with captured terminal output is sent, and the texts a failed
// reply ends with.
import i18n from '../../i18n';
import { lastLines } from './agent';
import type { ChatTurn } from './runAiChat';

export const CONVERSATIONS_KEY = 'calvex_ai_conversations';
export const DRAFT_KEY = 'calvex_ai_input_draft';
export const MAX_CONVERSATIONS = 50;
export const MAX_DRAFT = 20000;

export interface AiChatMessage {
  id: string;
  role: 'user' | 'assistant' | 'system';
  content: string;
  timestamp: Date;
  terminalContent?: string;
  isAgentAction?: boolean;
}

export interface AiConversation {
  id: string;
  title: string;
  messages: AiChatMessage[];
  mode: 'ops' | 'general';
  createdAt: Date;
  updatedAt: Date;
}

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

function date(value: unknown): Date | null {
  if (typeof value !== 'string' && typeof value !== 'number') return null;
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** A stored message, or null when it does not hold the fields a message needs. */
export function readMessage(value: unknown): AiChatMessage | null {
  if (!value || typeof value !== 'object') return null;
  const m = value as Record<string, unknown>;
  const timestamp = date(m.timestamp);
  if (typeof m.id !== 'string' || typeof m.content !== 'string' || !timestamp) return null;
  if (m.role !== 'user' && m.role !== 'assistant' && m.role !== 'system') return null;
  if (m.terminalContent !== undefined && typeof m.terminalContent !== 'string') return null;
  if (m.isAgentAction !== undefined && typeof m.isAgentAction !== 'boolean') return null;
  const out: AiChatMessage = { id: m.id, role: m.role, content: m.content, timestamp };
  if (m.terminalContent !== undefined) out.terminalContent = m.terminalContent as string;
  if (m.isAgentAction !== undefined) out.isAgentAction = m.isAgentAction as boolean;
  return out;
}

export function loadConversations(): AiConversation[] {
  try {
    const parsed: unknown = JSON.parse(storage()?.getItem(CONVERSATIONS_KEY) ?? '[]');
    if (!Array.isArray(parsed)) return [];
    const out: AiConversation[] = [];
    for (const c of parsed) {
      if (!c || typeof c !== 'object' || typeof c.id !== 'string') continue;
      out.push({
        id: c.id,
        title: typeof c.title === 'string' ? c.title : '',
        messages: (Array.isArray(c.messages) ? c.messages : []).map(readMessage).filter((m: AiChatMessage | null): m is AiChatMessage => m !== null),
        mode: c.mode === 'general' ? 'general' : 'ops',
        createdAt: date(c.createdAt) ?? new Date(),
        updatedAt: date(c.updatedAt) ?? new Date(),
      });
    }
    return out;
  } catch {
    return [];
  }
}

/** Writes the first 50; false when the storage refused. */
export function saveConversations(list: AiConversation[]): boolean {
  try {
    storage()?.setItem(CONVERSATIONS_KEY, JSON.stringify(list.slice(0, MAX_CONVERSATIONS)));
    return true;
  } catch {
    return false;
  }
}

export function loadDraft(): string {
  try {
    return storage()?.getItem(DRAFT_KEY) ?? '';
  } catch {
    return '';
  }
}

export function saveDraft(text: string): void {
  try {
    if (text) storage()?.setItem(DRAFT_KEY, text.slice(0, MAX_DRAFT));
    else storage()?.removeItem(DRAFT_KEY);
  } catch {
    // A full storage loses the draft, not the input.
  }
}

export function titleOf(input: string): string {
  return input.length > 30 ? `${input.slice(0, 30)}...` : input;
}

/** A user message with captured output goes as its text, a blank line, the heading and the output. */
export function expandMessage(message: Pick<AiChatMessage, 'role' | 'content' | 'terminalContent'>, heading: string): ChatTurn {
  if (message.role === 'user' && message.terminalContent) {
    return { role: 'user', content: `${message.content}\n\n${heading}\n${message.terminalContent}` };
  }
  return { role: message.role, content: message.content };
}

/** The line that introduces captured output, in the interface's language. */
export const assistantOutputHeading = (): string => i18n.t('aiAssistant.prompts.assistantOutput');
export const panelOutputHeading = (): string => i18n.t('aiAssistant.prompts.panelOutput');

/** The reply text after a failure: what came, then the warning, or the warning alone. */
export function failedReply(received: string, error: string): string {
  return received ? `${received}\n\n---\n⚠️ ${error}` : `⚠️ ${error}`;
}

/** The assistant view explains a request that never reached the service. */
export function assistantErrorText(error: string): string {
  return /failed to fetch/i.test(error) ? i18n.t('aiAssistant.errors.fetchFailed') : error;
}

/** The assistant view's capture: the last `lines` lines with overwrites reduced (escapes stay). */
export function captureOutput(cached: string, lines: number): string {
  return lastLines(cached, lines);
}

/** Enter sends; Shift+Enter and Enter while an input method composes insert a line break. */
export function sendOnEnter(event: { key: string; shiftKey: boolean; nativeEvent: { isComposing?: boolean }; preventDefault(): void }, send: () => void): void {
  if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
    event.preventDefault();
    send();
  }
}

/** Whether a message list is scrolled to within 80 pixels of its end (it then follows new content). */
export function nearEnd(el: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean {
  return el.scrollHeight - el.scrollTop - el.clientHeight <= 80;
}

export function newId(): string {
  return crypto.randomUUID();
}
