// The core speaks Chinese in its progress, error and status texts (other programs, logs and
// tests read those texts as they are). The English interface shows the English twin of each
// text it knows; the original stays beside it (data-original), in the log and in the exported
// diagnostics.
// A text is matched as a whole against the templates below; a "{}" of a template is any text,
// which is itself looked up again (a connect error inside "[连接失败] … | 错误: …").

import i18next from 'i18next';

/** [the core's text with {} for each value, the English twin with {0}, {1}, … for the values] */
type Twin = readonly [string, string];

const CONNECTION: Twin[] = [
  ['[连接] 直连模式，目标: {}', '[Connect] Direct connection to {0}'],
  ['[连接] 通过 {} 代理 {} 连接目标 {}', '[Connect] Through the {0} proxy {1} to {2}'],
  ['[连接] 通过跳板机 [{}] 连接目标 {}', '[Connect] Through the jump hosts [{0}] to {1}'],
  ['[TCP] 正在建立 Socket 连接: {} (尝试 {}/{}, 超时: {}s)', '[TCP] Opening a socket to {0} (attempt {1}/{2}, timeout {3} s)'],
  ['[TCP] Socket 连接成功: {}', '[TCP] Socket connected: {0}'],
  ['[SSH] 正在交换协议版本并协商加密算法...', '[SSH] Exchanging versions and negotiating algorithms...'],
  ['[SSH] 正在建立 SSH 加密通道...', '[SSH] Setting up the encrypted channel...'],
  ['[SSH] 握手完成', '[SSH] Handshake complete'],
  ['[SSH] 已成功连接到 {}', '[SSH] Connected to {0}'],
  ['[SSH] 通过跳板机隧道连接目标 {}...', '[SSH] Connecting to {0} through the jump-host tunnel...'],
  ['[SSH] ✓ 通过跳板机连接成功: {}', '[SSH] ✓ Connected through the jump hosts: {0}'],
  ['[SSH] ✓ 通过 {} 代理连接成功: {}', '[SSH] ✓ Connected through the {0} proxy: {1}'],
  ['[代理] 正在通过 {} 代理 ({}) 建立隧道...', '[Proxy] Opening a tunnel through the {0} proxy ({1})...'],
  ['[{}] 正在连接代理服务器 {}...', '[{0}] Connecting to the proxy server {1}...'],
  ['[{}] 代理握手成功，目标: {}', '[{0}] Proxy handshake done, target: {1}'],
  ['[SOCKS5] 正在连接代理服务器 {}...', '[SOCKS5] Connecting to the proxy server {0}...'],
  ['[SOCKS5] 使用用户名/密码认证', '[SOCKS5] Signing in with user name and password'],
  ['[SOCKS5] 代理认证成功，目标: {}', '[SOCKS5] Proxy sign-in accepted, target: {0}'],
  ['[SOCKS5] 代理连接成功，目标: {}', '[SOCKS5] Proxy connected, target: {0}'],
  ['[SOCKS5] 代理通道已建立', '[SOCKS5] Proxy channel open'],
  ['[重试] {}，等待 {}ms 后重试 ({}/{})...', '[Retry] {0}, trying again in {1} ms ({2}/{3})...'],
  ['瞬态错误', 'Transient error'],
  ['连接超时', 'Connection timed out'],
  ['[警告] 无法设置 TCP keep-alive', '[Warning] TCP keep-alive could not be set'],
  ['[错误] {}', '[Error] {0}'],
  ['[连接失败] 目标: {} | 错误: {}', '[Connection failed] Target: {0} | Error: {1}'],
  ['[连接超时] {}', '[Connection timed out] {0}'],
  ['[SOCKS5错误] 代理: {} | 目标: {} | 错误: 连接超时({}s)', '[SOCKS5 error] Proxy: {0} | Target: {1} | Error: timed out ({2} s)'],
  ['[SOCKS5错误] 代理: {} | 目标: {} | 错误: {}', '[SOCKS5 error] Proxy: {0} | Target: {1} | Error: {2}'],
  ['[{}代理错误] 代理: {} | 目标: {} | 错误: {}', '[{0} proxy error] Proxy: {1} | Target: {2} | Error: {3}'],
  ['[SSH握手错误] 代理: {} | 目标: {} | 错误: {}', '[SSH handshake error] Proxy: {0} | Target: {1} | Error: {2}'],
  ['[SSH握手错误] 通过跳板机连接 {} 失败: {}', '[SSH handshake error] Connecting to {0} through the jump hosts failed: {1}'],
  // What a failed connect says, by its cause.
  ['Socket 连接被拒绝 ({}) - 端口 {} 未开放或服务未运行 [{}]', 'Connection refused ({0}) - port {1} is closed or no service listens on it [{2}]'],
  ['Socket 连接超时 ({}) - 网络不可达或防火墙阻止 [{}]', 'Connection timed out ({0}) - network unreachable or blocked by a firewall [{1}]'],
  ['连接被远程主机重置 ({}) - 服务器主动断开 [{}]', 'Connection reset by the remote host ({0}) - the server closed it [{1}]'],
  ['连接被本地软件中止 ({}) - 可能是防火墙或网络问题 [{}]', 'Connection aborted locally ({0}) - possibly a firewall or network problem [{1}]'],
  ['网络不可达 ({}) - 检查网络连接和路由 [{}]', 'Network unreachable ({0}) - check the network connection and routes [{1}]'],
  ['无法到达主机 ({}) - 主机不存在或路由问题 [{}]', 'Host unreachable ({0}) - the host does not exist or has no route [{1}]'],
  ['无法到达主机 ({}) - 请检查主机地址和路由 [{}]', 'Host unreachable ({0}) - check the host address and routes [{1}]'],
  ['DNS 解析失败 ({}) - 无法解析主机名 [{}]', 'DNS lookup failed ({0}) - the host name cannot be resolved [{1}]'],
  ['地址已被使用 ({}) - 本地端口冲突 [{}]', 'Address already in use ({0}) - a local port conflict [{1}]'],
  ['主机密钥验证中 ({}) - 等待用户确认', 'Verifying the server key ({0}) - waiting for your decision'],
  ['SSH 认证失败 ({}) - 用户名或密码/密钥错误', 'SSH authentication failed ({0}) - wrong user name, password or key'],
  ['SSH 算法协商失败 ({}) - {}', 'SSH algorithm negotiation failed ({0}) - the device may support only very old algorithms'],
  ['SSH 密钥交换失败 ({}) - 算法不兼容或网络中断', 'SSH key exchange failed ({0}) - incompatible algorithms or a broken network'],
  ['SSH 协议错误 ({}) - 服务器可能不是 SSH 服务', 'SSH protocol error ({0}) - the server may not be an SSH service'],
  ['SSH 协议版本不匹配 ({}) - 服务器 Banner 解析失败', 'SSH version mismatch ({0}) - the server banner could not be read'],
  ['TLS 证书错误 ({}) - 证书验证失败', 'TLS certificate error ({0}) - the certificate was not accepted'],
  ['代理服务器错误 ({}) - 代理连接失败', 'Proxy server error ({0}) - the proxy connection failed'],
  ['连接意外关闭 ({}) - 服务器关闭了连接', 'Connection closed unexpectedly ({0}) - the server closed it'],
  ['连接已断开 ({}) - 会话被终止', 'Disconnected ({0}) - the session was ended'],
  ['连接错误 ({}) - {}', 'Connection error ({0}) - {1}'],
];

