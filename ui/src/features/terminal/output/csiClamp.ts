// Count parameters of the control sequences the terminal widget acts on, bounded by the
// screen before the widget sees them. The widget takes counts up to 2^31 - 1 and loops over
// some of them cell by cell or line by line: one line such as "A" ESC [ 2147483647 b (repeat
// the last character) or ESC [ 999999999 S (scroll up) froze the whole page for minutes,
// from a `cat` of a file, a log line or a recording's replay. Nothing visible changes past
// the bounds: a repeat fills at most the screen, a scroll, insertion or deletion of lines
// moves at most its rows, one of characters at most its columns.
import type { IDisposable, Terminal } from '@xterm/xterm';

type Bound = 'cells' | 'rows' | 'cols';

/** The sequences (by their final byte and intermediates) and what bounds their count. */
export const CLAMPED: ReadonlyArray<{ final: string; intermediates?: string; bound: Bound }> = [
  { final: 'b', bound: 'cells' }, // REP
  { final: 'S', bound: 'rows' }, // SU
  { final: 'T', bound: 'rows' }, // SD
  { final: 'L', bound: 'rows' }, // IL
  { final: 'M', bound: 'rows' }, // DL
  { final: 'A', bound: 'rows' }, // CUU
  { final: 'B', bound: 'rows' }, // CUD
  { final: 'E', bound: 'rows' }, // CNL
  { final: 'F', bound: 'rows' }, // CPL
  { final: 'e', bound: 'rows' }, // VPR
  { final: '@', bound: 'cols' }, // ICH
  { final: 'P', bound: 'cols' }, // DCH
  { final: 'X', bound: 'cols' }, // ECH
  { final: 'C', bound: 'cols' }, // CUF
  { final: 'D', bound: 'cols' }, // CUB
  { final: 'a', bound: 'cols' }, // HPR
  { final: 'I', bound: 'cols' }, // CHT
  { final: 'Z', bound: 'cols' }, // CBT
  { final: '@', intermediates: ' ', bound: 'cols' }, // SL
  { final: 'A', intermediates: ' ', bound: 'cols' }, // SR
  { final: '}', intermediates: "'", bound: 'cols' }, // DECIC
  { final: '~', intermediates: "'", bound: 'cols' }, // DECDC
];

/** A recording's own screen size, as a player or an export uses it: 1 to 1,000, else `fallback`. */
export function screenSize(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 1 ? Math.min(Math.floor(value), 1000) : fallback;
}

export function countBound(bound: Bound, cols: number, rows: number): number {
  const c = Math.max(1, cols);
  const r = Math.max(1, rows);
  return bound === 'cells' ? c * r : bound === 'rows' ? r : c;
}

// The widget's own parser passes its parameter store to the handlers registered with it
// (the public registration hands out a copy): a handler in front of the widget's lowers the
// count in place and lets the widget's handler act on it.
interface ParserParams {
  params: Int32Array;
  length: number;
}
interface CoreParser {
  registerCsiHandler(id: { final: string; intermediates?: string }, handler: (params: ParserParams) => boolean): IDisposable;
}

function coreOf(term: Terminal): CoreParser | null {
  const core = (term as unknown as { _core?: Partial<CoreParser> })._core;
  return core && typeof core.registerCsiHandler === 'function' ? (core as CoreParser) : null;
}

/**
 * Puts the bounds in front of the widget's own handlers. Where the widget's parser cannot be
 * reached (another version of it), a sequence whose count is past its bound is dropped.
 */
export function installCsiClamp(term: Terminal): IDisposable {
  const core = coreOf(term);
  const disposables = CLAMPED.map(({ final, intermediates, bound }) => {
    const id = intermediates ? { final, intermediates } : { final };
    const limit = () => countBound(bound, term.cols, term.rows);
    if (core) {
      return core.registerCsiHandler(id, (params) => {
        if (params.length > 0 && params.params[0] > limit()) params.params[0] = limit();
        return false;
      });
    }
    return term.parser.registerCsiHandler(id, (params) => typeof params[0] === 'number' && params[0] > limit());
  });
  return { dispose: () => disposables.forEach((d) => d.dispose()) };
}
