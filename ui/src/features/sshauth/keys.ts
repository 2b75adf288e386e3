// Keys on the login dialogs.

/**
 * Whether Enter on `target` is that control's own (a button, link or choice the browser
 * presses with Enter): a dialog's default answer to Enter must not take its place.
 */
export function pressesAControl(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('button, a[href], select, summary, [role="button"], input[type="checkbox"], input[type="radio"]') !== null;
}