const JUMP_HOSTS: Twin[] = [
  ['[跳板机] 开始建立跳板机连接链...', '[Jump host] Building the jump-host chain...'],
  ['[跳板机] 正在连接: {} ({})', '[Jump host] Connecting: {0} ({1})'],
  ['[跳板机] TCP 连接成功: {}', '[Jump host] TCP connected: {0}'],
  ['[跳板机] 正在认证: {} (方式: {})', '[Jump host] Signing in: {0} (method: {1})'],
  ['[跳板机] ✓ 连接成功: {}', '[Jump host] ✓ Connected: {0}'],
  ['[跳板机链] 开始连接 {} 个跳板机', '[Jump chain] Connecting {0} jump hosts'],
  ['[跳板机链] 通过 {} 连接到 {} ({}/{})', '[Jump chain] Through {0} to {1} ({2}/{3})'],
  ['[跳板机链] ✓ 已连接: {} ({}/{})', '[Jump chain] ✓ Connected: {0} ({1}/{2})'],
  ['[跳板机链] ✓ 所有跳板机已连接，正在建立到目标 {} 的隧道', '[Jump chain] ✓ All jump hosts connected; opening the tunnel to {0}'],
  ['[跳板机隧道] 通过 {} 连接到 {}', '[Jump tunnel] Through {0} to {1}'],
  ['[跳板机隧道] ✓ 隧道已建立: {} → {}', '[Jump tunnel] ✓ Tunnel open: {0} → {1}'],
  ['[跳板机连接失败] {} ({}) | 错误: {}', '[Jump host failed] {0} ({1}) | Error: {2}'],
  ['[跳板机连接失败] {}', '[Jump host failed] {0}'],
  ['[跳板机连接超时] {} ({}) | 超时: {}s', '[Jump host timed out] {0} ({1}) | timeout {2} s'],
  ['[跳板机认证失败] {} ({})', '[Jump host sign-in failed] {0} ({1})'],
  ['[跳板机链认证失败] {} ({})', '[Jump chain sign-in failed] {0} ({1})'],
  ['[跳板机链失败] 无法在隧道上连接到 {} | 错误: {}', '[Jump chain failed] Cannot reach {0} through the tunnel | Error: {1}'],
  ['[跳板机隧道失败] 无法通过 {} 连接到 {} | 错误: {}', '[Jump tunnel failed] Cannot reach {1} through {0} | Error: {2}'],
];

