// Texts of the RDP connect dialog in both interface languages.
import { registerTexts, type TextTable } from '../hostform/registerTexts';

export const RDP_TEXTS: TextTable = {
  'rdp.dialogTitle': ['Connect RDP - {{name}}', '连接 RDP - {{name}}'],
  'rdp.close': ['Close', '关闭'],
  'rdp.checking': ['Checking the RDP client...', '检查RDP客户端...'],
  'rdp.clientReady': ['RDP client ready', 'RDP客户端已就绪'],
  'rdp.clientMissing': ['RDP client not available', 'RDP客户端不可用'],
  'rdp.clientNotFound': ['xfreerdp not found', 'xfreerdp not found'],
  'rdp.checkFailed': ['Failed to detect RDP client', 'Failed to detect RDP client'],
  'rdp.connect': ['Connect RDP', '连接RDP'],
  'rdp.connecting': ['Connecting...', '连接中...'],
  'rdp.address': ['Address:', '地址:'],
  'rdp.username': ['User name:', '用户名:'],
  'rdp.protocol': ['Protocol:', '协议:'],
  'rdp.started': ['RDP connection started', '已启动 RDP 连接'],
  'rdp.failed': ['RDP connection failed', 'RDP 连接失败'],
  'rdp.exportDiagnostics': ['Export Diagnostics', '导出诊断'],
  'rdp.batchNotAvailable': ['RDP client not available', 'RDP client not available'],
  'rdp.batchStarted': ['Connection started', 'Connection started'],
};

registerTexts(RDP_TEXTS);
