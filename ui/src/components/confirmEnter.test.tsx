// Enter on a dialog that confirms something dangerous: on a focused button it does what that
// button says, whatever the dialog's default; the default (a host-key dialog's) applies only
// when no button has the focus. A browser presses a focused button with Enter unless a
// handler prevents the key's default: `pressEnter` does the same.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../i18n';
import { ActionConfirmDialog, DeleteDialog } from '../features/filemanager/dialogs';
import { ConfirmDialog as NotesConfirmDialog } from '../features/notes/ConfirmDialog';
import { CloseDialog } from '../features/shell/CloseDialog';
import { HostKeyDialog } from '../features/sshauth/HostKeyDialog';
import { ExposedAddressConfirm } from '../features/tunnels/ExposedAddressConfirm';
import { ConfirmDialog } from './Modal';

function pressEnter(target: HTMLElement) {
  act(() => target.focus());
  const pressed = fireEvent.keyDown(target, { key: 'Enter', code: 'Enter' });
  if (pressed && target instanceof HTMLButtonElement && !target.disabled) fireEvent.click(target);
}

afterEach(cleanup);

const KEY = { session_id: 'tab-1', host: '10.0.0.7', port: 22, key_type: 'ssh-ed25519', fingerprint: 'SHA256:new', old_fingerprint: 'SHA256:old' };

type Handlers = Record<string, ReturnType<typeof vi.fn<(...args: unknown[]) => any>>>;
interface Case {
  name: string;
  render(h: Handlers): ReactElement;
  /** Each button by its test id or text, and the handler it must call. */
  buttons: Array<[RegExp | string, string]>;
  /** With the focus on the dialog's text: the default's handler, or none. */
  enterElsewhere?: string;
}

const cases: Case[] = [
  {
    name: 'a first-seen host key',
    render: (h) => <HostKeyDialog request={{ ...KEY, status: 'new_host', old_fingerprint: null }} onTrust={h.trust} onReject={h.reject} />,
    buttons: [['hostkey-reject', 'reject'], ['hostkey-trust', 'trust']],
    enterElsewhere: 'trust',
  },
  {
    name: 'a changed host key',
    render: (h) => <HostKeyDialog request={{ ...KEY, status: 'changed' }} onTrust={h.trust} onReject={h.reject} />,
    buttons: [['hostkey-reject', 'reject'], ['hostkey-trust', 'trust']],
    enterElsewhere: 'reject',
  },
  {
    name: 'a revoked host key',
    render: (h) => <HostKeyDialog request={{ ...KEY, status: 'revoked' }} onTrust={h.trust} onReject={h.reject} />,
    buttons: [['hostkey-close', 'reject']],
    enterElsewhere: 'reject',
  },
  {
    name: 'a dangerous confirmation',
    render: (h) => <ConfirmDialog title="Delete" message="Delete 3 hosts?" confirmLabel="Delete" cancelLabel="Keep" danger onConfirm={h.confirm} onCancel={h.cancel} />,
    buttons: [['Keep', 'cancel'], ['Delete', 'confirm']],
  },
  {
    name: 'a note or snippet deletion',
    render: (h) => <NotesConfirmDialog title="Delete note" message="Gone for good" confirmLabel="Delete" cancelLabel="Keep" onConfirm={h.confirm} onCancel={h.cancel} />,
    buttons: [['Keep', 'cancel'], ['Delete', 'confirm']],
  },
  {
    name: 'a file-manager question',
    render: (h) => <ActionConfirmDialog options={{ title: 'Overwrite?', description: 'a.txt exists', confirmText: 'Overwrite', cancelText: 'Keep', danger: true }} onAnswer={(ok) => (ok ? h.confirm() : h.cancel())} />,
    buttons: [['Keep', 'cancel'], ['Overwrite', 'confirm']],
  },
  {
    name: 'a remote file deletion',
    render: (h) => <DeleteDialog entries={[{ name: 'a.txt', path: '/srv/a.txt', kind: 'file' } as never]} onCancel={h.cancel} onConfirm={h.confirm} />,
    buttons: [['取消', 'cancel'], [/删除/, 'confirm']],
  },
  {
    name: 'a tunnel reachable from other machines',
    render: (h) => <ExposedAddressConfirm address="0.0.0.0:8080" side="local" onConfirm={h.confirm} onCancel={h.cancel} />,
    buttons: [[/^(Cancel|取消)$/, 'cancel'], [/^(Confirm|确认)/, 'confirm']],
  },
  {
    name: 'quitting the program',
    render: (h) => <CloseDialog open onCancel={h.cancel} onMinimize={h.minimize} onQuit={h.quit} />,
    buttons: [[/最小化|Minimize/, 'minimize'], [/完全退出|Quit/, 'quit'], [/^取消$|^Cancel$/, 'cancel']],
  },
];

function fresh(): Handlers {
  return { trust: vi.fn(() => new Promise<void>(() => {})), reject: vi.fn(), confirm: vi.fn(), cancel: vi.fn(), minimize: vi.fn(), quit: vi.fn() };
}

function button(which: RegExp | string): HTMLElement {
  if (typeof which === 'string' && !/[^a-z-]/.test(which) && screen.queryByTestId(which)) return screen.getByTestId(which);
  return screen.getByRole('button', { name: which });
}

function called(h: Handlers): string[] {
  return Object.entries(h).flatMap(([name, fn]) => (fn.mock.calls.length > 0 ? [name] : []));
}

describe('Enter on a dialog that confirms something dangerous', () => {
  for (const c of cases) {
    it.each(c.buttons)(`${c.name}: Enter on %s`, (which, expected) => {
      const h = fresh();
      render(c.render(h));
      pressEnter(button(which));
      expect(called(h)).toEqual([expected]);
    });
    if (c.enterElsewhere) {
      it(`${c.name}: Enter with no button focused takes the dialog's default`, () => {
        const h = fresh();
        render(c.render(h));
        pressEnter(screen.getByTestId('hostkey-fingerprint'));
        expect(called(h)).toEqual([c.enterElsewhere]);
      });
    }
  }
});