const LOGIN: Twin[] = [
  ['[认证] 开始用户认证（超时: {}s）', '[Auth] Signing in (timeout {0} s)'],
  ['[认证] 服务器支持的认证方式: {}', '[Auth] The server accepts: {0}'],
  ['[认证] 服务器无需认证，已登录', '[Auth] The server needs no sign-in: logged in'],
  ['[认证] 尝试键盘交互认证', '[Auth] Trying keyboard-interactive'],
  ['[认证] 检测到密码提示，自动使用已保存密码应答', '[Auth] Answered the password question with the saved password'],
  ['[认证] 服务器要求输入 {} 项验证信息，等待用户输入', '[Auth] The server asks {0} question(s); waiting for your answer'],
  ['[认证] 键盘交互认证成功', '[Auth] Keyboard-interactive accepted'],
  ['[认证] 键盘交互认证被服务器拒绝', '[Auth] Keyboard-interactive refused by the server'],
  ['[认证] 键盘交互认证失败: {}', '[Auth] Keyboard-interactive failed: {0}'],
  ['[认证] 用户已取消键盘交互认证', '[Auth] You cancelled the keyboard-interactive sign-in'],
  ['[认证] 尝试密码认证', '[Auth] Trying the password'],
  ['[认证] 尝试密码认证（用户输入）', '[Auth] Trying the password you typed'],
  ['[认证] 密码认证成功', '[Auth] Password accepted'],
  ['[认证] 密码认证被服务器拒绝', '[Auth] Password refused by the server'],
  ['[认证] 等待用户输入密码', '[Auth] Waiting for your password'],
  ['[认证] 请重新输入密码 ({}/{})', '[Auth] Enter the password again ({0}/{1})'],
  ['[认证] 用户已取消密码输入，认证终止', '[Auth] You cancelled the password: sign-in ended'],
  ['[认证] 尝试密钥认证 ({})', '[Auth] Trying the key ({0})'],
  ['[认证] 密钥认证成功', '[Auth] Key accepted'],
  ['[认证] 密钥认证成功（ssh-rsa 兼容模式）', '[Auth] Key accepted (ssh-rsa compatibility)'],
  ['[认证] 密钥认证被服务器拒绝', '[Auth] Key refused by the server'],
  ['[认证] 密钥认证被服务器拒绝（ssh-rsa 兼容模式）', '[Auth] Key refused by the server (ssh-rsa compatibility)'],
  ['[认证] 尝试 RSA 兼容模式：ssh-rsa (SHA1)', '[Auth] Trying RSA compatibility: ssh-rsa (SHA1)'],
  ['[认证] 服务器拒绝了公钥', '[Auth] The server refused the public key'],
  ['[认证] 尝试证书认证 ({})', '[Auth] Trying the certificate ({0})'],
  ['[认证] 证书认证成功', '[Auth] Certificate accepted'],
  ['[认证] 证书认证被服务器拒绝', '[Auth] Certificate refused by the server'],
  ['[认证] 证书解析失败: {}', '[Auth] The certificate could not be read: {0}'],
  ['[认证] 私钥解析失败: {}', '[Auth] The private key could not be read: {0}'],
  ['[认证] 私钥已加密，请输入私钥口令', '[Auth] The private key is encrypted: enter its passphrase'],
  ['[认证] 私钥口令不正确，请输入私钥口令', '[Auth] Wrong passphrase for the private key: enter it again'],
  ['[认证] 私钥无需口令，忽略已保存的口令', '[Auth] The private key has no passphrase: the saved one is ignored'],
  ['[认证] {} 已通过，服务器还要求: {}', '[Auth] {0} accepted; the server also asks for: {1}'],
  ['[认证失败] 所有认证方式均失败（服务器支持: {}）', '[Auth failed] Every sign-in method failed (the server accepts: {0})'],
  ['[认证失败] 没有可用的认证方式（认证方式: {}，服务器支持: {}）', '[Auth failed] No usable sign-in method (method: {0}, the server accepts: {1})'],
  ['[认证失败] 服务器拒绝了输入的验证信息', '[Auth failed] The server refused the answers given'],
  ['[认证失败] 等待密码输入超时（{}s）', '[Auth failed] No password was given within {0} s'],
  ['[认证失败] 密码输入请求已失效', '[Auth failed] The password request is no longer valid'],
  ['[认证失败] 认证过程中连接中断: {}', '[Auth failed] The connection broke during sign-in: {0}'],
  ['[认证超时] {}s 内未完成认证', '[Auth timed out] Sign-in did not finish within {0} s'],
];

