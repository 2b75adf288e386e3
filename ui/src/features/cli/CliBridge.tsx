// The bridge's place in the page: mounted once by the shell, it has no view of its own
// except the dialog that asks before a link opens a connection.
import { Link2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { useToast } from '../../components/Toast';
import { invoke, listen } from '../../lib/bridge';
import { warn } from '../../lib/logger';
import { useGlobalStore } from '../../store/GlobalProvider';
import { dispatchWindowEvent, listenWindowEvent } from '../../lib/windowEvents';
import { whenMounted } from '../shell/mountSignal';
import { CliBridgeController } from './bridge';
import type { OpenTarget } from './resolve';
import './texts';

export const CLI_SETTING_EVENT = 'calvex:cli-setting-changed' as const;

interface Question {
  target: OpenTarget;
  url: string;
  answer(yes: boolean): void;
}

export function LinkDialog({ question }: { question: Question }) {
  const { t } = useTranslation();
  const { target } = question;
  const saved = target.savedHost;
  const saveText = !target.save.save
    ? t('cli.link.saveNothing')
    : target.save.updateOnSave
      ? t('cli.link.saveUpdate', { name: target.save.saveAs || `${target.user ? `${target.user}@` : ''}${target.host}` })
      : t('cli.link.saveNew', { name: target.save.saveAs || `${target.user ? `${target.user}@` : ''}${target.host}` });
  const rows: Array<[string, string]> = [
    [t('cli.link.protocol'), target.protocol],
    [t('cli.link.address'), target.host],
    [t('cli.link.port'), String(target.port)],
    [t('cli.link.user'), target.user || t('cli.link.noUser')],
    [t('cli.link.savedHost'), saved ? `${saved.name || saved.ip} (${saved.username ? `${saved.username}@` : ''}${saved.ip}${saved.port ? `:${saved.port}` : ''})` : t('cli.link.noSavedHost')],
    [t('cli.link.save'), saveText],
  ];
  return (
    <Modal title={t('cli.link.title')} onClose={() => question.answer(false)} width={520} testId="cli-link-dialog" layer={20}>
      <p className="modal-text">
        <Link2 size={14} style={{ verticalAlign: 'middle', marginRight: 6 }} />
        {t('cli.link.message')}
      </p>
      <div className="cli-link-url" data-testid="cli-link-url">
        {question.url}
      </div>
      <dl className="cli-link-table">
        {rows.map(([label, value]) => (
          <div key={label} className="cli-link-row">
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <div className="modal-footer">
        <button type="button" className="btn" onClick={() => question.answer(false)} data-testid="cli-link-no">
          {t('cli.link.no')}
        </button>
        <button type="button" className="btn btn-primary" onClick={() => question.answer(true)} data-testid="cli-link-yes">
          {t('cli.link.yes')}
        </button>
      </div>
    </Modal>
  );
}

export function CliBridge() {
  const { hosts } = useGlobalStore();
  const { show } = useToast();
  const hostsRef = useRef(hosts);
  hostsRef.current = hosts;
  const [question, setQuestion] = useState<Question | null>(null);
  const controllerRef = useRef<CliBridgeController | null>(null);

  useEffect(() => {
    const controller = new CliBridgeController({
      invoke: (cmd, args) => invoke(cmd, args),
      listen: (event, handler) => listen(event, (e) => handler(e.payload as never)),
      storeHosts: () => hostsRef.current as unknown as Record<string, unknown>[],
      notify: (text) => show(text, 'error', 5000),
      // The opening screens check the fields they act on (the detail is built from a command line).
      // The terminal workspace loads lazily: a launch's request may be ready before it listens.
      dispatch: (event, detail) => void whenMounted('TERMINAL', () => dispatchWindowEvent(event, detail as never)),
      confirmLink: (target, url) =>
        new Promise<boolean>((resolve) =>
          setQuestion({
            target,
            url,
            answer: (yes) => {
              setQuestion(null);
              resolve(yes);
            },
          }),
        ),
      now: () => Date.now(),
      log: (message, error) => warn(message, error),
    });
    controllerRef.current = controller;
    void controller.start();
    const offSetting = listenWindowEvent(CLI_SETTING_EVENT, (d) => {
      if (typeof d.enabled === 'boolean') void controller.setEnabled(d.enabled);
    });
    return () => {
      offSetting();
      controller.dispose();
      controllerRef.current = null;
    };
  }, [show]);

  useEffect(() => {
    controllerRef.current?.hostsChanged();
  }, [hosts]);

  return question ? <LinkDialog question={question} /> : null;
}
