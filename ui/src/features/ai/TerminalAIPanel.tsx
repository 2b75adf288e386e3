// The AI tab beside the terminal: questions about the active SSH session with its recent output
// attached, proposed commands sent to the session, and agent mode, in which the model proposes
// one command at a time and the panel runs it (after the user's click, or under the policy the
// user chose), waits for its completion marker and reports the result back.
import { Bot, Play, Settings, Square, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../components/Modal';
import { useToast } from '../../components/Toast';
import { error as logError } from '../../lib/logger';
import { dispatchWindowEvent } from '../../lib/windowEvents';
import { sessionCache } from '../terminal/cache/sessionCache';
import {
  AGREEMENT_KEY,
  EXEC_POLICY_KEY,
  MAX_AUTO_STEPS,
  MarkerWatch,
  agentReport,
  blockId,
  firstCommandBlock,
  isCommandBlock,
  lastLines,
  parseCommandRisk,
  readExecPolicy,
  runsAutomatically,
  splitReply,
  stripTerminalControls,
  wrapAgentCommand,
  type ExecPolicy,
} from './agent';
import { AiMarkdown } from './LazyAiMarkdown';
import { AiSettingsDialog } from './AiSettingsDialog';
import { CodeCard, CopyButton } from './CodeCard';
import { loadAiConfig, loadAiConfigWithKeys, type AiConfig } from './config';
import { expandMessage, failedReply, nearEnd, newId, panelOutputHeading, sendOnEnter, type AiChatMessage } from './conversations';
import { runAiChat } from './runAiChat';
import { historyKey, loadTargetHistory, saveTargetHistory, type SessionTarget } from './terminalHistory';
import './ai.css';

const CACHE_PAIRS = 20;

interface CachedState {
  messages: AiChatMessage[];
  executed: Set<string>;
  input: string;
}

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A full storage forgets the choice; the panel keeps it for now.
  }
}

export interface TerminalAIPanelProps {
  session: SessionTarget | null;
  collapsed?: boolean;
  pendingAnalysis?: string | null;
  onClearPendingAnalysis?(): void;
}

