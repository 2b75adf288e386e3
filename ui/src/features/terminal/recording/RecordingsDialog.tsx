// The list of recordings with import, export and rename, and the player.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import { installCsiClamp, screenSize } from '../output/csiClamp';
import { FolderOpen, Pause, Play, RotateCcw, SkipBack, SkipForward, Square, Trash2, Upload } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../../components/Modal';
import { useGlobalStore } from '../../../store/GlobalProvider';
import { getTheme, terminalWidgetTheme } from '../../themes/themes';
import { terminalBridge } from '../lib/bridge';
import { chooseSavePath, pickFile, saveBytesFile, saveTextFile } from '../lib/files';
import { composeFontStack } from '../settings/terminalSettings';
import { renderGif } from './gifExport';
import { exportFileName, formatPlayerTime, importRecordingText, newRecordingId, outputUpTo, playbackDelay, toAsciicast, toPlainText, type ListEntry, type Recording } from './recording';
import { deleteRecording, listRecordings, loadRecording, renameRecording, saveRecording } from './recordingStore';

type Notify = (message: string, type?: 'info' | 'success' | 'error') => void;

export async function exportRecording(recording: Recording, id: string, format: 'json' | 'cast' | 'txt', notify: Notify, t: (k: string) => string): Promise<void> {
  const name = exportFileName(recording.meta.title, format);
  try {
    if (format === 'txt') {
      if (await saveTextFile(toPlainText(recording), name, [{ name: 'Text', extensions: ['txt'] }])) notify(t('terminal.rec.exported'), 'success');
      return;
    }
    const content = format === 'json' ? JSON.stringify(recording, null, 2) : toAsciicast(recording);
    const path = await chooseSavePath(name, [{ name: format === 'json' ? 'JSON' : 'Asciicast', extensions: [format] }]);
    if (path === null) return;
    if (path === 'download') await saveBytesFile(new TextEncoder().encode(content), name, [], 'application/json', 'download');
    else await terminalBridge().invoke('export_recording', { id, destPath: path, content });
    notify(t('terminal.rec.exported'), 'success');
  } catch {
    notify(t('terminal.rec.exportFailed'), 'error');
  }
}

function useGifExport(notify: Notify) {
  const { t } = useTranslation();
  const store = useGlobalStore();
  const [progress, setProgress] = useState<string | null>(null);
  const run = async (recording: Recording) => {
    const name = exportFileName(recording.meta.title, 'gif');
    const path = await chooseSavePath(name, [{ name: 'GIF', extensions: ['gif'] }]);
    if (path === null) return;
    const theme = getTheme(store.terminalThemeId);
    setProgress(t('terminal.rec.preparing'));
    try {
      const bytes = await renderGif(recording, {
        fps: store.exportSettings.fps || 10,
        quality: store.exportSettings.quality || 10,
        watermark: store.exportSettings.enableWatermark,
        theme: { ...terminalWidgetTheme(theme), background: theme.colors.background },
        dark: theme.isDark,
        fontFamily: composeFontStack(store.terminalSettings.appearance.fontFamily),
        fontSize: store.terminalSettings.appearance.fontSize,
        logoUrl: './logo.png',
        progress: (step) => {
          if (step === 'encoding') setProgress(t('terminal.rec.encoding'));
          else if (step.startsWith('frame:')) {
            const [frame, count] = step.slice(6).split('/');
            setProgress(t('terminal.rec.rendering', { frame, count }));
          }
        },
      });
      await saveBytesFile(bytes, name, [], 'image/gif', path);
      notify(t('terminal.rec.exported'), 'success');
    } catch (error) {
      notify(t('terminal.rec.gifFailed', { error: error instanceof Error ? error.message : String(error) }), 'error');
    } finally {
      setProgress(null);
    }
  };
  return { progress, run };
}

