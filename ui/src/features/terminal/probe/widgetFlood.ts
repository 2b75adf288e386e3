// A plain widget fed as fast as it parses: 32 KiB chunks of one 78-character line, at most
// 1 MiB unparsed at a time, for `ms` milliseconds. The rate it parsed, in millions of characters
// a second.
export interface FloodTarget {
  write(data: string, callback: () => void): void;
}

export function floodWidget(term: FloodTarget, ms: number): Promise<number> {
  const line = `${'QUFB'.repeat(19)}\r\n`;
  const chunk = line.repeat(Math.ceil(32_768 / line.length)).slice(0, 32_768);
  return new Promise<number>((resolve) => {
    let unparsed = 0;
    let parsed = 0;
    let done = false;
    const start = performance.now();
    const pump = () => {
      while (!done && unparsed < 1_048_576) {
        unparsed += chunk.length;
        term.write(chunk, () => {
          unparsed -= chunk.length;
          parsed += chunk.length;
          const seconds = (performance.now() - start) / 1000;
          if (!done && seconds * 1000 >= ms) {
            done = true;
            resolve(parsed / 1e6 / seconds);
          } else pump();
        });
      }
    };
    pump();
  });
}
