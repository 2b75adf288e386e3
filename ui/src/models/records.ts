// The records that cross the command boundary, as the page sends and receives them. Keys are
// exactly the wire keys: camelCase for hosts and their settings, snake_case for ProxyConfig,
// groups, tunnels and UpdateHostInput (except lastConnectTimestamp). An optional field the
// native side writes is always present, as null when it has no value.

export type HostProtocol = 'SSH' | 'RDP' | 'VNC' | 'TELNET' | 'SERIAL';
export type AuthMethod =
  | 'PASSWORD'
  | 'KEY'
  | 'INTERACTIVE'
  | 'KEY_MFA'
  | 'PASSWORD_MFA'
  | 'PASSWORD_MFA_COMBINED'
  | 'NONE';
export type OsType = 'linux' | 'windows' | 'macos' | 'network' | 'other';
export type CredentialType = 'KEY' | 'PASSWORD';
export type ProxyType = 'SOCKS5' | 'HTTP' | 'HTTPS';
export type LogMode = 'disabled' | 'printable' | 'all';
export type TunnelType = 'local' | 'remote' | 'dynamic' | 'http';
export type RdpSecurityType = 'auto' | 'rdp' | 'tls' | 'nla';
export type TunnelStatus = 'starting' | 'running' | 'stopped' | 'error';
export type DockerErrorKind = 'available' | 'permissionDenied' | 'daemonUnavailable' | 'dockerNotFound' | 'unknown';
export type HostKeyStatus = 'new_host' | 'changed' | 'revoked';

export interface ProxyConfig {
  enabled: boolean;
  proxy_type?: ProxyType;
  ip?: string | null;
  port?: number | null;
  username?: string | null;
  password?: string | null;
}

export interface KeepAliveConfig {
  enabled: boolean;
  intervalSecs: number;
  maxCount: number;
}

/** The keep-alive a host gets when nothing else is given: the record's own default. */
export const DEFAULT_KEEPALIVE: KeepAliveConfig = { enabled: true, intervalSecs: 30, maxCount: 3 };

export interface TimeoutConfig {
  connectTimeoutSecs: number;
  authTimeoutSecs: number;
}

export interface SessionLogConfig {
  mode?: LogMode;
  logDir?: string | null;
  autoFilename: boolean;
}

export interface LocalCommandConfig {
  preConnect?: string | null;
  postConnect?: string | null;
  preDisconnect?: string | null;
}

export interface X11ForwardConfig {
  enabled: boolean;
  trusted?: boolean;
}

export interface JumpHostConfig {
  enabled: boolean;
  hostIds?: string[];
}

export interface SerialConfigForHost {
  portName: string;
  baudRate?: number;
  dataBits?: string;
  stopBits?: string;
  parity?: string;
  flowControl?: string;
  dtr?: boolean;
  rts?: boolean;
}

export interface RdpConnectionOptions {
  fullscreen: boolean;
  multiMonitor: boolean;
  selectedMonitors?: string | null;
  width?: number | null;
  height?: number | null;
  enableClipboard: boolean;
  enableFileClipboard?: boolean;
  enableDrives: boolean;
  enablePrinters: boolean;
  enableAudio: boolean;
  colorDepth?: number | null;
  displayConnectionBar?: boolean | null;
  connectionType?: number | null;
  persistentBitmapCache?: boolean | null;
  audioMode?: number | null;
  keyboardHook?: number | null;
  keyboardHookSchema?: string | null;
  redirectSmartcards?: boolean | null;
  securityType?: RdpSecurityType;
  authenticationLevel?: number | null;
  enableCredSspSupport?: boolean | null;
  promptForCredentials?: boolean | null;
  autoreconnect?: boolean | null;
  autoreconnectMaxRetries?: number | null;
  disableWallpaper?: boolean | null;
  disableFullWindowDrag?: boolean | null;
  disableMenuAnims?: boolean | null;
  disableThemes?: boolean | null;
  gatewayEnabled?: boolean | null;
  gatewayHostname?: string | null;
  gatewayPort?: number | null;
  gatewayUsername?: string | null;
  gatewayPassword?: string | null;
  gatewayDomain?: string | null;
  gatewayUsageMethod?: number | null;
  gatewayUseSameCredentials?: boolean | null;
}

