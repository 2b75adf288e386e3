import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

// The page starts in the stored language; tests read the Chinese texts unless they switch.
window.localStorage.setItem('lang', 'zh-CN');

// React (development build) reports a render failure as an uncaught error event before an
// error boundary or the test takes it; keep jsdom from printing each one as noise.
window.addEventListener('error', (event) => event.preventDefault());

afterEach(() => cleanup());
