// A tab's pane tree on screen: splits with draggable dividers, leaves with their panes.
import { useRef } from 'react';
import { VncPane } from '../../vnc/VncPane';
import { TerminalPane } from '../pane/TerminalPane';
import { usePaneServices } from './context';
import type { PaneNode } from './paneTree';

interface Props {
  node: PaneNode;
  tabId: string;
  tabActive: boolean;
  activeSessionId: string | null;
  inSplit: boolean;
}

export function PaneTreeView({ node, tabId, tabActive, activeSessionId, inSplit }: Props) {
  const services = usePaneServices();
  const ref = useRef<HTMLDivElement>(null);
  if (node.type === 'leaf') {
    const record = services.sessions[node.sessionId];
    if (!record) return null;
    if (record.kind === 'Vnc') {
      return (
        <VncPane
          key={record.id}
          record={record}
          onActivate={() => services.focusPane(tabId, record.id)}
          onClose={() => services.closePane(tabId, record.id, false)}
        />
      );
    }
    return (
      <TerminalPane
        key={record.id}
        record={record}
        tabId={tabId}
        active={activeSessionId === record.id}
        tabActive={tabActive}
        inSplit={inSplit}
        onClose={() => services.closePane(tabId, record.id, false)}
      />
    );
  }
  const horizontal = node.direction === 'horizontal';
  const startDrag = (event: React.PointerEvent<HTMLDivElement>) => {
    const parent = ref.current;
    if (!parent) return;
    event.preventDefault();
    const target = event.currentTarget;
    target.setPointerCapture(event.pointerId);
    const move = (e: PointerEvent) => {
      const rect = parent.getBoundingClientRect();
      const share = horizontal ? ((e.clientX - rect.left) / rect.width) * 100 : ((e.clientY - rect.top) / rect.height) * 100;
      services.resizeSplit(tabId, node.id, share);
    };
    const up = () => {
      target.removeEventListener('pointermove', move);
      target.removeEventListener('pointerup', up);
      services.splitDone(tabId);
    };
    target.addEventListener('pointermove', move);
    target.addEventListener('pointerup', up);
  };
  return (
    <div ref={ref} className={`pane-split ${horizontal ? 'row' : 'column'}`}>
      <div className="pane-split-part" style={{ flexBasis: `${node.splitPercentage}%` }}>
        <PaneTreeView node={node.first} tabId={tabId} tabActive={tabActive} activeSessionId={activeSessionId} inSplit />
      </div>
      <div className={`pane-divider ${horizontal ? 'vertical-line' : 'horizontal-line'}`} onPointerDown={startDrag} role="separator" />
      <div className="pane-split-part" style={{ flexBasis: `${100 - node.splitPercentage}%` }}>
        <PaneTreeView node={node.second} tabId={tabId} tabActive={tabActive} activeSessionId={activeSessionId} inSplit />
      </div>
    </div>
  );
}
