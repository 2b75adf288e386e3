import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// The page starts in the stored language; tests read the Chinese texts unless they switch.
window.localStorage.setItem('lang', 'zh-CN');

// React (development build) reports a render failure as an uncaught error event before an
// error boundary or the test takes it; keep jsdom from printing each one as noise.
window.addEventListener('error', (event) => event.preventDefault());

// findBy… and waitFor give up after a second by default: far too little beside the native tests
// on a loaded machine. The limit only has to tell a state never reached from a slow one.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => cleanup());
