// The interface texts of both languages. Screens look them up by dotted key, usually with
// the Chinese text as the default in the call. The library is initialised synchronously,
// before the first screen renders, in the language chosen by `chooseStartLanguage`.
import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';
import enUS from './locales/en-US';
import zhCN from './locales/zh-CN';
import { buildResources } from './resources';

export const LANGUAGES = ['en-US', 'zh-CN'] as const;
export type Language = (typeof LANGUAGES)[number];
/** Kept for callers that list the choices; same two names. */
export const SUPPORTED_LANGUAGES = LANGUAGES;
export const LANGUAGE_STORAGE_KEY = 'lang';

export function isLanguage(value: unknown): value is Language {
  return typeof value === 'string' && (LANGUAGES as readonly string[]).includes(value);
}

/** A stored choice wins; otherwise a Chinese browser gives Chinese and anything else English. */
export function chooseStartLanguage(stored: string | null | undefined, browserLanguage: string | null | undefined): Language {
  if (isLanguage(stored)) return stored;
  return (browserLanguage ?? '').toLowerCase().startsWith('zh') ? 'zh-CN' : 'en-US';
}

/** "ssh.algorithms.hostKeys" -> "Host Keys"; "foo_bar-baz" -> "Foo Bar Baz". */
export function humanizeKey(key: string): string {
  const last = key.split('.').pop() ?? key;
  return last
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/[-_]+/g, ' ')
    .replace(/(^|\s)(\S)/g, (_all, space: string, first: string) => space + first.toUpperCase());
}

const CJK = /[\u4e00-\u9fff]/;

/**
 * What a lookup shows when neither the language nor its fallback has the key: English never
 * shows a Chinese default (the humanised key stands in for it); otherwise the default, or the
 * humanised key when the call gave none.
 */
export function missingText(key: string, defaultText: string | undefined, language: string): string {
  if (language === 'en-US' && defaultText !== undefined && CJK.test(defaultText)) return humanizeKey(key);
  if (defaultText !== undefined) return defaultText;
  return humanizeKey(key);
}

function readStoredLanguage(): string | null {
  try {
    return window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch {
    return null;
  }
}

// The language in force, following the library's own notification, so that the missing-text
// rule always sees the current one.
let currentLanguage: Language = chooseStartLanguage(
  readStoredLanguage(),
  typeof navigator !== 'undefined' ? navigator.language : undefined,
);

export function getCurrentLanguage(): Language {
  return currentLanguage;
}

void i18n.use(initReactI18next).init({
  resources: {
    'en-US': { translation: buildResources(enUS.base, enUS.additions) },
    'zh-CN': { translation: buildResources(zhCN.base, zhCN.additions) },
  },
  lng: currentLanguage,
  // Chinese has no fallback language; any other falls back to English.
  fallbackLng: { 'zh-CN': [], default: ['en-US'] },
  supportedLngs: [...LANGUAGES],
  interpolation: { escapeValue: false },
  initAsync: false,
  returnNull: false,
  returnEmptyString: true,
  parseMissingKeyHandler: (key: string, defaultValue?: string) => missingText(key, defaultValue, currentLanguage),
});

i18n.on('languageChanged', (lng) => {
  if (isLanguage(lng)) currentLanguage = lng;
  if (typeof document !== 'undefined') document.documentElement.lang = lng;
});
if (typeof document !== 'undefined') document.documentElement.lang = currentLanguage;

/** Switches every mounted screen at once and remembers the choice for the next start. */
export async function changeLanguage(language: Language): Promise<void> {
  currentLanguage = language;
  await i18n.changeLanguage(language);
  try {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, language);
  } catch {
    // a storage failure only loses the choice for the next start
  }
}

export default i18n;
