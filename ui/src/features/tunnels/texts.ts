// Texts of the tunnel dialog and the touch tunnel screen. Keys that have no Chinese text of
// their own are registered in English only; the Chinese interface shows the text the call
// site gives.
import i18n from 'i18next';
import { registerTexts, type TextTable } from '../hostform/registerTexts';

const h = 'tunnel.help.';
export const TUNNEL_TEXTS: TextTable = {
  'tunnel.title': ['SSH Tunnel Management', 'SSH 隧道管理'],
  'tunnel.actions.refresh': ['Refresh', '刷新'],
  'tunnel.createNew': ['Create Tunnel', '创建隧道'],
  'tunnel.type.local': ['Local Forward (-L)', '本地转发 (-L)'],
  'tunnel.type.remote': ['Remote Forward (-R)', '远程转发 (-R)'],
  'tunnel.type.dynamic': ['Dynamic Proxy (-D)', '动态代理 (-D)'],
  'tunnel.type.http': ['HTTP Proxy', 'HTTP 代理'],
  'tunnel.form.name': ['Name (Optional)', '名称（可选）'],
  'tunnel.form.localHost': ['Local Host', '本地地址'],
  'tunnel.form.localPort': ['Local Port', '本地端口'],
  'tunnel.form.remoteHost': ['Remote Host', '远程地址'],
  'tunnel.form.remotePort': ['Remote Port', '远程端口'],
  'tunnel.typeDesc.local': ['Forward local port to remote host', '将本地端口转发到远程主机'],
  'tunnel.typeDesc.remote': ['Forward remote port to local host', '将远程端口转发到本地主机'],
  'tunnel.typeDesc.dynamic': ['Create a SOCKS5 proxy server', '创建 SOCKS5 代理服务器'],
  'tunnel.typeDesc.http': ['Create an HTTP/HTTPS proxy (usable by system proxy)', '创建 HTTP/HTTPS 代理（系统代理可直接使用）'],
  'tunnel.form.cancel': ['Cancel', '取消'],
  'tunnel.form.creating': ['Creating...', '创建中...'],
  'tunnel.form.create': ['Create Tunnel', '创建隧道'],
  'tunnel.noTunnels': ['No Active Tunnels', '暂无活跃隧道'],
  'tunnel.noTunnelsDesc': ['Click the button above to create a new SSH tunnel', '点击上方按钮创建一个新的 SSH 隧道'],
  'tunnel.saved.title': ['Saved', '已保存'],
  'tunnel.status.starting': ['Starting', '启动中'],
  'tunnel.status.running': ['Running', '运行中'],
  'tunnel.status.stopped': ['Stopped', '已停止'],
  'tunnel.status.error': ['Error', '错误'],
  'tunnel.actions.start': ['Start', '启动'],
  'tunnel.actions.stop': ['Stop', '停止'],
  'tunnel.actions.delete': ['Delete', '删除'],
  'tunnel.saved.autoStartOnTerminalOpen': ['Auto start when opening terminal', '打开终端时自动启动'],
  'tunnel.info.connections': ['Connections', '连接数'],
  'tunnel.info.bytesTotal': ['Total', '总流量'],
  'tunnel.running.title': ['Running (Unsaved)', '运行中（未保存）'],
  'tunnel.errors.invalidPort': ['Port number must be between 1-65535', '端口号必须在 1-65535 之间'],
  'tunnel.errors.portRequired': ['Please fill in the required port information', '请填写必要的端口信息'],
  'tunnel.errors.stopFailed': ['Failed to stop tunnel', '停止隧道失败'],
  'tunnel.exposed.title': ['Reachable from other machines', '其他机器也能连接'],
  'tunnel.exposed.local': [
    'This tunnel will listen on {{address}}, which other machines on the network can reach. SOCKS5 and HTTP proxies have no authentication: anyone who connects uses your SSH session.',
    '此隧道将监听 {{address}}，网络中的其他机器也能连接。SOCKS5 和 HTTP 代理没有认证：任何连上的人都会使用你的 SSH 会话。',
  ],
  'tunnel.exposed.remote': [
    'The SSH server will listen on {{address}}, which other machines on its network may reach, and relay them to this computer.',
    'SSH 服务器将监听 {{address}}，服务器所在网络中的其他机器也可能连接，并被转发到这台电脑。',
  ],
  'tunnel.exposed.confirm': ['Listen anyway', '仍然监听'],
  'tunnel.help.title': ['Help', '使用帮助'],
  [`${h}localTitle`]: ['Local Forward (-L)', '本地转发 (-L)'],
  [`${h}localDesc`]: [
    'Forward local port traffic through SSH tunnel to a target accessible by the remote server. Perfect for accessing internal databases, admin panels, etc.',
    '将本地端口的流量通过 SSH 隧道转发到远程服务器可访问的目标。适合访问远程内网的数据库、管理后台等服务。',
  ],
  [`${h}sshServer`]: ['SSH Server', 'SSH 服务器'],
  [`${h}exampleLocal`]: ['Example: access the remote MySQL', '示例：访问远程 MySQL'],
  [`${h}localExample1`]: ['Set local port to 8080, remote host to localhost, remote port to 3306', '本地端口填 8080，远程主机填 localhost，远程端口填 3306'],
  [`${h}localExample2`]: ['Then connect your client to localhost:8080', '然后用客户端连接 localhost:8080'],
  [`${h}remoteTitle`]: ['Remote Forward (-R)', '远程转发 (-R)'],
  [`${h}remoteDesc`]: [
    'Let the SSH server listen on a port and forward its connections to a service on this computer.',
    '让 SSH 服务器监听一个端口，并把连接转发到这台电脑上的服务。',
  ],
  [`${h}sshTunnel`]: ['SSH Tunnel', 'SSH 隧道'],
  [`${h}exampleRemote`]: ['Example: show your local dev server on the server', '示例：在服务器上访问本地开发服务器'],
  [`${h}remoteExample1`]: [
    'Set local port to 3000 (your dev server), remote host to 127.0.0.1, remote port to 3001',
    '本地端口填 3000（你的开发服务器），远程主机填 127.0.0.1，远程端口填 3001',
  ],
  [`${h}remoteExample2`]: ['On the server, open 127.0.0.1:3001', '在服务器上访问 127.0.0.1:3001'],
  [`${h}dynamicTitle`]: ['Dynamic Proxy (-D)', '动态代理 (-D)'],
  [`${h}dynamicDesc`]: [
    'A local SOCKS5 proxy: every connection goes out from the SSH server to the target it names.',
    '本地 SOCKS5 代理：每个连接都从 SSH 服务器出发，访问它指定的目标。',
  ],
  [`${h}anyTarget`]: ['Any target', '任意目标'],
  [`${h}dynamicUsage`]: ['Usage', '使用方式'],
  [`${h}dynamicExample1`]: ['From a terminal:', '在终端中：'],
  [`${h}browser`]: ['Browser', '浏览器'],
  [`${h}dynamicExample2`]: ['Use extensions like SwitchyOmega to set SOCKS5 proxy to 127.0.0.1:1080', '使用 SwitchyOmega 等扩展设置 SOCKS5 代理为 127.0.0.1:1080'],
  [`${h}httpTitle`]: ['HTTP Proxy', 'HTTP 代理'],
  [`${h}httpDesc`]: [
    "Create a local HTTP/HTTPS proxy (CONNECT supported). Good for system proxy settings or apps that don't support SOCKS5.",
    '在本地创建一个 HTTP/HTTPS 代理（支持 CONNECT），适合直接配置到系统代理或不支持 SOCKS5 的应用。',
  ],
  [`${h}httpUsage`]: ['Usage', '使用方式'],
  [`${h}httpExample1`]: ['From a terminal:', '在终端中：'],
  [`${h}httpExample2`]: [
    'Set system HTTP proxy to 127.0.0.1:7890 (enable HTTPS proxy option if needed)',
    '在系统代理里设置 HTTP 代理为 127.0.0.1:7890（如需 HTTPS 也走代理，启用对应选项）',
  ],
};

