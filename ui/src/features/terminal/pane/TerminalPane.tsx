// The terminal pane component: the widget and its renderers in the page, the overlays,
// the find bar and the context menu around the pane controller.
import { CanvasAddon } from '@xterm/addon-canvas';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';
import { Terminal } from '@xterm/xterm';
import { installCsiClamp } from '../output/csiClamp';
import '@xterm/xterm/css/xterm.css';
import { X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import i18n from '../../../i18n';
import { warn } from '../../../lib/logger';
import { connectionLabel, exportConnectionDiagnostics, exportSshDiagnostics } from '../../monitor/diagnosticsExport';
import '../../monitor/texts';
import { useToast } from '../../../components/Toast';
import { invoke } from '../../../lib/bridge';
import { dispatchWindowEvent, listenWindowEvent } from '../../../lib/windowEvents';
import { useGlobalStore } from '../../../store/GlobalProvider';
import { getTheme, terminalWidgetTheme } from '../../themes/themes';
import { ZmodemTransferPanel } from '../../zmodem/ZmodemTransferPanel';
import { shownNativeText } from '../../../i18n/nativeTexts';
import { sessionCache } from '../cache/sessionCache';
import { BROADCAST_GROUPS, groupOf, type BroadcastGroup } from '../broadcast/broadcast';
import { commandHistory } from '../history/commandHistory';
import { terminalBridge } from '../lib/bridge';
import { readClipboardText, saveTextFile, writeClipboardText } from '../lib/files';
import { browserTimers } from '../output/filters';
import { animationFrameClock } from '../output/scheduler';
import { shortcutText } from '../settings/terminalShortcuts';
import { authDialogRenderer, usePaneServices } from '../workspace/context';
import { displayNameOf, type SessionRecord } from '../workspace/records';
import { PaneDecorations, cursorLineColor } from './decorations';
import { focusHeldElsewhere } from '../input/keys';
import { PaneController, type PaneEnv, type PaneInputs } from './paneController';
import { autoStartSavedTunnels } from '../../tunnels/model';
import { SerialToolbar } from '../../serial/SerialToolbar';
import { canvasAllowed, disposeWidget, hasHardwareGpu, initialRenderer, PaneRenderers, storageFlag, systemTextScale, webglCount, webglDecision, WheelZoomGate, widgetOptions, zoomed } from './render';
import { browserPlatform } from './sessionArgs';
import { tw } from '../../../i18n/twins';
import { SuggestionPopup, useAutocomplete } from '../../ai/useAutocomplete';
import { applySuggestion, keystrokesOf } from '../../ai/suggestions';

export interface TerminalPaneProps {
  record: SessionRecord;
  tabId: string;
  active: boolean;
  tabActive: boolean;
  inSplit: boolean;
  onClose(): void;
}

interface MenuState {
  x: number;
  y: number;
  hasSelection: boolean;
}

function exportName(record: SessionRecord): string {
  const name = (record.displayName || record.host || record.serialPortName || record.kind || 'terminal').replace(/[<>:"/\\|?*\s]+/g, '_');
  const time = new Date().toISOString().replace(/[:.]/g, '-').slice(0, 19);
  return `calvex_session_${name}_${time}.txt`;
}

export function TerminalPane({ record, tabId, active, tabActive, inSplit, onClose }: TerminalPaneProps) {
  const { t } = useTranslation();
  const { show } = useToast();
  const store = useGlobalStore();
  const services = usePaneServices();
  const hostRef = useRef<HTMLDivElement>(null);
  const wrapRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const fitRef = useRef<FitAddon | null>(null);
  const searchRef = useRef<SearchAddon | null>(null);
  const renderersRef = useRef<PaneRenderers | null>(null);
  const decorationsRef = useRef<PaneDecorations | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [cellWidth, setCellWidth] = useState(8);
  const [widgetReady, setWidgetReady] = useState(false);
  const platform = useMemo(() => browserPlatform(), []);
  const theme = getTheme(store.terminalThemeId);
  const settings = store.terminalSettings;
  const hasBackground = !!settings.background.imagePath;
  // Out of sight (its tab in the background or the terminal screen hidden) the pane keeps no
  // renderer resources.
  const shown = tabActive && services.screenVisible !== false;
  const shownRef = useRef(shown);
  shownRef.current = shown;

  // The inputs the controller reads live; refreshed on every render.
  const inputs: PaneInputs = {
    record,
    active,
    tabActive,
    settings,
    exportSettings: store.exportSettings,
    shortcutsEnabled: store.shortcutsEnabled,
    globalBindings: store.shortcuts,
    terminalBindings: store.terminalShortcuts,
    hosts: services.hosts,
    broadcastEnabled: services.broadcastEnabled,
    broadcastTargets: () => services.broadcastTargets(record.id),
    backspaceOf: (id) => services.sessions[id]?.backspaceSequence,
    onClose,
    onActivate: () => services.focusPane(tabId, record.id),
    updateHost: services.updateHost,
    startTunnels: (hostId, sessionId) => void autoStartSavedTunnels(hostId, sessionId),
    setCwd: store.setTerminalCwd,
    getCwd: store.getTerminalCwd,
    setFontSize: (size) =>
      store.setTerminalSettings((s) => ({
        ...s,
        appearance: { ...s.appearance, fontSize: size },
        autocomplete: s.autocomplete.panelFontSize === s.appearance.fontSize ? { ...s.autocomplete, panelFontSize: size } : s.autocomplete,
      })),
  };
  const inputsRef = useRef(inputs);
  inputsRef.current = inputs;

  const controller = useMemo(() => {
    const env: PaneEnv = {
      bridge: terminalBridge(),
      cache: sessionCache,
      history: commandHistory,
      clock: animationFrameClock,
      timers: browserTimers,
      now: () => Date.now(),
      platform,
      notify: (message, type) => show(message, type ?? 'info'),
      dispatch: dispatchWindowEvent,
      listenWindow: listenWindowEvent,
      readClipboard: readClipboardText,
      writeClipboard: writeClipboardText,
      confirmBroadcast: (reason, count) => services.confirmBroadcast(reason, count),
      askOverwrite: (name) => services.askOverwrite(name),
    };
    return new PaneController(inputsRef.current, env);
    // One controller per mounted pane.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  controller.update(inputs);

  // Completions while typing, for SSH sessions of stored hosts.
  const completionOn = record.kind === 'Ssh' && !!record.hostId && settings.autocompleteEnabled && settings.autocomplete.enabled;
  const completions = useAutocomplete({
    hostId: record.hostId,
    enabled: completionOn,
    settings: settings.autocomplete,
    lineHeightFallback: settings.autocomplete.panelLineHeightFallback,
    snippets: store.snippets,
  });
  const completionsRef = useRef(completions);
  completionsRef.current = completions;
  useEffect(() => {
    if (!completionOn) {
      controller.completion = null;
      return;
    }
    controller.completion = {
      visible: () => completionsRef.current.state.current.visible,
      userSelected: () => completionsRef.current.state.current.hasUserSelection,
      typed: (line, x, y, lineHeight) => {
        completionsRef.current.setPosition(x, y, lineHeight);
        completionsRef.current.updateInput(line);
      },
      op: (op, line) => {
        const c = completionsRef.current;
        if (op === 'up') c.selectPrev();
        else if (op === 'down') c.selectNext();
        else if (op === 'hide' || op === 'hide-pass') c.hide();
        else {
          const chosen = c.confirmSelection();
          return chosen ? keystrokesOf(applySuggestion(line, chosen)) : null;
        }
        return null;
      },
    };
    return () => {
      controller.completion = null;
    };
  }, [completionOn, controller]);

  const view = useSyncExternalStore(
    useCallback((listener) => controller.subscribe(listener), [controller]),
    () => controller.getView(),
  );

  // Widget creation once the element has a size, then the controller starts.
  useEffect(() => {
    let frame = 0;
    let tries = 0;
    let term: Terminal | null = null;
    const observers: Array<() => void> = [];
    const create = () => {
      const el = hostRef.current;
      if (!el) return;
      const rect = el.getBoundingClientRect();
      if ((rect.width < 5 || rect.height < 5) && tries++ < 120) {
        frame = requestAnimationFrame(create);
        return;
      }
      const s = inputsRef.current.settings;
      const scale = systemTextScale();
      term = new Terminal(widgetOptions(s, terminalWidgetTheme(theme, hasBackground), scale, platform, hasBackground));
      installCsiClamp(term);
      termRef.current = term;
      const fit = new FitAddon();
      fitRef.current = fit;
      term.loadAddon(fit);
      const unicode = new Unicode11Addon();
      term.loadAddon(unicode);
      term.unicode.activeVersion = '11';
      term.open(el);
      const canvasOk = canvasAllowed(scale, navigator.userAgent, platform);
      const renderers = new PaneRenderers(term, {
        canvas: () => new CanvasAddon(),
        webgl: (lost) => {
          const webgl = new WebglAddon();
          webgl.onContextLoss(lost);
          return webgl;
        },
      });
      renderersRef.current = renderers;
      renderers.start(initialRenderer(canvasOk, hasHardwareGpu()) === 'canvas', shownRef.current);
      if (!canvasOk) term.element?.classList.add('xterm-scaled-text');
      const search = new SearchAddon();
      term.loadAddon(search);
      searchRef.current = search;
      term.loadAddon(
        new WebLinksAddon((event, uri) => {
          if (inputsRef.current.settings.mouse.openLinksOnCtrlClick && !(event.ctrlKey || event.metaKey)) return;
          invoke('plugin:shell|open', { path: uri }).catch(() => window.open(uri, '_blank', 'noopener'));
        }),
      );
      const fitNow = () => {
        try {
          const dims = fit.proposeDimensions();
          if (!dims || !Number.isFinite(dims.cols) || !Number.isFinite(dims.rows) || dims.cols < 2 || dims.rows < 1) return null;
          const wide = inputsRef.current.settings.wideMode;
          const cols = wide.enabled ? wide.cols : dims.cols;
          if (term!.cols !== cols || term!.rows !== dims.rows) term!.resize(cols, dims.rows);
          return { cols, rows: dims.rows };
        } catch {
          return null;
        }
      };
      const decorations = new PaneDecorations(
        term,
        {
          ...s.highlight.performance,
          updateOnScroll: s.highlight.updateOnScroll,
          skipInAltScreen: s.skipHighlightInAltScreen,
        },
        () => controller.isTopGuarded(),
        () => controller.isFlooded(),
      );
      decorationsRef.current = decorations;
      decorations.setRules(services.rules);
      decorations.setRainbow(services.rainbow);
      decorations.setCursorLine(s.appearance.cursorLineHighlight ? cursorLineColor(s.appearance.cursorLineHighlightColor, theme.colors.background, theme.isDark) : null);
      observers.push(
        term.onSelectionChange(() => {
          const text = term!.getSelection();
          if (inputsRef.current.settings.mouse.copyOnSelect && text) void writeClipboardText(text).catch(() => {});
        }).dispose,
      );
      // Paste events of the widget's own input go through the pane.
      const textarea = term.textarea;
      const onPaste = (event: ClipboardEvent) => {
        event.preventDefault();
        event.stopImmediatePropagation();
        controller.onPasteEvent(event.clipboardData?.getData('text/plain') || undefined);
      };
      textarea?.addEventListener('paste', onPaste, true);
      observers.push(() => textarea?.removeEventListener('paste', onPaste, true));
      void controller.attach({ term, fit: fitNow });
      setWidgetReady(true);
      // The buffer's text (or its last lines), for whoever inspects the page (the browser tests
      // read it here; the canvas renderer leaves no text in the DOM).
      Object.defineProperty(wrapRef.current!, 'terminalText', {
        configurable: true,
        value: (last?: number) => {
          const b = term!.buffer.active;
          const lines: string[] = [];
          for (let i = last ? Math.max(0, b.length - last) : 0; i < b.length; i++) lines.push(b.getLine(i)?.translateToString(true) ?? '');
          return lines.join('\n');
        },
      });
      // What is selected, for the same readers.
      Object.defineProperty(wrapRef.current!, 'selectionText', { configurable: true, value: () => term!.getSelection() });
      // The line the cursor is on, and the one above it (the window's bench waits for prompts).
      Object.defineProperty(wrapRef.current!, 'cursorLines', {
        configurable: true,
        value: () => {
          const b = term!.buffer.active;
          const y = b.baseY + b.cursorY;
          return [b.getLine(y - 1)?.translateToString(true) ?? '', b.getLine(y)?.translateToString(true) ?? ''];
        },
      });
      // The output scheduler's counters (characters written, parsed and dropped), for the bench.
      Object.defineProperty(wrapRef.current!, 'schedulerStats', { configurable: true, value: () => ({ ...controller.scheduler.stats }) });
      // For the tests and the window's bench: typed input as the widget would hand it over, and
      // the SHA-256 of everything the widget parsed since the recording was started.
      Object.defineProperty(wrapRef.current!, 'terminalInput', { configurable: true, value: (data: string) => controller.onTerminalData(data) });
      // The bench watches what the widget parsed, to time an echo to the frame that shows it.
      Object.defineProperty(wrapRef.current!, 'setParsedTap', { configurable: true, value: (tap: ((text: string) => void) | null) => (controller.scheduler.tap = tap) });
      let parsed: string[] = [];
      Object.defineProperty(wrapRef.current!, 'recordParsed', {
        configurable: true,
        value: () => {
          parsed = [];
          controller.scheduler.tap = (text) => parsed.push(text);
        },
      });
      Object.defineProperty(wrapRef.current!, 'parsedDigest', {
        configurable: true,
        // Between the end of the first `begin` and the next `end` after it, when given.
        value: async (begin?: string, end?: string) => {
          controller.scheduler.tap = null;
          let text = parsed.join('');
          parsed = [];
          if (begin !== undefined) {
            const at = text.indexOf(begin);
            text = at < 0 ? '' : text.slice(at + begin.length);
          }
          if (end !== undefined) {
            const at = text.indexOf(end);
            text = at < 0 ? text : text.slice(0, at);
          }
          const bytes = new TextEncoder().encode(text);
          const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
          return { sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join(''), length: bytes.length };
        },
      });
      // Glyphs are measured again once the fonts are in (the first measure may use a fallback).
      const stack = term.options.fontFamily ?? 'monospace';
      const size = term.options.fontSize ?? 13;
      void Promise.all(['400', '700'].map((w) => document.fonts.load(`${w} ${size}px ${stack}`, 'MW').catch(() => [])))
        .then(() => document.fonts.ready)
        .then(() => {
          if (termRef.current !== term) return;
          term!.options.fontFamily = 'monospace';
          term!.options.fontFamily = stack;
          term!.clearTextureAtlas();
          setCellWidth(measureCell(stack, size, term!.options.letterSpacing ?? 0));
          controller.syncGeometry(true);
        });
      requestAnimationFrame(() => controller.syncGeometry(true));
      const resize = new ResizeObserver(() => requestAnimationFrame(() => controller.syncGeometry(true)));
      resize.observe(el);
      observers.push(() => resize.disconnect());
    };
    frame = requestAnimationFrame(create);
    return () => {
      cancelAnimationFrame(frame);
      for (const off of observers) off();
      controller.dispose();
      decorationsRef.current?.dispose();
      decorationsRef.current = null;
      renderersRef.current?.dispose();
      renderersRef.current = null;
      if (term) disposeWidget(term);
      termRef.current = null;
    };
    // The widget is made once per mount; later changes are applied below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // WebGL: tried whenever the pane becomes the active pane of the active tab.
  const chooseRenderer = useCallback(() => {
    const renderers = renderersRef.current;
    if (!renderers) return;
    const s = inputsRef.current.settings;
    const decision = webglDecision({
      gpu: hasHardwareGpu(),
      backgroundImage: !!s.background.imagePath,
      enableWebgl: s.renderer.enableWebgl,
      canvasAllowed: canvasAllowed(systemTextScale(), navigator.userAgent, platform),
      platform,
      lightTheme: !theme.isDark,
      fontFamily: s.appearance.fontFamily,
      flags: { mac: storageFlag('CALVEX_ENABLE_MAC_WEBGL'), macNerdFont: storageFlag('CALVEX_ENABLE_MAC_NERD_FONT_WEBGL'), linux: storageFlag('CALVEX_ENABLE_LINUX_WEBGL') },
      active: inputsRef.current.active,
      tabActive: inputsRef.current.tabActive,
      inUseElsewhere: webglCount.value > 0 && !renderers.hasWebgl,
    });
    if (decision === 'release') renderers.releaseWebgl();
    else if (decision === 'load') renderers.loadWebgl();
  }, [platform, theme.isDark]);

  // A pane out of sight gives its renderers back; shown again, it gets them anew.
  useEffect(() => {
    const renderers = renderersRef.current;
    if (!renderers) return;
    if (!shown) return renderers.hide();
    renderers.show();
    if (inputsRef.current.active) chooseRenderer();
  }, [shown, chooseRenderer]);

  useEffect(() => {
    if (!active || !tabActive) return;
    const frame = requestAnimationFrame(() => controller.syncGeometry(true));
    const timer = setTimeout(() => {
      controller.syncGeometry(true);
      // Typing into quick open or a dialog goes on there: a pane that mounts or becomes active
      // meanwhile (its screen loads late on a busy machine) leaves the focus where it is.
      if (!focusHeldElsewhere(document.activeElement, termRef.current?.element)) termRef.current?.focus();
      chooseRenderer();
    }, 50);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [active, tabActive, controller, chooseRenderer]);

  // Settings and theme apply to the live widget.
  useEffect(() => {
    const term = termRef.current;
    if (!term) return;
    const options = widgetOptions(settings, terminalWidgetTheme(theme, hasBackground), systemTextScale(), platform, hasBackground);
    const { scrollback, ...rest } = options;
    term.options = rest;
    const timer = setTimeout(() => {
      if (termRef.current) termRef.current.options.scrollback = scrollback;
    }, 200);
    const frame = requestAnimationFrame(() => controller.syncGeometry(true));
    decorationsRef.current?.setOptions({ ...settings.highlight.performance, updateOnScroll: settings.highlight.updateOnScroll, skipInAltScreen: settings.skipHighlightInAltScreen });
    decorationsRef.current?.setCursorLine(settings.appearance.cursorLineHighlight ? cursorLineColor(settings.appearance.cursorLineHighlightColor, theme.colors.background, theme.isDark) : null);
    return () => {
      clearTimeout(timer);
      cancelAnimationFrame(frame);
    };
  }, [settings, theme, hasBackground, platform, controller]);

  const lineNumbers = settings.lineNumbers.enabled;

  useEffect(() => decorationsRef.current?.setRules(services.rules), [services.rules]);
  useEffect(() => decorationsRef.current?.setRainbow(services.rainbow), [services.rainbow]);

  // After the window was hidden or lost focus the glyphs are redrawn and the size checked.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const resume = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        const term = termRef.current;
        if (!term) return;
        term.clearTextureAtlas();
        term.refresh(0, term.rows - 1);
        controller.syncGeometry(true);
        if (inputsRef.current.active && inputsRef.current.tabActive) chooseRenderer();
      }, 100);
    };
    const onVisible = () => document.visibilityState === 'visible' && resume();
    let ratio = window.devicePixelRatio;
    const onResize = () => {
      if (window.devicePixelRatio === ratio) return;
      ratio = window.devicePixelRatio;
      // A new pixel ratio: the renderer starts again.
      renderersRef.current?.releaseWebgl(false);
      resume();
    };
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('focus', resume);
    window.addEventListener('resize', onResize);
    const refresh = setInterval(() => {
      const term = termRef.current;
      if (term && inputsRef.current.active && inputsRef.current.tabActive) {
        term.clearTextureAtlas();
        term.refresh(0, term.rows - 1);
      }
    }, 60_000);
    return () => {
      if (timer) clearTimeout(timer);
      clearInterval(refresh);
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('focus', resume);
      window.removeEventListener('resize', onResize);
    };
  }, [controller, chooseRenderer]);

  // Ctrl/Cmd-wheel zooms; the page itself never zooms.
  const wheelGate = useRef(new WheelZoomGate());
  const onWheel = useCallback(
    (event: WheelEvent) => {
      const term = termRef.current;
      if (!term) return;
      const now = Date.now();
      if (!(event.ctrlKey || event.metaKey)) {
        if (term.buffer.active.type === 'alternate' && !term.modes.mouseTrackingMode.match(/x10|vt200|drag|any/)) {
          event.preventDefault();
          term.scrollToBottom();
        }
        wheelGate.current.plain(now);
        return;
      }
      event.preventDefault();
      const s = inputsRef.current.settings.appearance;
      if (!s.ctrlWheelZoom || !wheelGate.current.ctrl(now)) return;
      inputsRef.current.setFontSize(zoomed(s.fontSize, event.deltaY, s.fontSizeMin, s.fontSizeMax));
    },
    [],
  );
  useEffect(() => {
    const el = wrapRef.current;
    if (!el) return;
    el.addEventListener('wheel', onWheel, { passive: false, capture: true });
    return () => el.removeEventListener('wheel', onWheel, { capture: true });
  }, [onWheel]);

  const onContextMenu = async (event: React.MouseEvent) => {
    event.preventDefault();
    const term = termRef.current;
    const mode = settings.mouse.rightClickPaste;
    const selection = !!term?.hasSelection();
    if (mode === 'always') return void controller.paste();
    if (mode === 'ifContent' && !selection) {
      const text = await readClipboardText().catch(() => '');
      let files: string[] = [];
      if (!text) files = await terminalBridge().invoke<string[]>('read_clipboard_file_paths').catch(() => []);
      if (text || files.length) return void controller.paste(text || undefined);
    }
    const x = Math.min(event.clientX, window.innerWidth - 220 - 8);
    const y = Math.min(event.clientY, window.innerHeight - 320 - 8);
    setMenu({ x: Math.max(8, x), y: Math.max(8, y), hasSelection: selection });
  };

  const onMouseDown = (event: React.MouseEvent) => {
    if (!active) services.focusPane(tabId, record.id);
    if (event.button === 1 && settings.mouse.middleClickPaste) {
      event.preventDefault();
      void controller.paste();
    }
  };

  const menuAction = (fn: () => void) => {
    setMenu(null);
    requestAnimationFrame(fn);
  };

  const exportText = async () => {
    const term = termRef.current;
    if (!term) return;
    const b = term.buffer.active;
    const lines: string[] = [];
    for (let i = 0; i < b.length; i++) lines.push(b.getLine(i)?.translateToString(true) ?? '');
    while (lines.length && lines[lines.length - 1] === '') lines.pop();
    if (!lines.length) return show(tw('当前终端没有可导出的内容'), 'info');
    try {
      if (await saveTextFile(`${lines.join('\n')}\n`, exportName(record), [{ name: 'Text', extensions: ['txt'] }])) show(tw('终端会话内容已导出'), 'success');
    } catch {
      show(tw('导出终端会话内容失败'), 'error');
    }
  };

  const onDrop = (event: React.DragEvent) => {
    if (!active || !tabActive) return;
    const uris = event.dataTransfer.getData('text/uri-list');
    if (!uris) return;
    event.preventDefault();
    const paths = uris
      .split(/\r?\n/)
      .filter((line) => line.startsWith('file://'))
      .map((line) => decodeURIComponent(new URL(line).pathname));
    controller.dropPaths(paths);
  };

  const binding = (id: string) => shortcutText(store.terminalShortcuts.find((b) => b.id === id));
  const group = groupOf(record.id, services.broadcastGroups);
  const authRenderer = services.renderAuthDialog ?? authDialogRenderer();
  // The latest step stays in sight as the list grows.
  const stepsRef = useRef<HTMLOListElement>(null);
  const stepCount = view.progress.steps.length;
  useEffect(() => {
    const list = stepsRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, [stepCount, view.progress.failed]);
  const title = displayNameOf(record, services.hosts, t('terminal.localTerminal'));

  return (
    <div
      ref={wrapRef}
      className={`terminal-pane${active ? ' active' : ''}${inSplit ? ' in-split' : ''}`}
      data-testid="terminal-pane"
      data-session-id={record.id}
      data-kind={record.kind}
      onMouseDown={onMouseDown}
      onContextMenu={onContextMenu}
      onDragOver={(e) => e.dataTransfer.types.includes('text/uri-list') && e.preventDefault()}
      onDrop={onDrop}
      style={{ background: hasBackground ? 'transparent' : theme.colors.background }}
    >
      {inSplit && (
        <div className="terminal-pane-bar">
          <span className="terminal-pane-title">{title}</span>
          {services.broadcastEnabled && record.kind !== 'Vnc' && (
            <select
              className="terminal-group-select"
              aria-label={t('terminal.pane.group')}
              value={group}
              onChange={(e) => services.setBroadcastGroup(record.id, e.target.value as BroadcastGroup)}
            >
              {BROADCAST_GROUPS.map((g) => (
                <option key={g} value={g}>
                  {g}
                </option>
              ))}
            </select>
          )}
          <button type="button" className="icon-btn" aria-label={t('terminal.pane.close')} onClick={() => services.closePane(tabId, record.id, true)}>
            <X size={13} />
          </button>
        </div>
      )}
      {!inSplit && services.broadcastEnabled && record.kind !== 'Vnc' && <span className="terminal-group-badge">{group}</span>}
      {record.kind === 'Serial' && controller.serialView && !view.disconnected && (
        <SerialToolbar
          sessionId={record.id}
          portName={record.serialPortName}
          baudRate={record.serialBaudRate ?? 115200}
          encoding={record.encoding ?? 'UTF-8'}
          dtr={record.serialDtr}
          rts={record.serialRts}
          connected={!view.disconnected}
          view={controller.serialView}
          invoke={(cmd, args) => invoke(cmd, args)}
          saveText={(text, name) => saveTextFile(text, name, [{ name: 'Log Files', extensions: ['log', 'txt'] }])}
          onEncodingChange={(encoding) => {
            controller.serialView?.setEncoding(encoding);
            services.updateSession(record.id, { encoding });
          }}
        />
      )}
      <div className={`terminal-scroll${settings.wideMode.enabled ? ' wide' : ''}`}>
        {lineNumbers && widgetReady && termRef.current && (
          <LineNumbers
            term={termRef.current}
            host={hostRef}
            width={settings.lineNumbers.width ?? 44}
            color={settings.lineNumbers.color}
            background={settings.lineNumbers.backgroundColor}
          />
        )}
        <div
          ref={hostRef}
          className="terminal-host"
          data-testid="terminal-host"
          style={settings.wideMode.enabled ? { flex: 'none', width: settings.wideMode.cols * cellWidth } : undefined}
        />
      </div>
      {completionOn && completions.visible && (
        <SuggestionPopup
          suggestions={completions.suggestions}
          selectedIndex={completions.selectedIndex}
          hasUserSelection={completions.hasUserSelection}
          position={completions.position}
          fontFamily={settings.appearance.fontFamily}
          fontSize={settings.autocomplete.panelFontSize || 13}
          onPick={(index) => {
            const chosen = completions.pick(index);
            if (chosen) controller.onTerminalData(keystrokesOf(applySuggestion(controller.typedLine(), chosen)));
          }}
          onClose={completions.hide}
        />
      )}
      {view.findOpen && <FindBar search={searchRef.current} initial={view.findInitial} settings={settings} onClose={() => controller.closeFind()} />}
      {record.kind === 'Ssh' && <ZmodemTransferPanel sessionId={record.id} colors={theme.colors} notice={(text) => controller.writeNotice(text)} />}
      {view.progress.visible && record.kind === 'Ssh' && (
        <div className="terminal-overlay progress" data-testid="progress-overlay">
          <div className="terminal-overlay-card">
            <h4>{view.progress.failed ? t('terminal.progress.failed') : t('terminal.progress.title', { target: `${record.username ? `${record.username}@` : ''}${record.host}:${record.port ?? 22}` })}</h4>
            <ol className="terminal-steps" ref={stepsRef} data-testid="progress-steps">
              {view.progress.steps.map((s, i) => (
                <li key={i} className={s.step === 'ready' ? 'ok' : ''} data-original={s.message}>
                  {shownNativeText(s.message) || s.step}
                </li>
              ))}
              {view.auth && <li>{t('terminal.progress.waitingAuth')}</li>}
            </ol>
            {view.progress.failed && (
              <p className="terminal-error" data-original={view.progress.failed} data-testid="progress-failure">
                {shownNativeText(view.progress.failed)}
              </p>
            )}
            <div className="terminal-overlay-actions">
              {view.progress.failed ? (
                <button type="button" className="btn btn-sm" onClick={() => void controller.reconnect()}>
                  {t('terminal.progress.retry')}
                </button>
              ) : (
                <button type="button" className="btn btn-sm" onClick={() => void controller.cancelConnection()}>
                  {t('terminal.progress.cancel')}
                </button>
              )}
              {view.progress.failed && (
                <button type="button" className="btn btn-sm" onClick={() => void exportDiagnostics(record, show)} data-testid="export-diagnostics">
                  {t('terminal.sshOverlay.exportDiagnostics')}
                </button>
              )}
              <button type="button" className="btn btn-sm" onClick={() => controller.closeProgress()}>
                {t('terminal.progress.close')}
              </button>
            </div>
          </div>
        </div>
      )}
      {view.disconnected && (
        <div className="terminal-overlay disconnected" data-testid="disconnected-overlay">
          <div className="terminal-overlay-card">
            <h4>{t('terminal.disconnected.title')}</h4>
            <p className="small">{t('terminal.disconnected.code', { code: view.disconnected.code })}</p>
            {view.disconnected.text && <p className="terminal-error">{view.disconnected.text}</p>}
            <div className="terminal-overlay-actions">
              <button type="button" className="btn btn-primary btn-sm" onClick={() => void controller.reconnect()}>
                {t('terminal.disconnected.reconnect')}
              </button>
              <button type="button" className="btn btn-sm" onClick={() => void controller.closeDisconnectedTab()}>
                {t('terminal.disconnected.closeTab')}
              </button>
              {(record.kind === 'Ssh' || record.kind === 'Serial' || record.kind === 'Telnet') && (
                <button type="button" className="btn btn-sm" onClick={() => void exportDiagnostics(record, show)} data-testid="export-diagnostics">
                  {t('terminal.disconnected.exportDiagnostics')}
                </button>
              )}
              <button type="button" className="icon-btn" aria-label={t('terminal.common.close')} onClick={() => controller.closeDisconnected()}>
                <X size={14} />
              </button>
            </div>
          </div>
        </div>
      )}
      {view.auth && authRenderer?.(view.auth, (outcome) => controller.authDone(outcome))}
      {menu && (
        <>
          <div className="terminal-menu-backdrop" onMouseDown={() => setMenu(null)} onContextMenu={(e) => (e.preventDefault(), setMenu(null))} />
          <div className="context-menu terminal-context-menu" style={{ left: menu.x, top: menu.y }} role="menu" data-testid="terminal-context-menu">
            <MenuItem label={t('terminal.menu.copy')} hint={binding('TERM_COPY')} disabled={!menu.hasSelection} onClick={() => menuAction(() => controller.runAction('TERM_COPY'))} />
            <MenuItem label={t('terminal.menu.paste')} hint={binding('TERM_PASTE')} onClick={() => menuAction(() => void controller.paste())} />
            <MenuItem label={t('terminal.menu.selectAll')} hint={binding('TERM_SELECT_ALL')} onClick={() => menuAction(() => termRef.current?.selectAll())} />
            <div className="menu-separator" />
            <MenuItem label={t('terminal.menu.clear')} hint={binding('TERM_CLEAR')} onClick={() => menuAction(() => controller.clear())} />
            <MenuItem label={t('terminal.menu.search')} hint={binding('TERM_SEARCH')} onClick={() => menuAction(() => controller.openFind())} />
            <MenuItem label={t('terminal.menu.export')} onClick={() => menuAction(() => void exportText())} />
            <MenuItem
              label={t('terminal.menu.aiAnalyze')}
              disabled={!menu.hasSelection}
              onClick={() => menuAction(() => dispatchWindowEvent('calvex:ai-analyze', { selectedText: termRef.current?.getSelection() ?? '' }))}
            />
            {record.kind === 'Ssh' && (
              <>
                <div className="menu-separator" />
                <MenuItem
                  label={t('terminal.menu.snippets')}
                  onClick={() => {
                    const { x, y } = menu;
                    setMenu(null);
                    services.openSnippetMenu(record.id, x, y, () => termRef.current?.focus());
                  }}
                />
              </>
            )}
          </div>
        </>
      )}
    </div>
  );
}

/** The width of one cell of a font, in pixels. */
function measureCell(fontFamily: string, fontSize: number, letterSpacing: number): number {
  const span = document.createElement('span');
  span.style.cssText = `position:absolute;visibility:hidden;white-space:pre;font-family:${fontFamily};font-size:${fontSize}px`;
  span.textContent = 'W'.repeat(50);
  document.body.appendChild(span);
  const width = span.getBoundingClientRect().width / 50;
  span.remove();
  return width > 0 ? width + letterSpacing : 8;
}

function MenuItem({ label, hint, disabled, onClick }: { label: string; hint?: string; disabled?: boolean; onClick(): void }) {
  return (
    <button type="button" role="menuitem" className="menu-item" disabled={disabled} onClick={onClick}>
      <span>{label}</span>
      {hint && <kbd>{hint}</kbd>}
    </button>
  );
}

/** The diagnostics of the tab's connection as a JSON file, with the outcome told in a toast. */
async function exportDiagnostics(record: SessionRecord, show: (m: string, t?: 'info' | 'success' | 'error') => number): Promise<void> {
  const deps = { bridge: terminalBridge() };
  const t = i18n.t.bind(i18n);
  if (record.kind === 'Ssh') {
    try {
      const outcome = await exportSshDiagnostics(record.id, record.host, deps);
      if (outcome === 'none') show(t('diagnostics.sshNone'), 'info');
      else if (outcome === 'exported') show(t('diagnostics.sshExported'), 'success');
    } catch (error) {
      warn('[diagnostics] SSH export failed', error);
      show(t('diagnostics.sshFailed'), 'error');
    }
    return;
  }
  const protocol = record.kind === 'Serial' ? 'serial' : 'telnet';
  const label = connectionLabel(protocol, { id: record.id, portName: record.serialPortName, host: record.host, port: record.port });
  try {
    const exported = await exportConnectionDiagnostics(record.id, protocol, label, deps);
    show(exported ? t('diagnostics.exported') : t('diagnostics.none'), exported ? 'success' : 'info');
  } catch (error) {
    warn('[diagnostics] export failed', error);
    show(t('diagnostics.failed'), 'error');
  }
}

interface FindBarProps {
  search: SearchAddon | null;
  initial: string;
  settings: ReturnType<typeof useGlobalStore>['terminalSettings'];
  onClose(): void;
}

function FindBar({ search, initial, settings, onClose }: FindBarProps) {
  const { t } = useTranslation();
  const [query, setQuery] = useState(initial);
  const [caseSensitive, setCase] = useState(false);
  const [regex, setRegex] = useState(false);
  const [count, setCount] = useState<{ index: number; total: number } | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const d = settings.search.decorations;
  const decorations = useMemo(
    () => ({
      matchBackground: d.matchBackground ?? '#FFFF00',
      matchBorder: d.matchBorder ?? '#FFD700',
      matchOverviewRuler: d.matchOverviewRuler ?? '#FFFF00',
      activeMatchBackground: d.activeMatchBackground ?? '#FF6B00',
      activeMatchBorder: d.activeMatchBorder ?? '#FF4500',
      activeMatchColorOverviewRuler: d.activeMatchColorOverviewRuler ?? '#FF6B00',
    }),
    [d],
  );
  useEffect(() => inputRef.current?.focus(), []);
  useEffect(() => {
    if (!search) return;
    const sub = search.onDidChangeResults((r) => setCount({ index: r.resultIndex, total: r.resultCount }));
    return () => sub.dispose();
  }, [search]);
  const options = useMemo(() => ({ caseSensitive, regex, decorations }), [caseSensitive, regex, decorations]);
  useEffect(() => {
    if (!search) return;
    if (!query) {
      search.clearDecorations();
      setCount(null);
      return;
    }
    try {
      search.findNext(query, { ...options, incremental: true });
    } catch {
      setCount({ index: -1, total: 0 });
    }
  }, [query, options, search]);
  useEffect(() => () => search?.clearDecorations(), [search]);
  const step = (back: boolean) => {
    if (!search || !query) return;
    if (back) search.findPrevious(query, options);
    else search.findNext(query, options);
  };
  const counter = !query || !count ? '' : count.total === 0 ? t('terminal.find.noMatch') : count.index < 0 && count.total > 0 ? t('terminal.find.tooMany') : `${count.index + 1}/${count.total}`;
  return (
    <div className="terminal-find" data-testid="find-bar">
      <input
        ref={inputRef}
        value={query}
        placeholder={t('terminal.find.placeholder')}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === 'F3') {
            e.preventDefault();
            step(e.shiftKey);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            onClose();
          }
        }}
      />
      <span className="terminal-find-count" data-testid="find-count">
        {counter}
      </span>
      <button type="button" className={`icon-btn${caseSensitive ? ' on' : ''}`} title={t('terminal.find.caseSensitive')} onClick={() => setCase((v) => !v)}>
        Aa
      </button>
      <button type="button" className={`icon-btn${regex ? ' on' : ''}`} title={t('terminal.find.regex')} onClick={() => setRegex((v) => !v)}>
        .*
      </button>
      <button type="button" className="icon-btn" title={t('terminal.find.previous')} onClick={() => step(true)}>
        ↑
      </button>
      <button type="button" className="icon-btn" title={t('terminal.find.next')} onClick={() => step(false)}>
        ↓
      </button>
      <button type="button" className="icon-btn" aria-label={t('terminal.common.close')} onClick={onClose}>
        <X size={13} />
      </button>
    </div>
  );
}

/**
 * The buffer line numbers of the visible rows, beside the widget. A component of its own that
 * follows scrolling and writes on the next frame, once per frame: a flood scrolls the widget on
 * every line, and the pane around it is not drawn again for that.
 */
function LineNumbers({ term, host, width, color, background }: { term: Terminal; host: React.RefObject<HTMLDivElement | null>; width: number; color?: string; background?: string }) {
  const [top, setTop] = useState(() => ({ first: term.buffer.active.viewportY, rows: term.rows, height: host.current?.clientHeight ?? 0 }));
  useEffect(() => {
    let frame = 0;
    let height = host.current?.clientHeight ?? 0;
    const update = (resized = false) => {
      if (resized) height = -1;
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        // The host's height is read only after a resize, never on every frame of a flood.
        if (height < 0) height = host.current?.clientHeight ?? 0;
        const next = { first: term.buffer.active.viewportY, rows: term.rows, height };
        setTop((prev) => (prev.first === next.first && prev.rows === next.rows && prev.height === next.height ? prev : next));
      });
    };
    update(true);
    const subs = [term.onScroll(() => update()), term.onWriteParsed(() => update()), term.onResize(() => update(true))];
    const observer = typeof ResizeObserver === 'function' && host.current ? new ResizeObserver(() => update(true)) : null;
    if (observer && host.current) observer.observe(host.current);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
      subs.forEach((sub) => sub.dispose());
    };
  }, [term, host]);
  return (
    <div className="terminal-line-numbers" style={{ width, color, background, lineHeight: `${top.height / Math.max(1, top.rows)}px` }} aria-hidden="true">
      {Array.from({ length: top.rows }, (_, i) => (
        <div key={i}>{top.first + i + 1}</div>
      ))}
    </div>
  );
}
