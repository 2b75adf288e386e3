declare module 'gif.js/dist/gif.js' {
  interface GifOptions {
    workers?: number;
    quality?: number;
    width?: number;
    height?: number;
    workerScript?: string;
    background?: string;
  }
  export default class GIF {
    constructor(options: GifOptions);
    addFrame(image: CanvasImageSource | CanvasRenderingContext2D, options?: { delay?: number; copy?: boolean }): void;
    on(event: 'finished', callback: (blob: Blob) => void): void;
    on(event: 'progress', callback: (progress: number) => void): void;
    on(event: 'abort', callback: () => void): void;
    render(): void;
    abort(): void;
  }
}
