// The assistant screen: conversations in ops and general mode, streamed replies with stop, the
// capture of an SSH session's recent output, and proposed commands sent to that session.
import { Bot, Camera, MessageSquarePlus, Play, Send, Settings, Square, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import { dispatchWindowEvent, useWindowEvent, type SessionSummary } from '../../lib/windowEvents';
import { sessionCache } from '../terminal/cache/sessionCache';
import { SHELL_LANGS } from './agent';
import { AiMarkdown } from './LazyAiMarkdown';
import { AiSettingsDialog } from './AiSettingsDialog';
import { CodeCard, CopyButton } from './CodeCard';
import { loadAiConfig, loadAiConfigWithKeys, saveAiConfig, type AiConfig } from './config';
import {
  assistantOutputHeading,
  assistantErrorText,
  captureOutput,
  expandMessage,
  failedReply,
  loadConversations,
  nearEnd,
  sendOnEnter,
  loadDraft,
  newId,
  saveConversations,
  saveDraft,
  titleOf,
  type AiChatMessage,
  type AiConversation,
} from './conversations';
import { runAiChat } from './runAiChat';
import './ai.css';

const LINE_CHOICES = [20, 50, 100, 200, 500];
const ERROR_LOOK = /failed to fetch|api error|error|失败|错误|异常/i;

function timeOf(d: Date): string {
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export function AssistantView() {
  const { t } = useTranslation();
  const toast = useToast();
  const [config, setConfig] = useState<AiConfig>(() => loadAiConfig());
  const [conversations, setConversations] = useState<AiConversation[]>(() => loadConversations());
  const [currentId, setCurrentId] = useState<string | null>(() => conversations[0]?.id ?? null);
  const [input, setInput] = useState(() => loadDraft());
  const [generating, setGenerating] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [sessions, setSessions] = useState<SessionSummary[]>([]);
  const [sessionId, setSessionId] = useState('');
  const [lines, setLines] = useState(50);
  const [capture, setCapture] = useState('');
  const abortRef = useRef<AbortController | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const followRef = useRef(true);
  const mode = config.mode;

  useEffect(() => {
    let live = true;
    void loadAiConfigWithKeys().then((c) => live && setConfig(c));
    dispatchWindowEvent('calvex:request-terminal-sessions');
    return () => {
      live = false;
      abortRef.current?.abort();
    };
  }, []);

  useWindowEvent('calvex:terminal-sessions-update', (detail) => {
    const ssh = (Array.isArray(detail?.sessions) ? detail.sessions : []).filter((s) => s.kind === 'Ssh');
    setSessions(ssh);
    setSessionId((current) => (ssh.some((s) => s.id === current) ? current : (ssh[0]?.id ?? '')));
  });

  // Streamed tokens change the list without writing it; the end of the reply writes it.
  const update = useCallback((change: (list: AiConversation[]) => AiConversation[], persist = true) => {
    setConversations((list) => {
      const next = change(list);
      if (persist && !saveConversations(next)) toast.show(t('aiAssistant.historySaveFailed'), 'error');
      return next;
    });
  }, [t, toast]);

  const visible = conversations.filter((c) => c.mode === mode);
  const current = conversations.find((c) => c.id === currentId && c.mode === mode) ?? null;

  useEffect(() => {
    const el = listRef.current;
    if (el && followRef.current) el.scrollTop = el.scrollHeight;
  }, [current?.messages]);

  const setMode = (next: 'ops' | 'general') => {
    const saved = saveAiConfig({ ...config, mode: next });
    setConfig((c) => ({ ...c, mode: saved.mode }));
    setCurrentId(conversations.find((c) => c.mode === next)?.id ?? null);
  };

  const newChat = () => {
    const now = new Date();
    const conversation: AiConversation = { id: newId(), title: t('aiAssistant.newChat'), messages: [], mode, createdAt: now, updatedAt: now };
    update((list) => [conversation, ...list]);
    setCurrentId(conversation.id);
    setInput('');
    saveDraft('');
  };

  const setReply = (conversationId: string, messageId: string, change: (content: string) => string, persist = true) => {
    update((list) =>
      list.map((c) =>
        c.id === conversationId
          ? { ...c, updatedAt: new Date(), messages: c.messages.map((m) => (m.id === messageId ? { ...m, content: change(m.content) } : m)) }
          : c,
      ),
      persist,
    );
  };

  const send = () => {
    const text = input.trim();
    if (!text || generating) return;
    const now = new Date();
    let conversation = current;
    if (!conversation) {
      conversation = { id: newId(), title: titleOf(text), messages: [], mode, createdAt: now, updatedAt: now };
    }
    const user: AiChatMessage = { id: newId(), role: 'user', content: text, timestamp: now };
    if (mode === 'ops' && capture) user.terminalContent = capture;
    const reply: AiChatMessage = { id: newId(), role: 'assistant', content: '', timestamp: now };
    const heading = assistantOutputHeading();
    const history = [...conversation.messages, user].map((m) => expandMessage(m, heading));
    const conversationId = conversation.id;
    const title = conversation.messages.length === 0 ? titleOf(text) : conversation.title;
    const base = conversation;
    update((list) => {
      const rest = list.filter((c) => c.id !== conversationId);
      return [{ ...base, title, updatedAt: now, messages: [...base.messages, user, reply] }, ...rest];
    });
    setCurrentId(conversationId);
    setInput('');
    saveDraft('');
    setCapture('');
    setGenerating(true);
    followRef.current = true;
    const controller = new AbortController();
    abortRef.current = controller;
    let received = '';
    void runAiChat(
      config,
      history,
      mode === 'ops',
      {
        onToken: (token) => {
          if (controller.signal.aborted) return;
          received += token;
          setReply(conversationId, reply.id, (c) => c + token, false);
        },
        onDone: () => {
          update((list) => list);
          if (abortRef.current === controller) setGenerating(false);
        },
        onError: (error) => {
          if (controller.signal.aborted) return;
          setReply(conversationId, reply.id, () => failedReply(received, assistantErrorText(error)));
          setGenerating(false);
        },
      },
      controller.signal,
    );
  };

  const stop = () => {
    abortRef.current?.abort();
    setGenerating(false);
    update((list) => list);
  };

  const doCapture = () => {
    if (!sessionId) {
      toast.show(t('aiAssistant.ops.selectSessionFirst'), 'info');
      return;
    }
    const text = captureOutput(sessionCache.read(sessionId), lines);
    setCapture(text);
    if (text) toast.show(t('aiAssistant.ops.captureSuccess', { lines: text.split('\n').length }), 'success');
    else toast.show(t('aiAssistant.ops.captureEmpty'), 'info');
  };

  const execute = (code: string) => {
    if (!sessionId) {
      toast.show(t('aiAssistant.ops.selectSessionFirst'), 'info');
      return;
    }
    dispatchWindowEvent('calvex:send-to-terminal', { sessionId, command: code });
    toast.show(t('aiAssistant.ops.sentToTerminal'), 'success');
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => sendOnEnter(event, () => send());


  const deleteMessage = (id: string) =>
    current && update((list) => list.map((c) => (c.id === current.id ? { ...c, messages: c.messages.filter((m) => m.id !== id) } : c)));

  const suggestions = mode === 'ops' ? ['analyze', 'optimize', 'debug', 'script'].map((k) => `aiAssistant.ops.suggestions.${k}`) : ['command', 'script', 'debug', 'explain'].map((k) => `aiAssistant.suggestions.${k}`);

  return (
    <section className="ai-view" data-testid="screen-AI_ASSISTANT">
      <aside className="ai-sidebar">
        <div className="ai-mode-switch" role="tablist">
          {(['ops', 'general'] as const).map((m) => (
            <button key={m} type="button" role="tab" aria-selected={mode === m} className={mode === m ? 'active' : ''} onClick={() => setMode(m)} data-testid={`ai-mode-${m}`}>
              {t(`aiAssistant.mode.${m}`)}
            </button>
          ))}
        </div>
        <button type="button" className="btn primary" onClick={newChat} data-testid="ai-new-chat">
          <MessageSquarePlus size={14} /> {t('aiAssistant.newChat')}
        </button>
        <ul className="ai-conversations">
          {visible.length === 0 && <li className="ai-hint">{t('aiAssistant.noConversations')}</li>}
          {visible.map((c) => (
            <li key={c.id}>
              <button type="button" className={c.id === current?.id ? 'active' : ''} onClick={() => setCurrentId(c.id)}>
                {c.title}
              </button>
            </li>
          ))}
        </ul>
        <div className="ai-sidebar-foot">
          <button type="button" className="btn" onClick={() => current && update((list) => list.map((c) => (c.id === current.id ? { ...c, messages: [] } : c)))}>
            {t('aiAssistant.clearCurrent')}
          </button>
          <button type="button" className="btn" onClick={() => { update((list) => list.filter((c) => c.mode !== mode)); setCurrentId(null); }}>
            {t('aiAssistant.clearAll')}
          </button>
        </div>
      </aside>
      <div className="ai-main">
        <header className="ai-header">
          <Bot size={18} />
          <div>
            <h2>{t(mode === 'ops' ? 'aiAssistant.ops.title' : 'aiAssistant.general.title')}</h2>
            <p>{t(mode === 'ops' ? 'aiAssistant.ops.subtitle' : 'aiAssistant.general.subtitle')}</p>
          </div>
          <button type="button" className="icon-btn" data-testid="ai-open-settings" title={t('aiAssistant.settingsButton')} aria-label={t('aiAssistant.settingsButton')} onClick={() => setSettingsOpen(true)}>
            <Settings size={16} />
          </button>
        </header>
        {mode === 'ops' && (
          <div className="ai-ops-bar">
            <select aria-label={t('aiAssistant.ops.selectSession')} value={sessionId} onChange={(e) => setSessionId(e.target.value)} data-testid="ai-session">
              {sessions.length === 0 && <option value="">{t('aiAssistant.ops.noSshSessions')}</option>}
              {sessions.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.displayName}
                </option>
              ))}
            </select>
            <select aria-label={t('aiAssistant.ops.captureDescription')} value={lines} onChange={(e) => setLines(Number(e.target.value))}>
              {LINE_CHOICES.map((n) => (
                <option key={n} value={n}>
                  {t('aiAssistant.ops.lines', { count: n })}
                </option>
              ))}
            </select>
            <button type="button" className="btn" onClick={doCapture} title={t('aiAssistant.ops.captureDescription')} data-testid="ai-capture">
              <Camera size={14} /> {t('aiAssistant.ops.capture')}
            </button>
            {capture && <span className="ai-badge">{t('aiAssistant.ops.capturedLines', { lines: capture.split('\n').length })}</span>}
          </div>
        )}
        <div
          className="ai-messages"
          ref={listRef}
          data-testid="ai-messages"
          onScroll={(e) => {
            followRef.current = nearEnd(e.currentTarget);
          }}
        >
          {(!current || current.messages.length === 0) && (
            <div className="ai-welcome">
              <h3>{t(mode === 'ops' ? 'aiAssistant.ops.welcome.title' : 'aiAssistant.welcome.title')}</h3>
              <p>{t(mode === 'ops' ? 'aiAssistant.ops.welcome.description' : 'aiAssistant.welcome.description')}</p>
              <div className="ai-examples">
                {suggestions.map((key) => (
                  <button key={key} type="button" className="btn" onClick={() => { setInput(t(key)); saveDraft(t(key)); }}>
                    {t(key)}
                  </button>
                ))}
              </div>
            </div>
          )}
          {current?.messages.map((m) => {
            if (generating && m.role === 'assistant' && !m.content) return null;
            const failed = m.role === 'assistant' && ERROR_LOOK.test(m.content);
            return (
              <article key={m.id} className={`ai-message ${m.role}${failed ? ' failed' : ''}`} data-testid={`ai-message-${m.role}`}>
                <div className="ai-message-head">
                  <strong>{m.role === 'user' ? t('app.user.local') : t(mode === 'ops' ? 'aiAssistant.ops.title' : 'aiAssistant.general.title')}</strong>
                  <span>{timeOf(m.timestamp)}</span>
                  <CopyButton text={m.content} />
                  <button type="button" className="icon-btn" title={t('aiAssistant.deleteMessage')} aria-label={t('aiAssistant.deleteMessage')} onClick={() => deleteMessage(m.id)}>
                    <Trash2 size={13} />
                  </button>
                </div>
                {m.role === 'user' ? (
                  <p className="ai-user-text">{m.content}</p>
                ) : (
                  <AiMarkdown
                    text={m.content}
                    renderCode={({ lang, code }) => (
                      <CodeCard
                        lang={lang}
                        code={code}
                        actions={
                          mode === 'ops' && sessionId && SHELL_LANGS.has(lang) ? (
                            <button type="button" className="icon-btn" data-testid="ai-execute" title={t('aiAssistant.ops.executeInTerminal')} aria-label={t('aiAssistant.ops.executeInTerminal')} onClick={() => execute(code)}>
                              <Play size={13} />
                            </button>
                          ) : null
                        }
                      />
                    )}
                  />
                )}
                {m.terminalContent && (
                  <details className="ai-terminal-content">
                    <summary>{t('aiAssistant.ops.terminalContent')}</summary>
                    <pre>{m.terminalContent}</pre>
                  </details>
                )}
              </article>
            );
          })}
          {generating && (
            <div className="ai-thinking" data-testid="ai-thinking">
              {t('aiAssistant.generating')}
            </div>
          )}
        </div>
        <footer className="ai-input">
          <textarea
            data-testid="ai-input"
            value={input}
            placeholder={t(mode === 'ops' ? 'aiAssistant.ops.inputPlaceholder' : 'aiAssistant.inputPlaceholder')}
            onChange={(e) => {
              setInput(e.target.value);
              saveDraft(e.target.value);
              e.target.style.height = 'auto';
              e.target.style.height = `${Math.min(120, e.target.scrollHeight)}px`;
            }}
            onKeyDown={onKeyDown}
            rows={1}
          />
          {generating ? (
            <button type="button" className="btn danger" data-testid="ai-stop" onClick={stop} title={t('aiAssistant.stopGenerating')}>
              <Square size={14} /> {t('aiAssistant.stopGenerating')}
            </button>
          ) : (
            <button type="button" className="btn primary" data-testid="ai-send" onClick={send} disabled={!input.trim()} title={t('aiAssistant.send')}>
              <Send size={14} />
            </button>
          )}
        </footer>
        <p className="ai-disclaimer">{t('aiAssistant.disclaimer')}</p>
      </div>
      <AiSettingsDialog isOpen={settingsOpen} onClose={() => setSettingsOpen(false)} config={config} onConfigChange={setConfig} />
    </section>
  );
}

export default AssistantView;
