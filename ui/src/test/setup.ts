import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

// React (development build) reports a render failure as an uncaught error event before an
// error boundary or the test takes it; keep jsdom from printing each one as noise.
window.addEventListener('error', (event) => event.preventDefault());

afterEach(() => cleanup());
