// The login dialogs of every SSH session, mounted once for the page: the server-key decision,
// the password or passphrase prompt, and keyboard-interactive rounds (plain, combined mode,
// or a second factor). Prompts the saved password of a shown session can answer are answered
// at once. A session that becomes ready, or fails, takes its open prompts with it.
import { useCallback, useEffect, useState } from 'react';
import { emit, invoke, listen } from '../../lib/bridge';
import {
  baseSessionId,
  decideKeyboardInteractive,
  isTestSessionId,
  savedPasswordAnswers,
  type HostKeyVerify,
  type KeyboardInteractiveDecision,
  type KeyboardInteractiveRequest,
  type PasswordRequired,
} from './authPrompts';
import { HostKeyDialog } from './HostKeyDialog';
import { KeyboardInteractiveDialog } from './KeyboardInteractiveDialog';
import { MfaDialog } from './MfaDialog';
import { PasswordDialog } from './PasswordDialog';
import { authContextFor } from './sessionContexts';
import './sshauth.css';

interface Round {
  seq: number;
  request: KeyboardInteractiveRequest;
  decision: Exclude<KeyboardInteractiveDecision, { kind: 'answer' }>;
  storedPassword: string | null;
}

interface ProgressPayload {
  id: string;
  step: string;
}

// Each prompt shown is a fresh dialog, also when it replaces an older one of its session.
let nextSeq = 1;

/** A newer prompt of a session replaces the one it had. */
function upsert<T extends { session_id: string }>(list: T[], item: T, id = (x: T) => x.session_id): T[] {
  return [...list.filter((x) => id(x) !== id(item)), item];
}

export function SshAuthDialogs() {
  const [hostKeys, setHostKeys] = useState<HostKeyVerify[]>([]);
  const [passwords, setPasswords] = useState<Array<PasswordRequired & { seq: number }>>([]);
  const [rounds, setRounds] = useState<Round[]>([]);

  const dropSession = useCallback((id: string) => {
    const base = baseSessionId(id);
    const other = (x: { session_id: string }) => baseSessionId(x.session_id) !== base;
    setPasswords((l) => l.filter(other));
    setRounds((l) => l.filter((r) => other(r.request)));
  }, []);

  useEffect(() => {
    let gone = false;
    const offs: Array<() => void> = [];
    const on = <T,>(event: string, handler: (payload: T) => void) => {
      void listen<T>(event, ({ payload }) => handler(payload)).then((off) => (gone ? off() : offs.push(off)));
    };

    on<HostKeyVerify>('ssh-hostkey-verify', (request) => setHostKeys((l) => upsert(l, request)));

    on<PasswordRequired>('ssh-password-required', (request) => {
      const saved = savedPasswordAnswers(request, authContextFor(request.session_id));
      const show = () => setPasswords((l) => upsert(l, { ...request, seq: nextSeq++ }));
      if (saved === null) show();
      else invoke('ssh_password_response', { id: request.session_id, password: saved }).catch(show);
    });

    on<KeyboardInteractiveRequest>('ssh-keyboard-interactive', (request) => {
      const context = authContextFor(request.session_id);
      const storedPassword = context?.password ? context.password : null;
      const decision = decideKeyboardInteractive(request, context);
      const show = (d: Round['decision']) =>
        setRounds((l) => [
          ...l.filter((r) => r.request.session_id !== request.session_id),
          { seq: nextSeq++, request, decision: d, storedPassword },
        ]);
      if (decision.kind === 'answer') {
        invoke('ssh_keyboard_interactive_response', { id: request.session_id, responses: decision.responses }).catch(() =>
          show({ kind: 'dialog' }),
        );
      } else {
        show(decision);
      }
    });

    on<ProgressPayload>('ssh-progress', (p) => {
      if (p.step === 'ready') dropSession(p.id);
    });
    on<{ id: string }>('ssh-error', (p) => dropSession(p.id));

    return () => {
      gone = true;
      offs.forEach((off) => off());
    };
  }, [dropSession]);

  const hostKey = hostKeys[0];
  const password = passwords[0];
  const round = rounds[0];
  const doneHostKey = (request: HostKeyVerify) => setHostKeys((l) => l.filter((x) => x !== request));
  const donePassword = (request: PasswordRequired) => setPasswords((l) => l.filter((x) => x !== request));
  const doneRound = (r: Round) => setRounds((l) => l.filter((x) => x !== r));

  const answerRound = (r: Round) => async (responses: string[]) => {
    await invoke('ssh_keyboard_interactive_response', { id: r.request.session_id, responses });
    doneRound(r);
  };
  const abandonRound = (r: Round) => () => {
    invoke('ssh_keyboard_interactive_response', { id: r.request.session_id, responses: [] }).catch(() => {});
    doneRound(r);
  };

  return (
    <>
      {round &&
        (round.decision.kind === 'mfa' ? (
          <MfaDialog
            key={`mfa-${round.seq}`}
            request={round.request}
            mfaType={round.decision.mfaType}
            passwordSlot={round.decision.passwordSlot}
            storedPassword={round.storedPassword}
            onSubmit={answerRound(round)}
            onCancel={abandonRound(round)}
            layer={1}
          />
        ) : (
          <KeyboardInteractiveDialog
            key={`ki-${round.seq}`}
            request={round.request}
            combined={round.decision.kind === 'combined'}
            storedPassword={round.decision.kind === 'combined' ? null : round.storedPassword}
            onSubmit={answerRound(round)}
            onCancel={abandonRound(round)}
            layer={1}
          />
        ))}
      {password && (
        <PasswordDialog
          key={`pw-${password.seq}`}
          request={password}
          onSubmit={async (value) => {
            await invoke('ssh_password_response', { id: password.session_id, password: value });
            donePassword(password);
          }}
          onCancel={() => {
            invoke('ssh_password_response', { id: password.session_id, password: null }).catch(() => {});
            donePassword(password);
          }}
          layer={2}
        />
      )}
      {hostKey && (
        <HostKeyDialog
          key={`hk-${hostKey.session_id}-${hostKey.fingerprint}`}
          request={hostKey}
          onTrust={async () => {
            await invoke('ssh_hostkey_confirm', { sessionId: hostKey.session_id });
            doneHostKey(hostKey);
            // The session connects again, now that its key is trusted; a connection test does not.
            if (!isTestSessionId(hostKey.session_id)) {
              await emit('ssh-reconnect', { session_id: baseSessionId(hostKey.session_id) }).catch(() => {});
            }
          }}
          onReject={() => {
            invoke('ssh_hostkey_reject', { sessionId: hostKey.session_id }).catch(() => {});
            doneHostKey(hostKey);
          }}
          layer={3}
        />
      )}
    </>
  );
}
