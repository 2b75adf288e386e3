import type zhCN from './zh-CN';

type Texts<T> = { [K in keyof T]: T[K] extends string ? string : Texts<T[K]> };

const enUS: Texts<typeof zhCN> = {
  app: {
    ready: 'Marvolt is ready',
    readyDetail: 'Connected to the core; the main interface will open here.',
  },
  errors: {
    uiLoadFailed: 'The interface failed to load',
    retry: 'Retry',
    resetAndRestart: 'Reset terminal settings and restart',
  },
};

export default enUS;
