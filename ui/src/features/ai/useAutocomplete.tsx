// The completion list of a terminal pane: looked up 100 ms after the typed line last changed,
// moved with the arrow keys, accepted with Tab or Enter once the user has moved in it, and the
// popup drawn at the cursor. While an accepted entry is being typed into the shell, its echo
// opens no new list.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import i18n from '../../i18n';
import { tw } from '../../i18n/twins';
import './ai.css';
import { loadAiConfigWithKeys } from './config';
import { runAiChat } from './runAiChat';
import {
  DEFAULT_SUGGESTION_SETTINGS,
  suggestionEngine,
  type SnippetLike,
  type Suggestion,
  type SuggestionSettings,
} from './suggestions';

export interface CursorPosition {
  x: number;
  y: number;
  lineHeight: number;
}

export interface AutocompleteOptions {
  hostId?: string | null;
  enabled: boolean;
  settings?: Partial<SuggestionSettings> & { showAi?: boolean };
  lineHeightFallback?: number;
  snippets?: SnippetLike[];
}

export function useAutocomplete({ hostId, enabled, settings, lineHeightFallback, snippets }: AutocompleteOptions) {
  const [suggestions, setSuggestions] = useState<Suggestion[]>([]);
  const [selectedIndex, setSelectedIndex] = useState(0);
  const [visible, setVisible] = useState(false);
  const [hasUserSelection, setHasUserSelection] = useState(false);
  const [position, setPositionState] = useState<CursorPosition>({ x: 0, y: 0, lineHeight: lineHeightFallback ?? DEFAULT_SUGGESTION_SETTINGS.panelLineHeightFallback });
  const last = useRef('');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const generation = useRef(0);
  const aiTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const aiAbort = useRef<AbortController | null>(null);
  const accepted = useRef<string | null>(null);
  const showAi = !!settings?.showAi;
  const live = useRef({ suggestions, selectedIndex, visible, hasUserSelection, enabled, hostId });
  live.current = { suggestions, selectedIndex, visible, hasUserSelection, enabled, hostId };

  const settingsKey = JSON.stringify(settings ?? {});
  useEffect(() => {
    suggestionEngine().updateSettings(settings ?? {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settingsKey]);
  useEffect(() => {
    if (snippets) suggestionEngine().updateSnippets(snippets);
  }, [snippets]);

  const stopAi = useCallback(() => {
    if (aiTimer.current) clearTimeout(aiTimer.current);
    aiTimer.current = null;
    aiAbort.current?.abort();
    aiAbort.current = null;
  }, []);

  // With showAi on, 500 ms of quiet asks the model once; its first line is offered last and
  // typed like any entry, never run. The next key aborts the request.
  const askAi = useCallback((text: string, mine: number) => {
    aiTimer.current = setTimeout(() => {
      aiTimer.current = null;
      const controller = new AbortController();
      aiAbort.current = controller;
      let reply = '';
      void loadAiConfigWithKeys().then((config) =>
        runAiChat(
          config,
          [{ role: 'user', content: `${i18n.t('aiAssistant.prompts.completeCommand')}${text}` }],
          true,
          {
            onToken: (token) => {
              reply += token;
            },
            onDone: () => {
              const line = reply.replace(/```[a-z]*\n?/gi, '').trim().split('\n')[0]?.trim() ?? '';
              if (controller.signal.aborted || mine !== generation.current || !line) return;
              setSuggestions((list) => (list.some((s) => s.cmd === line) ? list : [...list, { cmd: line, desc: 'AI', source: 'command', score: 0 }]));
              setVisible(true);
            },
            onError: () => {},
          },
          controller.signal,
        ),
      );
    }, 500);
  }, []);

  const hide = useCallback(() => {
    stopAi();
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    generation.current++;
    setSuggestions([]);
    setVisible(false);
    setHasUserSelection(false);
  }, [stopAi]);

  useEffect(() => {
    if (!enabled) hide();
  }, [enabled, hide]);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
    stopAi();
  }, [stopAi]);

  const updateInput = useCallback(
    (text: string) => {
      if (text === last.current) return;
      last.current = text;
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      stopAi();
      if (!text.trim()) {
        accepted.current = null;
        return hide();
      }
      if (accepted.current !== null) {
        if (accepted.current.startsWith(text)) return;
        accepted.current = null;
      }
      if (!live.current.enabled) return;
      const mine = ++generation.current;
      if (showAi && text.trim().length >= (settings?.minChars ?? DEFAULT_SUGGESTION_SETTINGS.minChars)) askAi(text, mine);
      timer.current = setTimeout(() => {
        timer.current = null;
        const found = suggestionEngine().getSuggestions(text, live.current.hostId);
        if (mine !== generation.current) return;
        setSuggestions(found);
        setSelectedIndex(0);
        setHasUserSelection(false);
        setVisible(found.length > 0);
      }, 100);
    },
    [hide, stopAi, askAi, showAi, settings?.minChars],
  );

  const setPosition = useCallback((x: number, y: number, lineHeight?: number) => {
    setPositionState({ x, y, lineHeight: lineHeight || lineHeightFallback || DEFAULT_SUGGESTION_SETTINGS.panelLineHeightFallback });
  }, [lineHeightFallback]);

  const move = useCallback((step: 1 | -1) => {
    const { suggestions: list, hasUserSelection: chosen } = live.current;
    if (list.length === 0) return;
    if (!chosen) {
      setHasUserSelection(true);
      return;
    }
    setSelectedIndex((i) => (i + step + list.length) % list.length);
  }, []);

  const pick = useCallback((index: number): Suggestion | null => {
    const chosen = live.current.suggestions[index] ?? null;
    hide();
    accepted.current = chosen?.cmd ?? null;
    return chosen;
  }, [hide]);
  const confirmSelection = useCallback((): Suggestion | null => pick(live.current.selectedIndex), [pick]);

  const show = useCallback(() => {
    if (live.current.suggestions.length > 0) setVisible(true);
  }, []);

  return {
    suggestions,
    selectedIndex,
    visible,
    position,
    hasUserSelection,
    updateInput,
    setPosition,
    show,
    hide,
    selectNext: useCallback(() => move(1), [move]),
    selectPrev: useCallback(() => move(-1), [move]),
    confirmSelection,
    /** Accepts the entry at `index` (a click on the list). */
    pick,
    /** What the key handler asks, without waiting for a render. */
    state: live,
  };
}

const ROW = 32;
const FOOTER = 32;
const MAX_ROWS = 8;
const WIDTH = 360;

/** Above the cursor line when it fits, else below, else on the roomier side, shrunk to fit. */
export function popupPlacement(position: CursorPosition, rows: number, viewport: { width: number; height: number }): { left: number; top: number; height: number } {
  const visibleRows = Math.min(rows, MAX_ROWS);
  const full = visibleRows * ROW + 8 + FOOTER;
  const above = position.y - 6 - 10;
  const below = viewport.height - (position.y + position.lineHeight + 6) - 10;
  const minimum = ROW + 8 + FOOTER;
  let top: number;
  let height = full;
  if (above >= full) top = position.y - 6 - full;
  else if (below >= full) top = position.y + position.lineHeight + 6;
  else if (above >= below) {
    height = Math.max(minimum, above);
    top = position.y - 6 - height;
  } else {
    height = Math.max(minimum, below);
    top = position.y + position.lineHeight + 6;
  }
  const left = Math.max(10, Math.min(position.x, viewport.width - WIDTH - 10));
  return { left, top, height };
}

export function SuggestionPopup({
  suggestions,
  selectedIndex,
  hasUserSelection,
  position,
  fontFamily,
  fontSize = 13,
  onPick,
  onClose,
}: {
  suggestions: Suggestion[];
  selectedIndex: number;
  hasUserSelection: boolean;
  position: CursorPosition;
  fontFamily?: string;
  fontSize?: number;
  onPick(index: number): void;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const outside = (event: MouseEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) onClose();
    };
    window.addEventListener('mousedown', outside);
    return () => window.removeEventListener('mousedown', outside);
  }, [onClose]);
  const place = popupPlacement(position, suggestions.length, { width: window.innerWidth, height: window.innerHeight });
  const style: CSSProperties = { position: 'fixed', left: place.left, top: place.top, width: WIDTH, maxHeight: place.height, fontFamily, fontSize, zIndex: 900 };
  return (
    <div ref={ref} className="ai-suggest" style={style} data-testid="completion-popup" role="listbox">
      <div className="ai-suggest-rows" style={{ maxHeight: place.height - FOOTER - 8 }}>
        {suggestions.map((s, i) => (
          <div
            key={`${s.source}:${s.cmd}`}
            role="option"
            aria-selected={hasUserSelection && i === selectedIndex}
            className={`ai-suggest-row${hasUserSelection && i === selectedIndex ? ' selected' : ''}${s.source === 'snippet' ? ' snippet' : ''}`}
            onMouseDown={(event) => {
              event.preventDefault();
              onPick(i);
            }}
          >
            <span className="cmd">{s.cmd}</span>
            {s.desc && <span className="desc">{tw(s.desc)}</span>}
          </div>
        ))}
      </div>
      <div className="ai-suggest-foot">
        <span>{t('aiAssistant.completion.navigate')}</span>
        <span>{t('aiAssistant.completion.accept')}</span>
        <span>{t('aiAssistant.completion.close')}</span>
      </div>
    </div>
  );
}
