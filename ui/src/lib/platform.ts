// The platform the page was built for. It is fixed at build time and answered before
// anything looks at the user agent, so this program always renders its desktop interface.
export type PagePlatform = 'windows' | 'macos' | 'linux' | 'android' | 'ios';

export const BUILD_PLATFORM: PagePlatform = 'linux';

export function getPlatform(): PagePlatform {
  return BUILD_PLATFORM;
}

export function isMobilePlatform(platform: PagePlatform = getPlatform()): boolean {
  return platform === 'android' || platform === 'ios';
}
