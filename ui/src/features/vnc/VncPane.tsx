// The pane of a VNC tab: the viewer on the tab's host, or a note when the tab has no host.
import { useTranslation } from 'react-i18next';
import { debug } from '../../lib/logger';
import type { SessionRecord } from '../terminal/workspace/records';
import { vncInputs } from './vncAttempt';
import { VncViewer } from './VncViewer';
import './texts';

interface Props {
  record: SessionRecord;
  onActivate: () => void;
  onClose: () => void;
}

export function VncPane({ record, onActivate, onClose }: Props) {
  const { t } = useTranslation();
  const inputs = vncInputs(record);
  if (!inputs.vncHost) {
    return (
      <div className="terminal-pane vnc" data-testid="vnc-pane" onMouseDown={onActivate}>
        <div className="vnc-empty">{t('vnc.noHost')}</div>
      </div>
    );
  }
  return (
    <div className="terminal-pane vnc-live" data-testid="vnc-pane" onMouseDown={onActivate}>
      <VncViewer {...inputs} onClose={onClose} onStatus={(status) => debug(`[VncPane] 状态变更: ${status}`, record.id)} />
    </div>
  );
}