export function RecordingsDialog({ notify, onClose }: { notify: Notify; onClose(): void }) {
  const { t } = useTranslation();
  const [list, setList] = useState<ListEntry[]>([]);
  const [editing, setEditing] = useState<string | null>(null);
  const [title, setTitle] = useState('');
  const [playing, setPlaying] = useState<{ id: string; recording: Recording } | null>(null);
  const gif = useGifExport(notify);
  const reload = useCallback(() => void listRecordings().then(setList), []);
  useEffect(reload, [reload]);

  const openFolder = async () => {
    try {
      const dir = await terminalBridge().invoke<string | null>('ensure_recording_dir');
      if (!dir) return notify(t('terminal.rec.folderMissing'), 'error');
      await terminalBridge().invoke('open_path', { path: dir });
    } catch {
      notify(t('terminal.rec.folderFailed'), 'error');
    }
  };

  const importOne = async () => {
    const picked = await pickFile([{ name: t('terminal.rec.files'), extensions: ['json', 'cast'] }]);
    if (!picked) return;
    try {
      let text: string;
      if ('text' in picked) text = picked.text;
      else {
        const id = await terminalBridge().invoke<string>('import_recording_file', { sourcePath: picked.path });
        text = await terminalBridge().invoke<string>('load_recording', { id });
        await terminalBridge().invoke('delete_recording', { id }).catch(() => {});
      }
      await saveRecording(importRecordingText(text, newRecordingId()));
      notify(t('terminal.rec.imported'), 'success');
      reload();
    } catch {
      notify(t('terminal.rec.importFailed'), 'error');
    }
  };

  const withRecording = async (id: string, fn: (r: Recording) => unknown) => {
    const recording = await loadRecording(id);
    if (!recording) return notify(t('terminal.rec.loadFailed'), 'error');
    await fn(recording);
  };

  // The player takes the list's place, so Escape closes only the player.
  if (playing) return <Player recording={playing.recording} id={playing.id} notify={notify} onGif={(r) => gif.run(r)} onClose={() => setPlaying(null)} />;
  return (
    <Modal title={t('terminal.rec.title')} onClose={onClose} width={680} testId="recordings-dialog">
      <div className="recordings-actions">
        <button type="button" className="btn btn-sm" onClick={() => void openFolder()}>
          <FolderOpen size={13} /> {t('terminal.rec.openFolder')}
        </button>
        <button type="button" className="btn btn-sm" onClick={() => void importOne()}>
          <Upload size={13} /> {t('terminal.rec.import')}
        </button>
        {gif.progress && <span className="small">{gif.progress}</span>}
      </div>
      <div className="recordings-list">
        {list.length === 0 && <p className="small">{t('terminal.rec.empty')}</p>}
        {list.map((entry) => (
          <div key={entry.id} className="recording-row" data-testid="recording-row">
            {editing === entry.id ? (
              <input
                className="field"
                value={title}
                autoFocus
                onChange={(e) => setTitle(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && title.trim()) {
                    void renameRecording(entry.id, title.trim()).then(reload);
                    setEditing(null);
                  } else if (e.key === 'Escape') {
                    e.stopPropagation();
                    setEditing(null);
                  }
                }}
              />
            ) : (
              <span className="recording-title" onDoubleClick={() => (setEditing(entry.id), setTitle(entry.title))}>
                {entry.title}
              </span>
            )}
            <span className="small">{new Date(entry.timestamp * 1000).toLocaleString()}</span>
            <span className="small">{formatPlayerTime(entry.duration)}</span>
            <button type="button" className="btn btn-sm" onClick={() => void withRecording(entry.id, (r) => setPlaying({ id: entry.id, recording: r }))}>
              <Play size={12} /> {t('terminal.rec.play')}
            </button>
            <select
              className="field recording-export"
              value=""
              aria-label={t('terminal.rec.export')}
              onChange={(e) => {
                const format = e.target.value as 'json' | 'cast' | 'gif';
                if (format === 'gif') {
                  notify(t('terminal.rec.generatingGif'), 'info');
                  void withRecording(entry.id, (r) => gif.run(r));
                } else void withRecording(entry.id, (r) => exportRecording(r, entry.id, format, notify, t));
              }}
            >
              <option value="">{t('terminal.rec.export')}</option>
              <option value="json">JSON</option>
              <option value="cast">Asciicast</option>
              <option value="gif">GIF</option>
            </select>
            <button type="button" className="icon-btn" aria-label={t('terminal.tab.rename')} onClick={() => (setEditing(entry.id), setTitle(entry.title))}>
              ✎
            </button>
            <button type="button" className="icon-btn" aria-label={t('terminal.common.delete')} onClick={() => void deleteRecording(entry.id).then(reload)}>
              <Trash2 size={13} />
            </button>
          </div>
        ))}
      </div>
    </Modal>
  );
}

