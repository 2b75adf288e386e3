// A test-only walk over the screens whose form controls a web engine may draw in its own
// style (tests/integration/window_shots.sh starts the desktop window with
// MARVOLT_PAGE_PROBE="shots:<folder>"): the host list with text in its search box, the host
// form with its selects, and the split-pane picker with its search box, in both interface
// languages and in a dark and a light theme. Before each screenshot it logs
// "SHOT-PROBE <name>" and waits until the test has written "<folder>/<name>.done"; at the end
// it logs "SHOT-PROBE done" (or "SHOT-PROBE failed: <reason>").
import { changeLanguage } from '../../../i18n';
import { invoke } from '../../../lib/bridge';
import { info } from '../../../lib/logger';
import { sleep, typeInto, until } from '../../../lib/probe';

const element = <T extends HTMLElement>(selector: string) => document.querySelector<T>(selector);
const click = async (selector: string) => (await until(selector, () => element(selector))).click();

async function shot(folder: string, name: string): Promise<void> {
  // Two frames: what was changed is painted.
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await sleep(300);
  info(`SHOT-PROBE ${name}`);
  const end = performance.now() + 60_000;
  for (;;) {
    const done = await invoke('read_text_file', { path: `${folder}/${name}.done` }).then(() => true, () => false);
    if (done) return;
    if (performance.now() > end) throw new Error(`no screenshot ${name} was taken`);
    await sleep(100);
  }
}

const screen = (name: string) => click(`[data-testid="sidebar"] button[data-screen="${name}"]`);

export async function runControlsProbe(folder: string): Promise<void> {
  try {
    await until('the page', () => element('[data-testid="desktop-app"]'));
    await invoke('create_host', {
      input: { name: 'web-1', protocol: 'SSH', ip: '192.0.2.10', port: 22, username: 'deploy', authMethod: 'PASSWORD', password: '', group: '', tags: ['web'], osType: 'linux' },
    });
    window.dispatchEvent(new CustomEvent('calvex:refresh-hosts'));
    for (const [theme, look] of [['tokyo-night', 'dark'], ['catppuccin-latte', 'light']] as const) {
      await screen('SETTINGS');
      await click('button.settings-tab[data-tab="TERMINAL"]');
      await click('button.settings-section[data-section="basic"]');
      await click('[data-testid="theme-picker"]');
      await click(`[data-theme-id="${theme}"]`);
      for (const language of ['zh-CN', 'en-US'] as const) {
        await changeLanguage(language);
        const tag = `${language}-${look}`;
        await screen('HOSTS');
        typeInto(await until('the host search box', () => element<HTMLInputElement>('.search-box input')), 'web');
        await shot(folder, `${tag}-hosts`);
        typeInto(element<HTMLInputElement>('.search-box input')!, '');
        await click('[data-testid="new-host"]');
        await until('the host form', () => element('[data-testid="host-form"]'));
        await shot(folder, `${tag}-host-form`);
        await click('[data-testid="host-form"] .hf-close');
        await screen('TERMINAL');
        await click('[data-testid="remote-serial-card"] button');
        typeInto(await until('the split picker search box', () => element<HTMLInputElement>('.split-picker-search input')), 'web');
        await shot(folder, `${tag}-split-picker`);
        document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        await until('the split picker to close', () => !element('[data-testid="split-picker"]'), 10_000);
      }
    }
    info('SHOT-PROBE done');
  } catch (error) {
    info(`SHOT-PROBE failed: ${error instanceof Error ? error.message : String(error)}`);
  }
}
