/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// Library chunks by vendor, so a change of the page's own code leaves them (and their
// compressed copies in the executable) as they were.
const VENDOR_CHUNKS: Array<[string, RegExp]> = [
  ['react-vendor', /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/],
  ['i18n-vendor', /[\\/]node_modules[\\/](i18next|react-i18next|html-parse-stringify|void-elements)[\\/]/],
  ['icons-vendor', /[\\/]node_modules[\\/]lucide-react[\\/]/],
  ['font-vendor', /[\\/]node_modules[\\/]@fontsource[\\/]/],
  // noVNC loads when the first VNC tab opens, not with the page.
  ['novnc-vendor', /[\\/]node_modules[\\/]@novnc[\\/]/],
];

function vendorChunk(id: string): string | null {
  if (!id.includes('node_modules')) return null;
  for (const [name, pattern] of VENDOR_CHUNKS) if (pattern.test(id)) return name;
  return 'vendor';
}

export default defineConfig({
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every file stays a file of its own: the executable's asset table serves them.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [{ name: vendorChunk, debugName: 'vendor-chunks' }],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // A test that renders a whole screen in jsdom takes about a second alone; CI runs every
    // test file beside the native tests, where 5 s is too little for the first of a file.
    testTimeout: 20_000,
  },
});
