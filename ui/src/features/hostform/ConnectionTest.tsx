// The SSH connection test of the host form: the button and result in the footer, and the
// dialog with the core's log of the attempt.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../lib/bridge';
import type { Host, OkLogsResult } from '../../models/records';
import { useFormText } from './formParts';
import { testConnectionArgs, type AuthProfile, type HostDraft } from './model';
import { errorText } from './saveHost';
import { onTestHostKeyTrusted } from '../sshauth/authPrompts';

type TestStatus = 'idle' | 'testing' | 'success' | 'failed';
interface TestState {
  status: TestStatus;
  message: string;
  logs: string[];
}

type Algorithms = Parameters<typeof testConnectionArgs>[3];
const IDLE: TestState = { status: 'idle', message: '', logs: [] };

export interface ConnectionTest {
  state: TestState;
  logsOpen: boolean;
  setLogsOpen(open: boolean): void;
  run(draft: HostDraft, profile: AuthProfile, hosts: Host[], algorithms: Algorithms): Promise<void>;
  reset(): void;
}

/**
 * The form's connection test. While `active` (the form is open), a host key the user trusts
 * from the dialog of this form's test runs the same test again — after the running one has
 * answered, if it still runs. A form that ran no test ignores it.
 */
export function useConnectionTest(active: boolean): ConnectionTest {
  const { k } = useFormText();
  const [state, setState] = useState<TestState>(IDLE);
  const [logsOpen, setLogsOpen] = useState(false);
  const lastRun = useRef<Parameters<ConnectionTest['run']> | null>(null);
  const inFlight = useRef(false);
  const rerunPending = useRef(false);

  const run = async (draft: HostDraft, profile: AuthProfile, hosts: Host[], algorithms: Algorithms) => {
    if (!draft.ip) {
      setState({ status: 'failed', message: k('valid.enterIp'), logs: [] });
      return;
    }
    if (profile === 'PASSWORD_MFA_COMBINED') {
      setState({ status: 'failed', message: k('combinedAuthTestHint'), logs: [] });
      return;
    }
    setState({ status: 'testing', message: k('testing'), logs: ['[start] testing connection ...'] });
    lastRun.current = [draft, profile, hosts, algorithms];
    inFlight.current = true;
    try {
      const result = await invoke<OkLogsResult>('ssh_test_connection', testConnectionArgs(draft, profile, hosts, algorithms));
      setState({ status: result.ok ? 'success' : 'failed', message: k(result.ok ? 'testSuccess' : 'testFailed'), logs: result.logs ?? [] });
    } catch (e) {
      setState((prev) => ({ status: 'failed', message: k('testInvokeFailed'), logs: [...prev.logs, `[error] ${errorText(e)}`] }));
    } finally {
      inFlight.current = false;
    }
    setLogsOpen(true);
    if (rerunPending.current && lastRun.current) {
      rerunPending.current = false;
      void latestRun.current(...lastRun.current);
    }
  };
  const latestRun = useRef(run);
  latestRun.current = run;

  useEffect(() => {
    if (!active) return;
    return onTestHostKeyTrusted(() => {
      if (!lastRun.current) return;
      if (inFlight.current) rerunPending.current = true;
      else void latestRun.current(...lastRun.current);
    });
  }, [active]);

  const reset = () => {
    setState(IDLE);
    lastRun.current = null;
    rerunPending.current = false;
  };
  return { state, logsOpen, setLogsOpen, run, reset };
}

export function ConnectionTestControls({ test, onRun }: { test: ConnectionTest; onRun(): void }) {
  const { k } = useFormText();
  return (
    <>
      <button type="button" disabled={test.state.status === 'testing'} onClick={onRun}>
        {k('test')}
      </button>
      {test.state.status !== 'idle' ? (
        <>
          <span className={`hf-test hf-test-${test.state.status}`} data-testid="host-test-status">
            {test.state.message}
          </span>
          <button type="button" onClick={() => test.setLogsOpen(true)}>
            {k('viewLogs')}
          </button>
        </>
      ) : null}
    </>
  );
}

export function ConnectionTestLogs({ test }: { test: ConnectionTest }) {
  const { k } = useFormText();
  if (!test.logsOpen) return null;
  const close = () => test.setLogsOpen(false);
  return (
    <div className="hf-overlay hf-overlay-top" role="presentation" onClick={close}>
      <div className="hf-dialog hf-logs" role="dialog" aria-label={k('logs.title')} onClick={(e) => e.stopPropagation()}>
        <header className="hf-head">
          <h2>{k('logs.title')}</h2>
          <button type="button" className="hf-close" aria-label={k('cancel')} onClick={close}>
            ×
          </button>
        </header>
        {test.state.logs.length === 0 ? <p className="hf-muted">{k('logs.empty')}</p> : <pre>{test.state.logs.join('\n')}</pre>}
      </div>
    </div>
  );
}