const SESSION: Twin[] = [
  ['[通道] 正在打开 SSH 会话通道...', '[Channel] Opening the session channel...'],
  ['[通道] SSH 会话通道已打开', '[Channel] Session channel open'],
  ['[通道错误] 目标: {} | 类型: 会话通道 | 错误: {}', '[Channel error] Target: {0} | Type: session channel | Error: {1}'],
  ['[PTY] 请求终端 ({}x{}, xterm-256color)...', '[PTY] Requesting a terminal ({0}x{1}, xterm-256color)...'],
  ['[PTY] 终端请求已发送，等待服务器确认', '[PTY] Terminal requested, waiting for the server'],
  ['[PTY警告] PTY 请求失败: {} (将尝试继续)', '[PTY warning] The terminal request failed: {0} (going on)'],
  ['[X11] 正在请求 X11 转发...', '[X11] Requesting X11 forwarding...'],
  ['[X11] X11 转发已启用 (模式: {})', '[X11] X11 forwarding on (mode: {0})'],
  ['[X11] 检测到本地 X Server: {} ({})', '[X11] Local X server found: {0} ({1})'],
  ['[X11] 本地转发目标: {}', '[X11] Local forwarding target: {0}'],
  ['[X11警告] X11 转发请求失败: {} (将继续)', '[X11 warning] X11 forwarding request failed: {0} (going on)'],
  ['[X11警告] 未检测到本地 X Server，远程图形界面可能无法打开。\n{}', '[X11 warning] No local X server found; remote graphical programs may not open.\n{0}'],
  ['受信任', 'trusted'],
  ['不受信任', 'untrusted'],
  ['[Shell] 请求交互式 Shell...', '[Shell] Requesting an interactive shell...'],
  ['[Shell] Shell 请求已发送，等待服务器确认', '[Shell] Shell requested, waiting for the server'],
  ['[Shell错误] 目标: {} | 错误: {}', '[Shell error] Target: {0} | Error: {1}'],
  ['[执行] 运行命令: {}', '[Exec] Running: {0}'],
  ['[执行] 命令已启动', '[Exec] Command started'],
  ['[执行错误] 命令: {} | 错误: {}', '[Exec error] Command: {0} | Error: {1}'],
  ['[就绪] SSH 会话已建立 ({})', '[Ready] SSH session established ({0})'],
  ['[日志] 会话日志: {}', '[Log] Session log: {0}'],
];

