// The login dialogs of every SSH session, mounted once for the page: the server-key decision
// (from "ssh-hostkey-verify"), and the password, keyboard-interactive and second-factor
// prompts that terminal panes put to the user (a pane decides which prompt needs a dialog;
// its slot queues the request here, so a dialog shows whichever screen is in front and one
// at a time). The dialogs send the answers themselves.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { emit, invoke, listen } from '../../lib/bridge';
import { dispatchWindowEvent } from '../../lib/windowEvents';
import type { AuthDialogRequest } from '../terminal/pane/authPrompts';
import { registerAuthDialogs } from '../terminal/workspace/context';
import { announceTestHostKeyTrusted, baseSessionId, isTestSessionId, type HostKeyVerify } from './authPrompts';
import { addPrompt, prompts, removePrompt, watchPrompts, type PromptOutcome, type QueuedPrompt } from './dialogQueue';
import { HostKeyDialog } from './HostKeyDialog';
import { KeyboardInteractiveDialog } from './KeyboardInteractiveDialog';
import { MfaDialog } from './MfaDialog';
import { PasswordDialog } from './PasswordDialog';
import './sshauth.css';

/** What a pane renders for its prompt: nothing in place, the request queued for the page. */
export function AuthDialogSlot({ request, done }: { request: AuthDialogRequest; done: (outcome?: PromptOutcome) => void }) {
  const latestDone = useRef(done);
  latestDone.current = done;
  useEffect(() => {
    const entry = addPrompt(request, (outcome) => latestDone.current(outcome));
    return () => removePrompt(entry);
  }, [request]);
  return null;
}

function PromptDialog({ entry }: { entry: QueuedPrompt }) {
  const { request } = entry;
  const finish = (outcome: PromptOutcome = 'answered') => {
    removePrompt(entry);
    entry.done(outcome);
  };
  const answerRound = async (responses: string[]) => {
    await invoke('ssh_keyboard_interactive_response', { id: request.sessionId, responses });
    finish();
  };
  // An empty list abandons the round.
  const abandonRound = () => {
    invoke('ssh_keyboard_interactive_response', { id: request.sessionId, responses: [] }).catch(() => {});
    finish('cancelled');
  };
  switch (request.kind) {
    case 'password':
      return (
        <PasswordDialog
          request={request}
          onSubmit={async (password) => {
            await invoke('ssh_password_response', { id: request.sessionId, password });
            finish();
          }}
          onCancel={() => {
            invoke('ssh_password_response', { id: request.sessionId, password: null }).catch(() => {});
            finish('cancelled');
          }}
          layer={1}
        />
      );
    case 'mfa':
      return <MfaDialog request={request} onSubmit={answerRound} onCancel={abandonRound} layer={1} />;
    default:
      return <KeyboardInteractiveDialog request={request} onSubmit={answerRound} onCancel={abandonRound} layer={1} />;
  }
}

export function SshAuthDialogs() {
  const [hostKeys, setHostKeys] = useState<HostKeyVerify[]>([]);
  const queued = useSyncExternalStore(watchPrompts, prompts);

  useEffect(() => {
    registerAuthDialogs((request, done) => <AuthDialogSlot request={request} done={done} />);
    let gone = false;
    let off: (() => void) | undefined;
    void listen<HostKeyVerify>('ssh-hostkey-verify', ({ payload }) =>
      // A newer request of a session replaces the one it had.
      setHostKeys((list) => [...list.filter((x) => x.session_id !== payload.session_id), payload]),
    ).then((fn) => (gone ? fn() : (off = fn)));
    return () => {
      gone = true;
      off?.();
      registerAuthDialogs(undefined);
    };
  }, []);

  const hostKey = hostKeys[0];
  const prompt = queued[0];
  const doneHostKey = (request: HostKeyVerify) => setHostKeys((list) => list.filter((x) => x !== request));

  return (
    <>
      {prompt && <PromptDialog key={prompt.seq} entry={prompt} />}
      {hostKey && (
        <HostKeyDialog
          key={`${hostKey.session_id}-${hostKey.fingerprint}-${hostKey.status}`}
          request={hostKey}
          onTrust={async () => {
            await invoke('ssh_hostkey_confirm', { sessionId: hostKey.session_id });
            doneHostKey(hostKey);
            // The session connects again, now that its key is trusted; a connection test is run
            // again by the host form that started it.
            if (isTestSessionId(hostKey.session_id)) announceTestHostKeyTrusted(hostKey.session_id);
            else await emit('ssh-reconnect', { session_id: baseSessionId(hostKey.session_id) }).catch(() => {});
          }}
          onReject={() => {
            invoke('ssh_hostkey_reject', { sessionId: hostKey.session_id }).catch(() => {});
            doneHostKey(hostKey);
            // The connection that met the key ends here; its pane says so.
            if (!isTestSessionId(hostKey.session_id)) dispatchWindowEvent('calvex:hostkey-rejected', { sessionId: baseSessionId(hostKey.session_id) });
          }}
          layer={2}
        />
      )}
    </>
  );
}
