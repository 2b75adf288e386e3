/** Reloads the page (one place, so tests can watch it). */
export function reloadPage(): void {
  window.location.reload();
}
