// Native texts the monitor shows (the core's messages are Chinese), through their English
// twins in English; a leading failure code stays as it is, and what a host printed too.
import { shownNativeText } from '../../i18n/nativeTexts';

export function localizeNative(text: string): string {
  const coded = /^([A-Z0-9_]+): ([\s\S]*)$/.exec(text);
  if (coded) return `${coded[1]}: ${shownNativeText(coded[2])}`;
  return shownNativeText(text);
}