const X_SERVER: Twin[] = [
  [
    '启动步骤：\n1. 在图形桌面（X11，或带 Xwayland 的 Wayland 会话）中运行本程序\n2. 确认环境变量 DISPLAY 已设置（例如 :0）\n3. 没有桌面时，可安装并启动一个嵌套 X Server，例如：Xephyr :1 -screen 1280x800\n4. 点击“重新检测”',
    'To start one:\n1. Run this program on a graphical desktop (X11, or a Wayland session with Xwayland)\n2. Make sure the DISPLAY variable is set (for example :0)\n3. Without a desktop, install and start a nested X server, for example: Xephyr :1 -screen 1280x800\n4. Click "Check Again"',
  ],
];

const ERRORS: Twin[] = [
  ['会话不存在', 'No such session'],
  ['发送失败: {}', 'Sending failed: {0}'],
  ['SSH 会话不存在或已断开: {}（请重新连接）', 'The SSH session does not exist or was disconnected: {0} (connect again)'],
  ['未连接 SSH 会话', 'No SSH session connected'],
  ['文件不完整: 收到 {} 字节, 应为 {} 字节', 'Incomplete file: received {0} bytes of {1}'],
  ['创建文件失败: {}', 'Could not create the file: {0}'],
  ['写入文件失败: {}', 'Could not write the file: {0}'],
];

// The SQL client's own texts (a database's, a client library's and SQLite's messages follow
// some of them unchanged).
const SQL: Twin[] = [
  ['不支持的数据库类型', 'Unsupported database kind'],
  ['请输入 SQL', 'Please enter SQL'],
  ['请填写 MySQL 主机', 'Please enter the MySQL host'],
  ['请填写 PostgreSQL 主机', 'Please enter the PostgreSQL host'],
  ['请填写 用户名', 'Please enter the user name'],
  ['请填写 SQLite 数据库文件', 'Please enter the SQLite database file'],
  ['请先选择 MySQL 数据库', 'Please choose a MySQL database first'],
  ['连接 MySQL 超时（8 秒）', 'Connecting to MySQL timed out (8 s)'],
  ['连接 PostgreSQL 超时（8 秒）', 'Connecting to PostgreSQL timed out (8 s)'],
  ['连接 MySQL 失败: {}', 'Connecting to MySQL failed: {0}'],
  ['连接 PostgreSQL 失败: {}', 'Connecting to PostgreSQL failed: {0}'],
  ['打开 SQLite 数据库失败: {}', 'Opening the SQLite database failed: {0}'],
  ['测试连接失败: {}', 'Connection test failed: {0}'],
  ['MySQL 查询超时（30 秒）', 'The MySQL query timed out (30 s)'],
  ['MySQL 执行超时（30 秒）', 'The MySQL statement timed out (30 s)'],
  ['PostgreSQL 查询超时（30 秒）', 'The PostgreSQL query timed out (30 s)'],
  ['PostgreSQL 执行超时（30 秒）', 'The PostgreSQL statement timed out (30 s)'],
  ['SQLite 查询超时（30 秒）', 'The SQLite statement timed out (30 s)'],
  ['SQLite 查询线程异常: {}', 'The SQLite worker failed: {0}'],
  ['没有可提交的字段', 'No fields to submit'],
  ['缺少 rowid，无法更新 SQLite 行', 'No rowid: the SQLite row cannot be updated'],
  ['缺少 rowid，无法删除 SQLite 行', 'No rowid: the SQLite row cannot be deleted'],
  ['结果超过 16 MiB', 'The result is larger than 16 MiB'],
];

