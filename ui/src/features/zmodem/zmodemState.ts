// The state of one terminal's ZMODEM transfer panel and how each event of the core moves it.
// Pure functions of the state, the event and the time, so the panel's rules are tested
// without a screen.
import type { ZmodemCompletePayload, ZmodemFileStartPayload, ZmodemProgressPayload } from '../../models/records';

export type ZmodemMode = 'upload' | 'download';
export type ZmodemStatus = 'idle' | 'waiting' | 'transferring' | 'complete' | 'error';

export interface ZmodemPanelState {
  active: boolean;
  mode: ZmodemMode | null;
  filename: string;
  total: number;
  transferred: number;
  percent: number;
  status: ZmodemStatus;
  error: string | null;
  /** Bytes per second, a moving average. */
  speed: number;
  lastTransferred: number;
  /** Milliseconds (Date.now()) of the last speed sample; 0 before the first. */
  lastTime: number;
  currentFileIndex: number;
  totalFiles: number;
}

export const INITIAL_ZMODEM_STATE: ZmodemPanelState = {
  active: false,
  mode: null,
  filename: '',
  total: 0,
  transferred: 0,
  percent: 0,
  status: 'idle',
  error: null,
  speed: 0,
  lastTransferred: 0,
  lastTime: 0,
  currentFileIndex: 0,
  totalFiles: 0,
};

/** A detection: "rz_upload" uploads, anything else downloads. */
export function detected(detectionType: string): ZmodemPanelState {
  const mode: ZmodemMode = detectionType === 'rz_upload' ? 'upload' : 'download';
  return { ...INITIAL_ZMODEM_STATE, active: true, mode, status: 'waiting' };
}

export function fileStarted(state: ZmodemPanelState, e: ZmodemFileStartPayload, now: number): ZmodemPanelState {
  return {
    ...state,
    active: true,
    status: 'transferring',
    filename: e.filename,
    total: e.size,
    transferred: 0,
    percent: 0,
    currentFileIndex: e.file_index,
    // A download does not announce its count: the files seen so far.
    totalFiles: e.total_files > 0 ? e.total_files : Math.max(state.totalFiles, e.file_index + 1),
    speed: 0,
    lastTransferred: 0,
    lastTime: now,
  };
}

/** Samples closer than this are too noisy for the rate. */
const MIN_SAMPLE_SECONDS = 0.2;

export function progressed(state: ZmodemPanelState, e: ZmodemProgressPayload, now: number): ZmodemPanelState {
  if (e.transferred === 0) return state;
  let { speed, lastTime, lastTransferred } = state;
  if (lastTime === 0) {
    lastTime = now;
    lastTransferred = e.transferred;
  } else {
    const dt = (now - lastTime) / 1000;
    const d = e.transferred - lastTransferred;
    if (dt >= MIN_SAMPLE_SECONDS && d > 0) {
      const rate = d / dt;
      speed = speed === 0 ? rate : 0.6 * speed + 0.4 * rate;
      lastTime = now;
      lastTransferred = e.transferred;
    }
  }
  return {
    ...state,
    active: true,
    status: 'transferring',
    filename: e.filename || state.filename,
    transferred: e.transferred,
    total: e.total,
    percent: e.percent,
    speed,
    lastTime,
    lastTransferred,
  };
}

export function fileCompleted(state: ZmodemPanelState, e: ZmodemCompletePayload, failedText: string): ZmodemPanelState {
  if (e.success) return { ...state, filename: e.filename, transferred: e.size, total: e.size, percent: 100, status: 'complete' };
  return { ...state, status: 'error', error: e.error ? e.error : failedText };
}

/** The percentage the panel shows: from the bytes when the size is known. */
export function shownPercent(state: Pick<ZmodemPanelState, 'total' | 'transferred' | 'percent'>): number {
  return state.total > 0 ? Math.min(100, (state.transferred / state.total) * 100) : state.percent;
}

/** One decimal below 1 % (so a started transfer is not shown as 0), whole numbers above. */
export function percentText(percent: number): string {
  return percent > 0 && percent < 1 ? percent.toFixed(1) : String(Math.round(percent));
}

/** The bar's width in percent: a sliver once anything has moved. */
export function barWidth(state: Pick<ZmodemPanelState, 'total' | 'transferred' | 'percent'>): number {
  return state.transferred > 0 ? Math.max(0.5, shownPercent(state)) : 0;
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatSize(bytes: number): string {
  if (bytes <= 0) return '0 B';
  let unit = 0;
  while (unit < UNITS.length - 1 && bytes >= 1024 ** (unit + 1)) unit += 1;
  const value = Math.round((bytes / 1024 ** unit) * 100) / 100;
  return `${value} ${UNITS[unit]}`;
}

/** Whole seconds left at the current speed; null when nothing is left or no speed is known. */
export function remainingSeconds(state: Pick<ZmodemPanelState, 'total' | 'transferred' | 'speed'>): number | null {
  if (state.speed <= 0 || state.total <= state.transferred) return null;
  return Math.ceil((state.total - state.transferred) / state.speed);
}
