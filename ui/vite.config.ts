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
  // Small libraries that several of the groups below use: claimed by none of them, so that
  // loading one screen's libraries does not load another's.
  ['vendor', /[\\/]node_modules[\\/](use-sync-external-store|clsx|w3c-keyname|crelt|style-mod|tiny-invariant|eventemitter3)[\\/]/],
  // noVNC loads when the first VNC tab opens, not with the page.
  ['novnc-vendor', /[\\/]node_modules[\\/]@novnc[\\/]/],
  // Each screen's own libraries load with the screen: the terminal, the code editor, the rich
  // text editor, Markdown and the charts.
  ['xterm-vendor', /[\\/]node_modules[\\/]@xterm[\\/]/],
  ['editor-vendor', /[\\/]node_modules[\\/](@codemirror|@lezer|@replit[\\/]codemirror-[^\\/]+|@marijn)[\\/]/],
  ['richtext-vendor', /[\\/]node_modules[\\/](@tiptap|prosemirror-[^\\/]+|orderedmap|rope-sequence|linkifyjs|markdown-it|mdurl|uc\.micro|entities|linkify-it|punycode\.js)[\\/]/],
  ['markdown-vendor', /[\\/]node_modules[\\/](react-markdown|remark-[^\\/]+|rehype-[^\\/]+|micromark[^\\/]*|mdast-[^\\/]+|hast-[^\\/]+|hastscript|unist-[^\\/]+|unified|vfile[^\\/]*|bail|trough|is-plain-obj|devlop|extend|property-information|space-separated-tokens|comma-separated-tokens|html-url-attributes|estree-util-[^\\/]+|style-to-[^\\/]+|inline-style-parser|ccount|character-entities[^\\/]*|character-reference-invalid|decode-named-character-reference|is-alphabetical|is-alphanumerical|is-decimal|is-hexadecimal|longest-streak|markdown-table|zwitch|trim-lines|escape-string-regexp|web-namespaces)[\\/]/],
  ['charts-vendor', /[\\/]node_modules[\\/](recharts|d3-[^\\/]+|internmap|victory-vendor|@reduxjs|redux|redux-thunk|react-redux|immer|reselect|es-toolkit|decimal\.js-light)[\\/]/],
];

// One group per entry, the earlier first: a group takes the modules its libraries import too,
// so React, shared by most of them, is claimed before any library that uses it.
const VENDOR_GROUPS = [
  ...VENDOR_CHUNKS.map(([name, test], index) => ({ name, test, priority: VENDOR_CHUNKS.length + 1 - index })),
  { name: 'vendor', test: /[\\/]node_modules[\\/]/, priority: 1 },
];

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
        // Escaped to ASCII: a script with one character outside Latin-1 (the Chinese texts) is
        // held by the engine as UTF-16, twice its size, for as long as the page lives.
        minify: { compress: true, mangle: true, codegen: { asciiOnly: true } },
        codeSplitting: {
          groups: VENDOR_GROUPS,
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
    // test file beside the native tests, where 5 s is too little for the first of a file, and
    // the first test of a workspace file, which loads the terminal widget, took 19.5 s at a load
    // of 34. The limit only has to tell a hang from a slow machine.
    testTimeout: 60_000,
    // What a test logs is shown only when it fails, so a failure stands out in a long run's output.
    silent: 'passed-only',
  },
});