const MONITOR: Twin[] = [
  ['监控已启动', 'Monitoring started'],
  ['监控已停止', 'Monitoring stopped'],
  ['SSH 会话已断开', 'SSH session disconnected'],
  ['监控已自动关闭：Dropbear 会话使用交互终端兼容模式', 'Monitoring turned off: Dropbear sessions run in interactive-terminal compatibility mode'],
  ['监控已自动关闭：该主机疑似堡垒机或不支持监控命令', 'Monitoring turned off: the host looks like a bastion host or does not support the monitor commands'],
  ['该会话已在监控中', 'This session is already monitored'],
  ['该会话监控已自动关闭（疑似堡垒机或不支持监控命令）', 'Monitoring of this session was turned off (a bastion host, or the monitor commands are not supported)'],
  ['SSH 会话不存在或已断开（请重新连接）', 'The SSH session does not exist or was disconnected (connect again)'],
  ['监控未运行', 'Monitoring is not running'],
  ['命令执行超时', 'The command timed out'],
  ['执行命令失败: {}', 'Command failed: {0}'],
  ['打开 exec 通道失败: {}', 'Could not open an exec channel: {0}'],
  ['发送 exec 命令失败: {}', 'Could not send the command: {0}'],
  ['接收 exec 响应失败: {}', 'No answer to the command: {0}'],
  ['终止进程失败: {}', 'Could not end the process: {0}'],
  ['不能终止系统关键进程 (PID <= 2)', 'System processes cannot be ended (PID <= 2)'],
  ['获取监听端口失败: {}', 'Could not list the listening ports: {0}'],
  ['获取网络统计失败: {}', 'Could not count the connections: {0}'],
  ['获取文件句柄限制失败: {}', 'Could not read the open-file limits: {0}'],
  ['扫描文件失败: {}', 'Scan failed: {0}'],
  ['清理文件失败: {}', 'Clean-up failed: {0}'],
  ['操作未成功完成: {}', 'The operation did not complete: {0}'],
  ['文件大小范围必须在 1MB - 10GB 之间', 'The minimum size must be between 1 MB and 10 GB'],
  ['返回数量必须在 1 - 1000 之间', 'The count must be between 1 and 1000'],
  ['搜索路径不能为空', 'Enter a search path'],
  ['必须使用绝对路径: {}', 'Use absolute paths: {0}'],
  ['必须使用绝对路径', 'Use an absolute path'],
  ['不允许扫描虚拟文件系统路径: {}', 'Virtual file systems cannot be scanned: {0}'],
  ['操作类型必须是 truncate 或 delete', 'The action must be truncate or delete'],
  ['不允许操作系统关键文件: {}', 'System files cannot be cleaned: {0}'],
  ['命令参数包含 NUL 字符', 'The text holds a NUL character'],
];

interface Compiled {
  pattern: RegExp;
  english: string;
}

function compile(twins: Twin[]): Compiled[] {
  return twins.map(([zh, english]) => {
    const parts = zh.split('{}').map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
    return { pattern: new RegExp(`^${parts.join('([\\s\\S]*?)')}$`), english };
  });
}

const RULES = compile([...CONNECTION, ...JUMP_HOSTS, ...LOGIN, ...SESSION, ...X_SERVER, ...ERRORS, ...MONITOR, ...SQL]);
const HAN = /[\u4e00-\u9fff]/;

/** The English twin of a text of the core, or null when the text is not one it knows. */
export function englishTwin(text: string, depth = 0): string | null {
  if (!HAN.test(text) || depth > 3) return null;
  for (const { pattern, english } of RULES) {
    const match = pattern.exec(text);
    if (!match) continue;
    const values = match.slice(1).map((v) => englishTwin(v, depth + 1) ?? v);
    return english.replace(/\{(\d+)\}/g, (_all, i: string) => values[Number(i)] ?? '');
  }
  return null;
}

/** A core text as the interface shows it: its English twin in English, else the text itself. */
export function shownNativeText(text: string, language = i18next.language): string {
  if (language !== 'en-US') return text;
  return englishTwin(text) ?? text;
}
