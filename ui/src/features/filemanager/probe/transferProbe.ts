// A test-only run of the file manager in the desktop window, where no browser automation
// reaches the page (tests/integration/window_transfers.sh starts the program with
// MARVOLT_PAGE_PROBE="transfers:<settings file>"). It drives the page as a user would: opens a
// saved SSH host in a terminal tab, trusts its key, goes to a folder in the file manager and
// presses Upload, then selects a file and presses Download. Both buttons open the window's
// own file choosers, which the test answers from outside the page; the probe only waits for
// the transfers to end. What it saw goes to the program's log as one line
// "TRANSFER-PROBE {...}"; each step it reaches is logged as "TRANSFER-PROBE-STEP <name>".
import { invoke } from '../../../lib/bridge';
import { info } from '../../../lib/logger';
import { sleep, typeInto, until } from '../../../lib/probe';
import { dispatchWindowEvent } from '../../../lib/windowEvents';

interface ProbeSettings {
  host: string;
  port: number;
  user: string;
  password: string;
  /** The server folder the file manager goes to. */
  remote: string;
  /** The name of the file the upload chooser is answered with. */
  upload: string;
  /** The name of a file in `remote` that is downloaded. */
  download: string;
}

const fm = () => document.querySelector<HTMLElement>('[data-testid="file-manager"]');
const rowOf = (path: string) => fm()?.querySelector<HTMLElement>(`[data-sftp-path="${CSS.escape(path)}"]`) ?? null;
// A button of the file manager by its label in either language.
const fmButton = (...labels: string[]) =>
  [...(fm()?.querySelectorAll<HTMLButtonElement>('button') ?? [])].find((b) => labels.includes(b.getAttribute('aria-label') ?? '')) ?? null;

// A login and a first listing on a loaded machine can take a while.
const SLOW = 120_000;

function step(name: string): void {
  info(`TRANSFER-PROBE-STEP ${name}`);
}

async function goTo(path: string): Promise<void> {
  const name = path.split('/').pop()!;
  await until(`the folder ${path}`, () => {
    const crumbs = fm()?.querySelector<HTMLElement>('.fm-crumbs');
    if (crumbs?.textContent?.includes(name)) return true;
    const input = fm()?.querySelector<HTMLInputElement>('.fm-path-input');
    if (input) {
      typeInto(input, path);
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    } else crumbs?.click();
    return false;
  }, SLOW);
}

async function refreshUntil(path: string, what: string): Promise<HTMLElement> {
  let last = 0;
  return until(what, () => {
    const row = rowOf(path);
    if (row) return row;
    if (performance.now() - last > 2000) {
      last = performance.now();
      fmButton('刷新', 'Refresh')?.click();
    }
    return null;
  }, SLOW);
}

export async function runTransferProbe(settings: ProbeSettings): Promise<Record<string, unknown>> {
  const figures: Record<string, unknown> = {};
  try {
    await until('the page', () => document.querySelector('[data-testid="desktop-app"]'));
    await invoke('set_setting', { key: 'sftp_auto_sync', value: 'false' });
    const host = await invoke<{ id: string }>('create_host', {
      input: {
        name: 'window-probe', protocol: 'SSH', ip: settings.host, port: settings.port, username: settings.user,
        authMethod: 'PASSWORD', password: settings.password, group: '', tags: [], osType: 'linux',
      },
    });
    dispatchWindowEvent('calvex:refresh-hosts');
    await sleep(300);
    (await until('the terminal button', () => document.querySelector<HTMLButtonElement>('[data-testid="sidebar"] button[data-screen="TERMINAL"]'))).click();
    window.dispatchEvent(new CustomEvent('open-terminal-with-host', { detail: { hostId: host.id } }));
    (await until('the host key question', () => document.querySelector<HTMLButtonElement>('[data-testid="hostkey-trust"]'), SLOW)).click();
    step('trusted');
    await until('the file manager', () => fm()?.querySelector('.fm-crumbs')?.textContent?.trim(), SLOW);
    await goTo(settings.remote);
    await refreshUntil(`${settings.remote}/${settings.download}`, 'the listing of the server folder');
    step('listed');

    // Upload: the window's file chooser names the file; the probe waits for its row.
    const upload = await until('the upload button', () => {
      const b = fmButton('上传文件', 'Upload Files');
      return b && !b.disabled ? b : null;
    });
    step('upload-chooser');
    upload.click();
    await refreshUntil(`${settings.remote}/${settings.upload}`, 'the uploaded file');
    figures.uploaded = true;
    step('uploaded');

    // Download: the selected file into the folder the window's chooser names.
    (await refreshUntil(`${settings.remote}/${settings.download}`, 'the file to download')).click();
    const download = await until('the download button', () => {
      const b = fmButton('批量下载', 'Download selected');
      return b && !b.disabled ? b : null;
    });
    step('download-chooser');
    download.click();
    figures.downloadStarted = true;
  } catch (error) {
    figures.error = error instanceof Error ? error.message : String(error);
  }
  info(`TRANSFER-PROBE ${JSON.stringify(figures)}`);
  return figures;
}

/** Starts the probe with the settings file the program was given. */
export function startTransferProbe(settingsPath: string): void {
  void invoke<string>('read_text_file', { path: settingsPath })
    .then((text) => runTransferProbe(JSON.parse(text) as ProbeSettings))
    .catch((error: unknown) => info(`TRANSFER-PROBE ${JSON.stringify({ error: String(error) })}`));
}
