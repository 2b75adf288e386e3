// Texts of the VNC screen in both interface languages.
import { registerTexts, type TextTable } from '../hostform/registerTexts';

export const VNC_TEXTS: TextTable = {
  'vnc.noHost': ['VNC host address not configured', 'VNC 主机地址未配置'],
  'vnc.status.connected': ['Connected', '已连接'],
  'vnc.status.connecting': ['Connecting', '连接中'],
  'vnc.status.error': ['Failed', '连接失败'],
  'vnc.status.disconnected': ['Disconnected', '已断开'],
  'vnc.diagnostics': ['Diagnostics', '诊断'],
  'vnc.diagnosticsHint': ['Export diagnostic log', '导出诊断日志'],
  'vnc.fullscreen': ['Full Screen', '全屏'],
  'vnc.exitFullscreen': ['Exit', '退出'],
  'vnc.exitFullscreenHint': ['Exit full screen', '退出全屏'],
  'vnc.reconnect': ['Reconnect', '重连'],
  'vnc.disconnect': ['Disconnect', '断开'],
  'vnc.connectingTo': ['Connecting to {{target}}', '正在连接 {{target}}'],
  'vnc.failedTitle': ['VNC connection failed', 'VNC 连接失败'],
  'vnc.closedTitle': ['VNC connection closed', 'VNC 连接已断开'],
  'vnc.reconnectAgain': ['Reconnect', '重新连接'],
  'vnc.exportDiagnostics': ['Export Diagnostics', '导出诊断'],
  'vnc.closePanel': ['Close panel', '关闭面板'],
  'vnc.error.timeout': [
    'Connection timed out; check the network, the VNC service or the authentication settings',
    '连接超时，请检查网络、VNC 服务或认证配置',
  ],
  'vnc.error.lost': [
    'The connection was lost; export the diagnostic log to find the cause',
    '连接已断开，可导出诊断日志排查原因',
  ],
  'vnc.error.auth': [
    "Authentication failed; check the VNC user name and password and the target host's remote access settings",
    '认证失败，请检查 VNC 用户名、密码以及目标主机远程访问设置',
  ],
  'vnc.error.noPassword': [
    "The target requires a VNC password; set one in the host's settings",
    '目标要求 VNC 密码，请在主机配置中设置密码',
  ],
  'vnc.error.security': ['Authentication failed: {{reason}}', '认证失败：{{reason}}'],
  'vnc.error.unknownReason': ['unknown reason', '未知原因'],
};

registerTexts(VNC_TEXTS);