export interface Host {
  id: string;
  name: string;
  protocol: HostProtocol;
  ip: string;
  port: number;
  username: string;
  authMethod: AuthMethod;
  password: string | null;
  privateKey: string | null;
  passphrase: string | null;
  certificate: string | null;
  proxy: ProxyConfig | null;
  group: string;
  tags: string[];
  description: string | null;
  osType: OsType;
  osDistribution: string | null;
  serialConfig: SerialConfigForHost | null;
  keepalive: KeepAliveConfig;
  timeout: TimeoutConfig;
  sessionLog: SessionLogConfig;
  localCommands: LocalCommandConfig;
  x11Forward: X11ForwardConfig;
  jumpHost: JumpHostConfig;
  rdpOptions: RdpConnectionOptions | null;
  credentialId: string | null;
  disableMonitoring: boolean;
  encoding: string;
  backspaceSequence: string;
  telnetLineEnding: string;
  createdAt: number;
  updatedAt: number;
  status: string | null;
  lastConnectTimestamp: number | null;
  latency: number | null;
}

// The `input` of create_host: name, protocol, group, tags and osType are required.
export interface CreateHostInput {
  id?: string | null;
  name: string;
  protocol: HostProtocol;
  ip?: string;
  port?: number;
  username?: string;
  authMethod?: AuthMethod;
  password?: string | null;
  privateKey?: string | null;
  passphrase?: string | null;
  certificate?: string | null;
  proxy?: ProxyConfig | null;
  group: string;
  tags: string[];
  description?: string | null;
  osType: OsType;
  osDistribution?: string | null;
  serialConfig?: SerialConfigForHost | null;
  keepalive?: KeepAliveConfig;
  timeout?: TimeoutConfig;
  sessionLog?: SessionLogConfig;
  localCommands?: LocalCommandConfig;
  x11Forward?: X11ForwardConfig;
  jumpHost?: JumpHostConfig;
  rdpOptions?: RdpConnectionOptions | null;
  credentialId?: string | null;
  disableMonitoring?: boolean;
  encoding?: string;
  backspaceSequence?: string;
  telnetLineEnding?: string;
}

// The `updates` of update_host. A missing key keeps the stored value; null keeps it too,
// except for the clearable fields (secrets, description, os_distribution, serial_config,
// rdp_options), where null clears it.
export interface UpdateHostInput {
  name?: string | null;
  protocol?: HostProtocol | null;
  ip?: string | null;
  port?: number | null;
  username?: string | null;
  auth_method?: AuthMethod | null;
  password?: string | null;
  private_key?: string | null;
  passphrase?: string | null;
  certificate?: string | null;
  proxy?: ProxyConfig | null;
  group?: string | null;
  tags?: string[] | null;
  description?: string | null;
  os_type?: OsType | null;
  os_distribution?: string | null;
  serial_config?: SerialConfigForHost | null;
  keepalive?: KeepAliveConfig | null;
  timeout?: TimeoutConfig | null;
  session_log?: SessionLogConfig | null;
  local_commands?: LocalCommandConfig | null;
  x11_forward?: X11ForwardConfig | null;
  jump_host?: JumpHostConfig | null;
  rdp_options?: RdpConnectionOptions | null;
  credential_id?: string | null;
  disable_monitoring?: boolean | null;
  encoding?: string | null;
  backspace_sequence?: string | null;
  telnet_line_ending?: string | null;
  lastConnectTimestamp?: number | null;
}

// One hop of jumpHostsJson.
export interface JumpHostInfo {
  id: string;
  name: string;
  host: string;
  port: number;
  username: string;
  authMethod: string;
  password?: string | null;
  privateKey?: string | null;
  passphrase?: string | null;
  certificate?: string | null;
}

export interface Group {
  path: string;
  parent_path: string | null;
}

export interface Tag {
  name: string;
  color: string;
}

export interface GroupTag {
  group_path: string;
  tag_name: string;
}

export interface Credential {
  id: string;
  name: string;
  username: string | null;
  credentialType: CredentialType;
  privateKey: string | null;
  passphrase: string | null;
  certificate: string | null;
  password: string | null;
  description: string | null;
  syncEnabled: boolean;
  createdAt: number;
  updatedAt: number;
}

export interface CreateCredentialInput {
  id?: string | null;
  name: string;
  username?: string | null;
  credentialType: CredentialType;
  privateKey?: string | null;
  passphrase?: string | null;
  certificate?: string | null;
  password?: string | null;
  description?: string | null;
  syncEnabled?: boolean;
}

// null clears username, the secrets and description; for the others null keeps the value.
export interface UpdateCredentialInput {
  name?: string | null;
  username?: string | null;
  credentialType?: CredentialType | null;
  privateKey?: string | null;
  passphrase?: string | null;
  certificate?: string | null;
  password?: string | null;
  description?: string | null;
  syncEnabled?: boolean | null;
}