export function TerminalAIPanel({ session, collapsed, pendingAnalysis, onClearPendingAnalysis }: TerminalAIPanelProps) {
  const { t } = useTranslation();
  const toast = useToast();
  const [config, setConfig] = useState<AiConfig>(() => loadAiConfig());
  const [mode, setMode] = useState<'ops' | 'agent'>('ops');
  const [messages, setMessages] = useState<AiChatMessage[]>([]);
  const [executed, setExecuted] = useState<Set<string>>(new Set());
  const [input, setInput] = useState('');
  const [generating, setGenerating] = useState(false);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [policy, setPolicy] = useState<ExecPolicy>(() => readExecPolicy(readStorage(EXEC_POLICY_KEY)));
  const [agreementOpen, setAgreementOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);

  const key = historyKey(session);
  const pairKey = `${session?.id ?? ''}\n${key}`;
  const cache = useRef(new Map<string, CachedState>());
  const state = useRef({ messages, executed, input, generating, mode, session, policy, config });
  state.current = { messages, executed, input, generating, mode, session, policy, config };
  const abortRef = useRef<AbortController | null>(null);
  const watchStop = useRef<(() => void) | null>(null);
  const auto = useRef({ count: 0, last: '' });
  const saveFailed = useRef(false);
  const listRef = useRef<HTMLDivElement | null>(null);
  const followRef = useRef(true);
  const loadedKey = useRef<string | null>(null);

  useEffect(() => {
    let live = true;
    void loadAiConfigWithKeys().then((c) => live && setConfig(c));
    return () => {
      live = false;
    };
  }, []);

  const stopWatch = useCallback(() => {
    watchStop.current?.();
    watchStop.current = null;
  }, []);

  const resetAuto = () => {
    auto.current = { count: 0, last: '' };
  };

  // Closing the panel ends what it started.
  useEffect(
    () => () => {
      abortRef.current?.abort();
      stopWatch();
    },
    [stopWatch],
  );

  // A session switch keeps the old pair's state and brings the new pair's back.
  useEffect(() => {
    const previous = loadedKey.current;
    if (previous === pairKey) return;
    if (previous !== null) {
      const s = state.current;
      cache.current.delete(previous);
      cache.current.set(previous, { messages: s.messages, executed: s.executed, input: s.input });
      while (cache.current.size > CACHE_PAIRS) cache.current.delete(cache.current.keys().next().value as string);
    }
    loadedKey.current = pairKey;
    abortRef.current?.abort();
    stopWatch();
    resetAuto();
    setGenerating(false);
    setConfirming(null);
    const cached = cache.current.get(pairKey);
    if (cached) {
      setMessages(cached.messages);
      setExecuted(cached.executed);
      setInput(cached.input);
    } else {
      let stored: AiChatMessage[] = [];
      try {
        stored = loadTargetHistory(key);
      } catch {
        stored = [];
      }
      setMessages(stored);
      setExecuted(new Set());
      setInput('');
    }
    followRef.current = true;
  }, [pairKey, key, stopWatch]);

  // Every change of the messages is written for the current target.
  const persist = useCallback(
    (list: AiChatMessage[]) => {
      try {
        saveTargetHistory(key, list);
        saveFailed.current = false;
      } catch (error) {
        logError('[TerminalAIPanel] Unable to save chat history:', error);
        if (!saveFailed.current) toast.show(t('aiAssistant.historySaveFailed'), 'error');
        saveFailed.current = true;
      }
    },
    [key, t, toast],
  );

  const changeMessages = useCallback(
    (change: (list: AiChatMessage[]) => AiChatMessage[], write = true) => {
      setMessages((list) => {
        const next = change(list);
        if (write) persist(next);
        return next;
      });
    },
    [persist],
  );

  useEffect(() => {
    const el = listRef.current;
    if (el && followRef.current) el.scrollTop = el.scrollHeight;
  }, [messages]);

  const appendToReply = (id: string, text: string) =>
    changeMessages((list) => list.map((m) => (m.id === id ? { ...m, content: m.content + text } : m)));

  const markExecuted = (id: string) => setExecuted((s) => new Set(s).add(id));

  // ---- running commands in the terminal -----------------------------------------------

  const runInTerminal = (command: string) => {
    const target = state.current.session;
    if (!target) return;
    stopWatch();
    const wrapped = wrapAgentCommand(command);
    const watch = new MarkerWatch(wrapped.marker);
    let offset = sessionCache.length(target.id);
    let ended = false;
    const onPiece = (text: string) => {
      if (ended || !text) return;
      const result = watch.push(text);
      if (!result) return;
      ended = true;
      stop();
      sendReport(agentReport(command, result.exitCode, result.output));
    };
    const unsubscribe = sessionCache.subscribe(target.id, (chunk) => {
      offset = sessionCache.length(target.id);
      onPiece(chunk);
    });
    const timer = setInterval(() => {
      const next = sessionCache.readFrom(target.id, offset);
      offset = next.nextOffset;
      onPiece(next.text);
    }, 250);
    const stop = () => {
      unsubscribe();
      clearInterval(timer);
      if (watchStop.current === stop) watchStop.current = null;
    };
    watchStop.current = stop;
    dispatchWindowEvent('calvex:send-to-terminal', { sessionId: target.id, command: wrapped.text });
  };

  const sendReport = (report: string) => {
    if (state.current.mode !== 'agent') return;
    if (state.current.generating) {
      setTimeout(() => sendReport(report), 500);
      return;
    }
    send(report, true);
  };

  const autoExecute = (messageId: string, reply: string) => {
    const block = firstCommandBlock(messageId, reply);
    if (!block) return;
    const parsed = parseCommandRisk(block.code);
    if (!runsAutomatically(state.current.policy, parsed.risk)) return;
    const command = parsed.command.trim();
    if (command === auto.current.last) {
      appendToReply(messageId, `\n\n---\n⏸️ ${t('aiAssistant.agent.loopStopped')}`);
      return;
    }
    if (auto.current.count >= MAX_AUTO_STEPS) {
      appendToReply(messageId, `\n\n---\n⏸️ ${t('aiAssistant.agent.roundLimit')}`);
      return;
    }
    auto.current = { count: auto.current.count + 1, last: command };
    markExecuted(block.id);
    runInTerminal(parsed.command);
  };

  // ---- sending ------------------------------------------------------------------------------

  const send = (explicit?: string, agentAction = false) => {
    const s = state.current;
    const text = (explicit ?? s.input).trim();
    if (!text || s.generating) return;
    if (!agentAction) {
      followRef.current = true;
      resetAuto();
    }
    const user: AiChatMessage = { id: newId(), role: 'user', content: text, timestamp: new Date() };
    if (agentAction) user.isAgentAction = true;
    if (!agentAction && s.session) {
      const capture = lastLines(stripTerminalControls(sessionCache.read(s.session.id)), 100);
      if (capture) user.terminalContent = capture;
    }
    if (explicit === undefined) setInput('');
    const reply: AiChatMessage = { id: newId(), role: 'assistant', content: '', timestamp: new Date() };
    const heading = panelOutputHeading();
    const conversation = [...s.messages, user].map((m) => expandMessage(m, heading));
    changeMessages((list) => [...list, user, reply]);
    setGenerating(true);
    state.current.generating = true;
    const controller = new AbortController();
    abortRef.current = controller;
    const agent = s.mode === 'agent';
    const hadSession = !!s.session;
    let received = '';
    void runAiChat(
      s.config,
      conversation,
      agent ? 'agent' : true,
      {
        onToken: (token) => {
          if (controller.signal.aborted) return;
          received += token;
          changeMessages((list) => list.map((m) => (m.id === reply.id ? { ...m, content: m.content + token } : m)), false);
        },
        onDone: () => {
          if (controller.signal.aborted) return;
          changeMessages((list) => list);
          setGenerating(false);
          state.current.generating = false;
          if (agent && hadSession && received.trim() && state.current.mode === 'agent') autoExecute(reply.id, received);
        },
        onError: (error) => {
          if (controller.signal.aborted) return;
          changeMessages((list) => list.map((m) => (m.id === reply.id ? { ...m, content: failedReply(received, error) } : m)));
          setGenerating(false);
          state.current.generating = false;
        },
      },
      controller.signal,
    );
  };

  // The terminal's "explain" entry hands a selection over. The handover is cleared at once, and
  // the re-render that brings that may come before or after the question goes out on the next
  // turn: only leaving the panel cancels it.
  const explainTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => {
    if (!pendingAnalysis) return;
    const text = pendingAnalysis;
    onClearPendingAnalysis?.();
    clearTimeout(explainTimer.current);
    explainTimer.current = setTimeout(() => send(`${t('aiAssistant.prompts.explainSelection')}\n\n\`\`\`\n${text}\n\`\`\``), 0);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pendingAnalysis]);
  useEffect(() => () => clearTimeout(explainTimer.current), []);

  const stopAll = () => {
    abortRef.current?.abort();
    setGenerating(false);
    state.current.generating = false;
    stopWatch();
    resetAuto();
    changeMessages((list) => list);
  };

  const manualRun = (id: string, command: string) => {
    resetAuto();
    setConfirming(null);
    markExecuted(id);
    runInTerminal(command);
    toast.show(t('aiAssistant.ops.sentToTerminal'), 'success');
  };

  const enterAgent = () => {
    if (readStorage(AGREEMENT_KEY) === 'true') setMode('agent');
    else setAgreementOpen(true);
  };

  if (collapsed) return <div className="ai-collapsed-badge">AI</div>;

  const renderReply = (m: AiChatMessage) => {
    const pieces = splitReply(m.content);
    return pieces.map((piece, index) => {
      if (piece.kind === 'text') return <AiMarkdown key={index} text={piece.text} renderCode={({ lang, code }) => <CodeCard lang={lang} code={code} />} />;
      const id = blockId(m.id, index);
      if (!isCommandBlock(piece)) return <CodeCard key={index} lang={piece.lang} code={piece.code} />;
      if (mode === 'agent' && session) {
        const parsed = parseCommandRisk(piece.code);
        const done = executed.has(id);
        return (
          <div key={index} className={`ai-code risk-${parsed.risk}`} data-testid="ai-agent-block" data-risk={parsed.risk}>
            <div className="ai-code-head">
              <span className={`ai-risk ${parsed.risk}`}>{t(`aiAssistant.agent.risk.${parsed.risk}`)}</span>
              {parsed.description && <span className="ai-code-lang">— {parsed.description}</span>}
              <span className="ai-code-actions">
                {done ? (
                  <span data-testid="ai-executed">{t('aiAssistant.agent.executed')}</span>
                ) : (
                  <button
                    type="button"
                    className="btn"
                    data-testid="ai-run"
                    onClick={() => (parsed.risk === 'safe' ? manualRun(id, parsed.command) : setConfirming(id))}
                  >
                    <Play size={12} /> {t('aiAssistant.agent.run')}
                  </button>
                )}
                <CopyButton text={parsed.command} />
              </span>
            </div>
            <pre>
              <code>{parsed.command}</code>
            </pre>
            {confirming === id && !done && (
              <div className="ai-confirm">
                <span>{t('aiAssistant.agent.confirmRisk')}</span>
                <button type="button" className="btn danger" data-testid="ai-confirm" onClick={() => manualRun(id, parsed.command)}>
                  {t('aiAssistant.agent.confirmRun')}
                </button>
                <button type="button" className="btn" onClick={() => setConfirming(null)}>
                  {t('aiAssistant.agent.cancel')}
                </button>
              </div>
            )}
          </div>
        );
      }
      const code = piece.code;
      return (
        <CodeCard
          key={index}
          lang={piece.lang}
          code={code}
          actions={
            session ? (
              <button
                type="button"
                className="icon-btn"
                data-testid="ai-execute"
                title={t('aiAssistant.ops.executeInTerminal')}
                aria-label={t('aiAssistant.ops.executeInTerminal')}
                onClick={() => {
                  dispatchWindowEvent('calvex:send-to-terminal', { sessionId: session.id, command: code });
                  toast.show(t('aiAssistant.ops.sentToTerminal'), 'success');
                }}
              >
                <Play size={13} />
              </button>
            ) : null
          }
        />
      );
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => sendOnEnter(event, () => send());


  return (
    <div className="ai-panel" data-testid="terminal-ai-panel">
      <div className="ai-panel-head">
        <Bot size={15} />
        <div className="ai-mode-switch" role="tablist">
          <button type="button" role="tab" aria-selected={mode === 'ops'} className={mode === 'ops' ? 'active' : ''} onClick={() => setMode('ops')}>
            {t('aiAssistant.mode.ops')}
          </button>
          <button type="button" role="tab" aria-selected={mode === 'agent'} className={mode === 'agent' ? 'active' : ''} data-testid="ai-agent-mode" onClick={enterAgent}>
            {t('aiAssistant.mode.agent')}
          </button>
        </div>
        <span className="spacer" />
        <button type="button" className="icon-btn" title={t('aiAssistant.clearCurrent')} aria-label={t('aiAssistant.clearCurrent')} onClick={() => changeMessages(() => [])}>
          <Trash2 size={14} />
        </button>
        <button type="button" className="icon-btn" title={t('aiAssistant.settingsButton')} aria-label={t('aiAssistant.settingsButton')} onClick={() => setSettingsOpen(true)}>
          <Settings size={14} />
        </button>
      </div>
      {mode === 'agent' && (
        <div className="ai-ops-bar">
          <span className="ai-hint">{t('aiAssistant.agent.safetyNotice')}</span>
          <select
            data-testid="ai-policy"
            title={t('aiAssistant.agent.policyTitle')}
            aria-label={t('aiAssistant.agent.policyTitle')}
            value={policy}
            onChange={(e) => {
              const next = readExecPolicy(e.target.value);
              setPolicy(next);
              writeStorage(EXEC_POLICY_KEY, next);
            }}
          >
            <option value="confirm-all">{t('aiAssistant.agent.policy.confirmAll')}</option>
            <option value="safe-auto">{t('aiAssistant.agent.policy.safeAuto')}</option>
            <option value="auto-all">{t('aiAssistant.agent.policy.autoAll')}</option>
          </select>
        </div>
      )}
      <div
        className="ai-messages"
        ref={listRef}
        data-testid="ai-panel-messages"
        onScroll={(e) => {
          followRef.current = nearEnd(e.currentTarget);
        }}
      >
        {messages.length === 0 && (
          <div className="ai-welcome">
            <h3>{t(mode === 'agent' ? 'aiAssistant.agent.welcome' : 'aiAssistant.ops.welcome.title')}</h3>
            <p>{t(mode === 'agent' ? 'aiAssistant.agent.welcomeDesc' : 'aiAssistant.ops.welcome.description')}</p>
            {!session && <p className="ai-hint">{t('aiAssistant.ops.noSshSessions')}</p>}
          </div>
        )}
        {messages.map((m) => {
          if (generating && m.role === 'assistant' && !m.content) return null;
          if (m.isAgentAction) {
            return (
              <div key={m.id} className="ai-agent-box" data-testid="ai-agent-report">
                <strong>{t('aiAssistant.agent.autoAnalyzing')}</strong>
                <div>{m.content.length > 500 ? `${m.content.slice(0, 500)}...` : m.content}</div>
              </div>
            );
          }
          return (
            <article key={m.id} className={`ai-message ${m.role}`} data-testid={`ai-message-${m.role}`}>
              {m.role === 'user' ? <p className="ai-user-text">{m.content}</p> : renderReply(m)}
            </article>
          );
        })}
        {generating && <div className="ai-thinking">{t('aiAssistant.generating')}</div>}
      </div>
      <footer className="ai-input">
        <textarea
          data-testid="ai-panel-input"
          value={input}
          rows={2}
          placeholder={t(mode === 'agent' ? 'aiAssistant.agent.inputPlaceholder' : 'aiAssistant.ops.inputPlaceholder')}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={onKeyDown}
        />
        {generating || watchStop.current ? (
          <button type="button" className="btn danger" data-testid="ai-panel-stop" onClick={stopAll} title={t('aiAssistant.stopGenerating')}>
            <Square size={14} />
          </button>
        ) : (
          <button type="button" className="btn primary" data-testid="ai-panel-send" onClick={() => send()} disabled={!input.trim()}>
            {t('aiAssistant.send')}
          </button>
        )}
      </footer>
      {agreementOpen && (
        <ConfirmDialog
          title={t('aiAssistant.agent.agreement.title')}
          message={
            <span className="ai-agreement">
              <span className="ai-hint">{t('aiAssistant.agent.agreement.subtitle')}</span>
              <ol>
                {[1, 2, 3, 4, 5].map((n) => (
                  <li key={n}>{t(`aiAssistant.agent.agreement.risk${n}`)}</li>
                ))}
              </ol>
              <strong>{t('aiAssistant.agent.agreement.disclaimer')}</strong>
            </span>
          }
          confirmLabel={t('aiAssistant.agent.agreement.accept')}
          cancelLabel={t('aiAssistant.agent.agreement.decline')}
          onConfirm={() => {
            writeStorage(AGREEMENT_KEY, 'true');
            setAgreementOpen(false);
            setMode('agent');
          }}
          onCancel={() => setAgreementOpen(false)}
        />
      )}
      <AiSettingsDialog isOpen={settingsOpen} onClose={() => setSettingsOpen(false)} config={config} onConfigChange={setConfig} />
    </div>
  );
}