// English only: the Chinese interface shows the text given where each is used.
export const TUNNEL_TEXTS_EN: Record<string, string> = {
  'tunnel.errors.startFailed': 'Failed to start tunnel',
  'tunnels.title': 'SSH tunnels',
  'tunnels.loadFailed': 'Failed to load tunnels',
  'tunnels.portRequired': 'Enter a valid port',
  'tunnels.remotePortRequired': 'Enter a valid remote port',
  'tunnels.saved': 'Tunnel saved',
  'tunnels.deleted': 'Tunnel deleted',
  'tunnels.started': 'Tunnel started',
  'tunnels.stopped': 'Tunnel stopped',
  'tunnels.edit': 'Edit tunnel',
  'tunnels.create': 'New tunnel',
  'tunnels.name': 'Name',
  'tunnels.namePlaceholder': 'Optional, e.g. MySQL Tunnel',
  'tunnels.type': 'Type',
  'tunnels.localBind': 'Local bind',
  'tunnels.port': 'Port',
  'tunnels.remoteTarget': 'Remote target',
  'tunnels.autoStart': 'Start automatically on connect',
  'tunnels.empty': 'No tunnel configurations',
  'tunnels.emptyHint': 'Click the add button to create port forwarding',
  'tunnels.stop': 'Stop',
  'tunnels.start': 'Start',
  'tunnels.autoStartLabel': 'Auto start',
};

let registered = false;
export function registerTunnelTexts(): void {
  if (registered) return;
  registered = true;
  registerTexts(TUNNEL_TEXTS);
  type Tree = { [key: string]: string | Tree };
  const tree: Tree = {};
  for (const [key, value] of Object.entries(TUNNEL_TEXTS_EN)) {
    const parts = key.split('.');
    let node = tree;
    for (const part of parts.slice(0, -1)) {
      if (typeof node[part] !== 'object') node[part] = {};
      node = node[part] as Tree;
    }
    node[parts[parts.length - 1]] = value;
  }
  i18n.addResourceBundle('en-US', 'translation', tree, true, false);
}
