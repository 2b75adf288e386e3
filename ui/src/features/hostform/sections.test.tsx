import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../../i18n';
import type { Host } from '../../models/records';
import { JumpHostSection } from './JumpHostSection';
import { openForm, type HostDraft } from './model';
import './texts';
import { X11Section, type XServerState } from './X11Section';

let xAnswer: unknown = null;
vi.mock('../../lib/bridge', () => ({
  invoke: vi.fn(async (cmd: string) => {
    if (cmd === 'check_x_server') {
      if (xAnswer instanceof Error) throw xAnswer;
      return xAnswer;
    }
    throw new Error(`unexpected ${cmd}`);
  }),
}));

const host = (over: Partial<Host>): Host => ({ ...openForm(null).draft, ip: '10.0.0.1', port: 22, username: 'root', ...over }) as Host;

let latest: HostDraft;
function Harness({ initial, hosts }: { initial: Partial<HostDraft>; hosts: Host[] }) {
  const [draft, setDraft] = useState<HostDraft>({ ...openForm(null).draft, id: 'self', ip: 'target.example', ...initial });
  latest = draft;
  return <JumpHostSection draft={draft} hosts={hosts} update={(patch) => setDraft((d) => ({ ...d, ...patch }))} />;
}

beforeEach(async () => {
  await i18n.changeLanguage('en-US');
});

describe('jump-host section', () => {
  const a = host({ id: 'a', name: 'alpha', ip: '1.1.1.1' });
  const b = host({ id: 'b', name: '', ip: '2.2.2.2', port: 2222 });
  const c = host({ id: 'c', name: 'gamma', ip: '3.3.3.3' });
  const rdp = host({ id: 'r', name: 'win', protocol: 'RDP' });

  it('shows nothing of the chain while it is off, and switching it on turns the proxy off', () => {
    render(<Harness initial={{ proxy: { enabled: true, ip: 'p', port: 1080 }, jumpHost: { enabled: false, hostIds: ['a'] } }} hosts={[a]} />);
    expect(screen.queryByRole('combobox')).toBeNull();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Enable Jump Host' }));
    expect(latest.proxy?.enabled).toBe(false);
    expect(latest.jumpHost).toEqual({ enabled: true, hostIds: ['a'] });
    expect(screen.queryByText('Jump host and proxy cannot be used together, proxy has been disabled')).toBeNull();
  });

  it('builds the chain from the selector, reorders and removes hops, and warns from three', () => {
    render(<Harness initial={{ jumpHost: { enabled: true, hostIds: ['gone'] } }} hosts={[a, b, c, rdp]} />);
    expect(screen.getByText('Some jump hosts have been deleted and removed')).toBeInTheDocument();
    expect(screen.getByText('No jump host selected, add from the list below')).toBeInTheDocument();
    const select = screen.getByRole('combobox', { name: '+ Add Jump Host' });
    expect(within(select).getAllByRole('option').map((o) => o.textContent)).toEqual([
      '+ Add Jump Host',
      'alpha (1.1.1.1:22) - root',
      '2.2.2.2 (2.2.2.2:2222) - root',
      'gamma (3.3.3.3:22) - root',
    ]);
    for (const id of ['a', 'b', 'c']) fireEvent.change(screen.getByRole('combobox'), { target: { value: id } });
    // The first change wrote the displayed chain: the missing id is gone.
    expect(latest.jumpHost.hostIds).toEqual(['a', 'b', 'c']);
    expect(screen.getByText('⚠️ Too many jump hosts may affect connection speed and stability')).toBeInTheDocument();
    expect(screen.getByRole('combobox')).toBeDisabled();
    const chain = screen.getByLabelText('Connection Chain');
    expect(chain).toHaveTextContent('Connection Chain： Click ↑↓ to reorder');
    expect(chain).toHaveTextContent('Local→1. alpha↓×→2. 2.2.2.2↑↓×→3. gamma↑×→Target Host (target.example)');
    expect(screen.getByTitle('2. 2.2.2.2 (2.2.2.2:2222)')).toBeInTheDocument();
    fireEvent.click(within(screen.getByTitle('1. alpha (1.1.1.1:22)')).getByRole('button', { name: 'Move Down' }));
    expect(latest.jumpHost.hostIds).toEqual(['b', 'a', 'c']);
    fireEvent.click(within(screen.getByTitle('3. gamma (3.3.3.3:22)')).getByRole('button', { name: 'Remove' }));
    expect(latest.jumpHost.hostIds).toEqual(['b', 'a']);
    expect(screen.queryByText(/Too many jump hosts/)).toBeNull();
  });
});

function XHarness({ enabled, initial, platformText = 'Linux x86_64' }: { enabled: boolean; initial: XServerState; platformText?: string }) {
  const [draft, setDraft] = useState<HostDraft>({ ...openForm(null).draft, x11Forward: { enabled, trusted: false } });
  const [x, setX] = useState<XServerState>(initial);
  return <X11Section draft={draft} update={(p) => setDraft((d) => ({ ...d, ...p }))} xServer={x} setXServer={setX} platformText={platformText} />;
}

describe('X11 section', () => {
  it('checks when first switched on and shows each outcome', async () => {
    const cases: Array<[unknown, RegExp, RegExp | null]> = [
      [{ available: true, name: 'Xvfb', path: null, display_number: 3, host: '/tmp/.X11-unix/X3', port: 6003, platform: 'linux', install_hint: null }, /X server running \(Xvfb\) \/tmp\/\.X11-unix\/X3$/, null],
      [{ available: false, name: 'X Server', path: null, display_number: 0, host: '127.0.0.1', port: 6000, platform: 'linux', install_hint: 'first line\nsecond line' }, /No X server found.*first line\nsecond line.*Check Again/s, /Disable access control|VcXsrv|XQuartz/],
      [new Error('boom'), /No X server found.*Check Again/s, /first line/],
    ];
    for (const [answer, shown, absent] of cases) {
      xAnswer = answer;
      const { unmount } = render(<XHarness enabled={false} initial={{ status: 'unknown' }} />);
      fireEvent.click(screen.getByRole('checkbox', { name: 'X11 Forwarding' }));
      await waitFor(() => expect(screen.getByTestId('x-server-status').textContent).toMatch(shown));
      if (absent) expect(screen.getByTestId('x-server-status').textContent).not.toMatch(absent);
      // The result comes before the trusted switch.
      const section = screen.getByTestId('x11-section');
      expect(section.textContent!.indexOf('X server')).toBeLessThan(section.textContent!.indexOf('Trusted mode'));
      unmount();
    }
  });

  it('shows no result before any check, and the Windows advice only on Windows', () => {
    const { unmount } = render(<XHarness enabled initial={{ status: 'unknown' }} />);
    expect(screen.queryByTestId('x-server-status')).toBeNull();
    expect(screen.getByLabelText('About X11 trusted mode')).toBeInTheDocument();
    unmount();
    render(<XHarness enabled initial={{ status: 'unavailable', details: null }} platformText="Win32" />);
    const box = screen.getByTestId('x-server-status');
    expect(box).toHaveTextContent('On Windows, VcXsrv is recommended (free, open source)');
    expect(within(box).getByRole('link', { name: 'Download VcXsrv' })).toHaveAttribute('href', 'https://sourceforge.net/projects/vcxsrv/');
    expect(box).not.toHaveTextContent('Disable access control');
  });
});
