import { defineConfig } from '@playwright/test';
import base from './playwright.config';

// The terminal page's benchmark (bench/terminal_page_vs_openssh runs it): one long test, no
// retries, the same Chromium as the browser tests.
export default defineConfig({ ...base, testDir: 'bench', testMatch: '*.bench.ts', timeout: 600_000, outputDir: 'test-results/bench' });
