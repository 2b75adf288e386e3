// GIF export of a recording: a hidden terminal replays the output frame by frame on a
// canvas, and the GIF encoder (two workers) turns the frames into the file's bytes.
import { CanvasAddon } from '@xterm/addon-canvas';
import { Terminal, type ITheme } from '@xterm/xterm';
import { installCsiClamp, screenSize } from '../output/csiClamp';
import GIF from 'gif.js/dist/gif.js';
import workerScript from 'gif.js/dist/gif.worker.js?url';
import { gifFrameCount, type Recording } from './recording';

export interface GifOptions {
  fps: number;
  quality: number;
  watermark: boolean;
  theme: ITheme & { background: string };
  dark: boolean;
  fontFamily: string;
  fontSize: number;
  logoUrl?: string;
  progress(text: string, percent: number): void;
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

function loadImage(url: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

export async function renderGif(recording: Recording, o: GifOptions): Promise<Uint8Array> {
  o.progress('preparing', 0);
  const cols = screenSize(recording.meta.width, 80);
  const rows = screenSize(recording.meta.height, 24);
  const host = document.createElement('div');
  host.style.cssText = `position:fixed;left:-100000px;top:0;width:${cols * 12}px;height:${rows * 24}px;overflow:hidden;`;
  document.body.appendChild(host);
  const term = new Terminal({ cols, rows, theme: o.theme, fontFamily: o.fontFamily, fontSize: o.fontSize, cursorBlink: false, allowProposedApi: true, convertEol: false });
  installCsiClamp(term);
  try {
    term.open(host);
    term.loadAddon(new CanvasAddon());
    await new Promise((resolve) => setTimeout(resolve, 200));
    const canvases = [...host.querySelectorAll('canvas')];
    if (canvases.length === 0) throw new Error('无法获取终端Canvas');
    const width = Math.max(...canvases.map((c) => c.width));
    const height = Math.max(...canvases.map((c) => c.height));
    const frame = document.createElement('canvas');
    frame.width = width;
    frame.height = height;
    const ctx = frame.getContext('2d');
    if (!ctx) throw new Error('无法创建绘图上下文');
    const logo = o.watermark && o.logoUrl ? await loadImage(o.logoUrl) : null;
    const gif = new GIF({ workers: 2, quality: o.quality, width, height, workerScript });
    const count = gifFrameCount(recording.meta.duration, o.fps);
    let next = 0;
    const events = recording.events;
    for (let i = 0; i < count; i++) {
      const until = (i + 1) / o.fps;
      let data = '';
      while (next < events.length && events[next].time < until) {
        if (events[next].type === 'o') data += events[next].data;
        next++;
      }
      if (data) await new Promise<void>((resolve) => term.write(data, resolve));
      term.refresh(0, rows - 1);
      await nextFrame();
      await nextFrame();
      ctx.fillStyle = o.theme.background;
      ctx.fillRect(0, 0, width, height);
      for (const canvas of canvases) ctx.drawImage(canvas, 0, 0);
      if (logo) {
        ctx.font = '11px sans-serif';
        const text = 'Recorded by Marvolt';
        const boxW = 24 + 8 + ctx.measureText(text).width + 16;
        const boxH = 32;
        const x = width - 12 - boxW;
        const y = height - 12 - boxH;
        ctx.fillStyle = o.dark ? 'rgba(0,0,0,0.5)' : 'rgba(255,255,255,0.5)';
        ctx.fillRect(x, y, boxW, boxH);
        ctx.drawImage(logo, x + 8, y + 4, 24, 24);
        ctx.fillStyle = o.dark ? '#ffffff' : '#000000';
        ctx.fillText(text, x + 40, y + 20);
      }
      gif.addFrame(ctx, { delay: 1000 / o.fps, copy: true });
      o.progress(`frame:${i + 1}/${count}`, Math.round(((i + 1) / count) * 90));
    }
    o.progress('encoding', 95);
    const blob = await new Promise<Blob>((resolve, reject) => {
      gif.on('finished', resolve);
      gif.on('abort', () => reject(new Error('aborted')));
      gif.render();
    });
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    term.dispose();
    host.remove();
  }
}