export interface Note {
  id: string;
  title: string;
  content: string;
  plainText: string;
  groupId: string;
  type: number;
  tags: string[];
  syncStatus: number;
  version: number;
  createdAt: string;
  updatedAt: string;
}

export interface NoteGroup {
  id: string;
  name: string;
  parentId: string | null;
  syncStatus: number;
  version: number;
  createdAt: string;
  updatedAt: string;
}

export interface Snippet {
  id: string;
  name: string;
  content: string;
  description: string;
  groupId: string;
  tags: string[];
  params: unknown[];
  syncStatus: number;
  version: number;
  createdAt: string;
  updatedAt: string;
}

export interface SnippetGroup {
  id: string;
  name: string;
  syncStatus: number;
  version: number;
  createdAt: string;
  updatedAt: string;
}

export interface CreateTagInput {
  name: string;
  color: string;
}

export interface CreateGroupInput {
  path: string;
  parent_path?: string | null;
}

export interface TunnelConfig {
  id: string;
  session_id: string;
  tunnel_type: TunnelType;
  local_host: string;
  local_port: number;
  remote_host: string;
  remote_port: number;
  name: string;
}

export interface TunnelInfo extends TunnelConfig {
  status: TunnelStatus;
  error: string | null;
  connections: number;
  bytes_transferred: number;
}

export interface SessionDataPayload {
  id: string;
  data: string;
  stream: 'stdout';
}

export interface SessionStatusPayload {
  id: string;
  status: number;
}

export interface TerminalCwdPayload {
  id: string;
  cwd: string;
}

export interface SshProgressPayload {
  id: string;
  step: string;
  message: string;
}

export interface SshErrorPayload {
  id: string;
  message: string;
}

export interface HostKeyVerifyPayload {
  session_id: string;
  host: string;
  port: number;
  key_type: string;
  fingerprint: string;
  status: HostKeyStatus;
  old_fingerprint: string | null;
}

export interface PasswordRequiredPayload {
  session_id: string;
  selected_auth_method: string | null;
  reason: string;
}

export interface KeyboardInteractivePayload {
  session_id: string;
  name: string;
  instruction: string;
  prompts: Array<[string, boolean]>;
}

export interface ZmodemDetectedPayload {
  id: string;
  detection_type: 'rz_upload' | 'sz_download';
}

export interface ZmodemRequestPayload {
  id: string;
  request_type: 'select_files' | 'select_dir';
}

export interface ZmodemFileStartPayload {
  id: string;
  filename: string;
  size: number;
  is_upload: boolean;
  file_index: number;
  total_files: number;
}

export interface ZmodemProgressPayload {
  id: string;
  filename: string;
  transferred: number;
  total: number;
  percent: number;
}

export interface ZmodemCompletePayload {
  id: string;
  filename: string;
  size: number;
  success: boolean;
  error: string | null;
}

export interface ZmodemFinishedPayload {
  id: string;
  files_count: number;
  success: boolean;
}

export interface ExecResultPayload {
  code: 'AUTOMATIC_COMMANDS_DISABLED' | 'TIMEOUT' | 'CHANNEL_OPEN_FAILED' | 'EXEC_FAILED' | 'EXEC_ERROR';
  message: string;
}

export interface OkLogsResult {
  ok: boolean;
  logs: string[];
}

export interface SingleInstanceLaunch {
  argv: string[];
  cwd: string;
}

export interface ArchiveCommandError {
  code: string;
  message: string;
}

export interface ArchiveResult {
  output_path: string | null;
  root_folder: string | null;
}

export interface SftpEntry {
  name: string;
  path: string;
  kind: 'folder' | 'file' | 'other';
  size: number | null;
  mtime: number | null;
  permissions: number | null;
  encodingLossy: boolean;
}

export interface FileReadResult {
  dataBase64: string;
  truncated: boolean;
}

export interface DockerContainer {
  id: string;
  name: string;
  image: string;
  imageId: string;
  command: string;
  createdAt: string;
  runningFor: string;
  ports: string;
  status: string;
  state: string;
  size: string;
  labels: string;
}

export interface DockerImage {
  id: string;
  repository: string;
  tag: string;
  digest: string;
  createdSince: string;
  createdAt: string;
  size: string;
}

export interface DockerAvailability {
  available: boolean;
  version: string | null;
  error: string | null;
  code: DockerErrorKind;
}

export interface ContainerFileEntry {
  name: string;
  path: string;
  kind: 'folder' | 'file' | 'other';
  size: number | null;
  mtime: number | null;
  permissions: number | null;
}

export interface LargeFileEntry {
  path: string;
  size: string;
  sizeBytes: number;
}
