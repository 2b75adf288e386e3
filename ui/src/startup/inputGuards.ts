// Keeps the web view's own browser behaviour out of the application: no form
// auto-completion, no find bar, no context menu.

function disableAutocomplete(node: Element): void {
  if (node instanceof HTMLInputElement) {
    node.setAttribute('autocomplete', 'off');
    node.setAttribute('data-lpignore', 'true');
    node.setAttribute('data-form-type', 'other');
  } else if (node instanceof HTMLTextAreaElement || node instanceof HTMLFormElement) {
    node.setAttribute('autocomplete', 'off');
  }
}

function disableWithin(node: Node): void {
  if (!(node instanceof Element)) return;
  disableAutocomplete(node);
  node.querySelectorAll('input, textarea, form').forEach(disableAutocomplete);
}

/** Turns auto-completion off on every input, text area and form, now and later. */
export function installAutocompleteOff(doc: Document = document): MutationObserver {
  const observer = new MutationObserver((records) => {
    for (const record of records) record.addedNodes.forEach(disableWithin);
  });
  const start = () => {
    disableWithin(doc.documentElement);
    observer.observe(doc.documentElement, { childList: true, subtree: true });
  };
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
  return observer;
}

export function isFindShortcut(event: KeyboardEvent): boolean {
  if (event.key === 'F3') return true;
  const key = event.key.toLowerCase();
  return event.ctrlKey && (key === 'f' || key === 'g');
}

export function installFindAndMenuBlock(target: Window = window): void {
  target.addEventListener(
    'keydown',
    (event) => {
      if (isFindShortcut(event)) event.preventDefault();
    },
    { capture: true },
  );
  target.addEventListener('contextmenu', (event) => event.preventDefault(), { capture: true });
}
