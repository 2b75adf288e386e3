// English twins of the command-line and link notices (see i18n/twins.ts).
export const CLI_TWINS: Record<string, string> = {
  '未找到匹配的主机': 'No matching host found',
  '匹配到多个主机({{n}})，请加限定条件或使用 --pick/--multi': '{{n}} hosts match; narrow the search or use --pick/--multi',
  '需要 --pick N（1..{{n}}）': '--pick N is needed (1..{{n}})',
  '--pick 超出范围（1..{{n}}）': '--pick is out of range (1..{{n}})',
  '匹配到多个主机({{n}})，请用 --multi latest|name|last-connect|pick 或 --pick N':
    '{{n}} hosts match; use --multi latest|name|last-connect|pick or --pick N',
  '匹配到多个主机，请加限定条件': 'Several hosts match; narrow the search',
  '端口无效（应为 1-65535）': 'Invalid port (must be 1-65535)',
  '缺少连接目标参数（例如 --name/--ip/--query 或 ssh://... 或 --host+--user）':
    'No connection target given (for example --name/--ip/--query, ssh://..., or --host with --user)',
  'URL 解析失败（支持 ssh:// 或 telnet://）': 'Could not parse the URL (ssh:// and telnet:// are supported)',
  'SSH URL 缺少用户名（请使用 --user 或 ssh://user@host）': 'The SSH URL has no user name (use --user or ssh://user@host)',
  '未找到匹配的已保存 SSH 主机': 'No matching saved SSH host found',
  'direct 模式需要 --host/--ip 和 --user': 'direct mode needs --host/--ip and --user',
  'merge 模式需要 --host/--ip 和 --user': 'merge mode needs --host/--ip and --user',
  'merge 模式未找到匹配的已保存 SSH 主机': 'merge mode found no matching saved SSH host',
  '未找到匹配的已保存主机': 'No matching saved host found',
  'target-mode 仅支持 auto、saved、direct 或 merge': 'target-mode must be auto, saved, direct or merge',
};