const SPEEDS = [0.5, 1, 2, 4, 8];

export function Player({ recording, id, notify, onGif, onClose }: { recording: Recording; id: string; notify: Notify; onGif(r: Recording): void; onClose(): void }) {
  const { t } = useTranslation();
  const store = useGlobalStore();
  const hostRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const [playing, setPlaying] = useState(false);
  const [speed, setSpeed] = useState(1);
  const [time, setTime] = useState(recording.meta.duration);
  const state = useRef({ index: 0, timer: 0 as unknown as ReturnType<typeof setTimeout>, eventTime: 0, anchor: 0, anchorTime: 0 });
  const duration = recording.meta.duration;

  useEffect(() => {
    const theme = getTheme(store.terminalThemeId);
    const term = new Terminal({
      cols: screenSize(recording.meta.width, 80),
      rows: screenSize(recording.meta.height, 24),
      disableStdin: true,
      theme: terminalWidgetTheme(theme),
      fontFamily: composeFontStack(store.terminalSettings.appearance.fontFamily),
      fontSize: store.terminalSettings.appearance.fontSize,
      scrollback: store.terminalSettings.xterm.scrollback || 5000,
    });
    installCsiClamp(term);
    term.loadAddon(new FitAddon());
    term.open(hostRef.current!);
    term.write(outputUpTo(recording, Infinity).text);
    termRef.current = term;
    state.current.index = recording.events.length;
    return () => {
      clearTimeout(state.current.timer);
      term.dispose();
    };
    // The player shows one recording.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The shown time follows the animation clock while playing.
  useEffect(() => {
    if (!playing) return;
    let frame = 0;
    const tick = () => {
      const s = state.current;
      setTime(Math.min(duration, s.anchorTime + ((performance.now() - s.anchor) / 1000) * speed));
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [playing, speed, duration]);

  const step = useCallback(() => {
    const s = state.current;
    const term = termRef.current;
    const events = recording.events;
    if (!term) return;
    if (s.index >= events.length) {
      setPlaying(false);
      setTime(duration);
      return;
    }
    const event = events[s.index];
    if (event.type === 'o') term.write(event.data);
    s.eventTime = event.time;
    s.anchor = performance.now();
    s.anchorTime = event.time;
    s.index++;
    if (s.index >= events.length) {
      s.timer = setTimeout(() => {
        setPlaying(false);
        setTime(duration);
      }, 0);
      return;
    }
    s.timer = setTimeout(step, playbackDelay(event.time, events[s.index].time, speedRef.current));
  }, [recording, duration]);
  const speedRef = useRef(speed);
  speedRef.current = speed;

  const seek = (to: number, resume: boolean) => {
    const s = state.current;
    clearTimeout(s.timer);
    const target = Math.min(duration, Math.max(0, to));
    const term = termRef.current;
    term?.reset();
    const { text, next } = outputUpTo(recording, target);
    if (text) term?.write(text);
    s.index = next;
    s.anchor = performance.now();
    s.anchorTime = target;
    setTime(target);
    if (resume && next < recording.events.length) {
      s.timer = setTimeout(step, ((recording.events[next].time - target) * 1000) / speedRef.current);
    } else if (resume) setPlaying(false);
  };

  const play = () => {
    const s = state.current;
    if (s.index >= recording.events.length || time >= duration) {
      termRef.current?.reset();
      s.index = 0;
      setTime(0);
    }
    setPlaying(true);
    s.anchor = performance.now();
    s.anchorTime = s.index > 0 ? recording.events[s.index - 1].time : 0;
    step();
  };
  const pause = () => {
    clearTimeout(state.current.timer);
    setPlaying(false);
  };
  const stop = () => {
    pause();
    seek(0, false);
  };

  const bar = useRef<HTMLDivElement>(null);
  const timeAt = (clientX: number) => {
    const rect = bar.current!.getBoundingClientRect();
    return ((clientX - rect.left) / rect.width) * duration;
  };
  const onBarDown = (event: React.PointerEvent) => {
    const wasPlaying = playing;
    if (wasPlaying) pause();
    const target = event.currentTarget as HTMLElement;
    target.setPointerCapture(event.pointerId);
    setTime(Math.min(duration, Math.max(0, timeAt(event.clientX))));
    const move = (e: PointerEvent) => setTime(Math.min(duration, Math.max(0, timeAt(e.clientX))));
    const up = (e: PointerEvent) => {
      target.removeEventListener('pointermove', move);
      target.removeEventListener('pointerup', up);
      seek(timeAt(e.clientX), wasPlaying);
      if (wasPlaying) setPlaying(true);
    };
    target.addEventListener('pointermove', move);
    target.addEventListener('pointerup', up);
  };

  return (
    <Modal title={recording.meta.title} onClose={onClose} width={Math.min(1100, recording.meta.width * 9 + 60)} layer={2} testId="player">
      <div className="player-screen" ref={hostRef} />
      <div className="player-bar" ref={bar} onPointerDown={onBarDown} data-testid="player-progress">
        <div className="player-bar-fill" style={{ width: `${duration > 0 ? (time / duration) * 100 : 100}%` }} />
      </div>
      <div className="player-controls">
        <button type="button" className="icon-btn" aria-label="-5s" onClick={() => seek(time - 5, playing)}>
          <SkipBack size={14} />
        </button>
        {playing ? (
          <button type="button" className="icon-btn" aria-label="pause" onClick={pause}>
            <Pause size={14} />
          </button>
        ) : (
          <button type="button" className="icon-btn" aria-label="play" data-testid="player-play" onClick={play}>
            <Play size={14} />
          </button>
        )}
        <button type="button" className="icon-btn" aria-label="+5s" onClick={() => seek(time + 5, playing)}>
          <SkipForward size={14} />
        </button>
        <button type="button" className="icon-btn" aria-label="stop" onClick={stop}>
          <Square size={14} />
        </button>
        <button type="button" className="icon-btn" aria-label="reset" onClick={stop}>
          <RotateCcw size={14} />
        </button>
        <span className="player-time" data-testid="player-time">
          {formatPlayerTime(time)} / {formatPlayerTime(duration)}
        </span>
        <label className="small">
          {t('terminal.player.speed')}{' '}
          <select value={speed} onChange={(e) => setSpeed(Number(e.target.value))}>
            {SPEEDS.map((s) => (
              <option key={s} value={s}>
                {s}×
              </option>
            ))}
          </select>
        </label>
        <span className="player-spacer" />
        <button type="button" className="btn btn-sm" onClick={() => void exportRecording(recording, id, 'json', notify, t)}>
          JSON
        </button>
        <button type="button" className="btn btn-sm" onClick={() => void exportRecording(recording, id, 'cast', notify, t)}>
          Asciicast
        </button>
        <button type="button" className="btn btn-sm" onClick={() => void exportRecording(recording, id, 'txt', notify, t)}>
          Text
        </button>
        <button type="button" className="btn btn-sm" onClick={() => onGif(recording)}>
          GIF
        </button>
      </div>
    </Modal>
  );
}
