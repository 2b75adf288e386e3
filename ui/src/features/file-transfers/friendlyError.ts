import { tw } from '../../i18n/twins';
// The short user-facing form of a failure text: known failures get a fixed text, others are
// shortened with paths and addresses masked.

const RULES: Array<[string | RegExp, string]> = [
  ['AdministrativelyProhibited', '服务器禁止 SFTP 访问，请联系管理员检查 SSH 配置'],
  [/administratively\s{0,5}prohibited/i, '服务器禁止 SFTP 访问，请联系管理员检查 SSH 配置'],
  ['CHANNEL_CLOSED', 'SFTP 通道已关闭，请尝试重新连接'],
  [/channel\s{0,5}closed/i, '通道已关闭，请尝试重新连接'],
  [/subsystem.{0,20}request.{0,20}failed/i, '服务器未启用 SFTP 子系统'],
  ['SECURITY_ERROR', '检测到潜在的安全问题，操作已终止'],
  ['No such file or directory', '文件或目录不存在'],
  ['Permission denied', '权限不足，请检查文件权限'],
  ['打开远端文件失败', '远端路径无法写入，请检查目录权限或改用可写目录'],
  ['Connection refused', '连接被拒绝，请检查网络'],
  ['Connection reset', '连接被重置，请重试'],
  [/connection.{0,20}closed/i, '连接已断开，请重新连接'],
  [/timed?\s{0,5}out/i, '操作超时，请检查网络后重试'],
  ['Broken pipe', '连接已断开，请重新连接'],
  ['Disk quota exceeded', '磁盘配额已满'],
  ['No space left on device', '磁盘空间不足'],
  [/tar:.{0,50}error/i, '压缩/解压失败，文件可能损坏'],
  ['zip error', '压缩失败，请检查文件'],
  ['unzip:', '解压失败，文件可能损坏或格式不正确'],
  ['command not found', '远程服务器缺少必要工具'],
  ['SFTP', '文件传输失败，请检查网络连接'],
];

export function toFriendlyError(text: string): string {
  const head = String(text ?? '').slice(0, 1000);
  for (const [rule, result] of RULES) {
    if (typeof rule === 'string' ? head.includes(rule) : rule.test(head)) return tw(result);
  }
  const masked = head
    .replace(/\/\S+/g, tw('[路径]'))
    .replace(/[A-Z]:\\\S+/g, tw('[路径]'))
    .replace(/\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}/g, '[IP]');
  return masked.length > 80 ? `${masked.slice(0, 80)}...` : masked;
}
