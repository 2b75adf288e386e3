// Native texts the monitor shows (the core's messages are Chinese): in English they are shown
// through their twins, phrase by phrase; what a host printed stays as it came.
import i18n from '../../i18n';
import './texts';

const PHRASES = [
  'monitor.native.stopped',
  'monitor.native.sessionGone',
  'monitor.native.dropbear',
  'monitor.native.failures',
  'monitor.native.scanFailed',
  'monitor.native.cleanFailed',
  'monitor.native.notCompleted',
  'monitor.native.sizeRange',
  'monitor.native.countRange',
  'monitor.native.noPath',
  'monitor.native.relativePath',
  'monitor.native.relativeFile',
  'monitor.native.virtualPath',
  'monitor.native.action',
  'monitor.native.systemFile',
  'monitor.native.nul',
  'monitor.native.timeout',
  'monitor.native.killFailed',
  'monitor.native.systemProcess',
  'monitor.native.running',
  'monitor.native.autoDisabled',
  'monitor.native.noSession',
  'monitor.native.notRunning',
  'monitor.native.execFailed',
];

const SESSION_ID = /SSH 会话不存在或已断开: ([\s\S]*?)（请重新连接）/g;

export function localizeNative(text: string): string {
  if (!i18n.language || i18n.language.startsWith('zh')) return text;
  const zh = i18n.getFixedT('zh-CN');
  let out = text.replace(SESSION_ID, (_all, id: string) => i18n.t('monitor.native.noSessionId', { id }));
  // Longer phrases first, so that one holding another is replaced whole.
  const pairs = PHRASES.map((key) => [zh(key), i18n.t(key)] as const).sort((a, b) => b[0].length - a[0].length);
  for (const [chinese, english] of pairs) if (chinese && out.includes(chinese)) out = out.split(chinese).join(english);
  return out;
}
