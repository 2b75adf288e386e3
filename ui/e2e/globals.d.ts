export {};

declare global {
  interface Window {
    __CALVEX_APP_MOUNTED__?: boolean;
  }
}
