// Command completions for an SSH terminal: earlier commands of the host, a table of common
// Linux commands and the user's snippets, ranked for the typed text; and the keystrokes that
// turn an accepted entry into the typed line.
import { commandHistory } from '../terminal/history/commandHistory';

export interface Suggestion {
  cmd: string;
  desc?: string;
  source: 'history' | 'command' | 'snippet';
  score: number;
}

export interface SuggestionSettings {
  enabled: boolean;
  minChars: number;
  maxSuggestions: number;
  showHistory: boolean;
  showCommands: boolean;
  showSnippets: boolean;
  panelLineHeightFallback: number;
}

export const DEFAULT_SUGGESTION_SETTINGS: SuggestionSettings = {
  enabled: true,
  minChars: 2,
  maxSuggestions: 8,
  showHistory: true,
  showCommands: true,
  showSnippets: true,
  panelLineHeightFallback: 17,
};

export interface SnippetLike {
  name: string;
  content: string;
  description?: string;
  tags?: string[];
}

interface CommandRow {
  cmd: string;
  desc: string;
  category: string;
  keywords?: string[];
}

// "command|description" by category, in table order.
const TABLE: Record<string, string[]> = {
  file: [
    'ls -la|列出所有文件详情', 'ls -lh|按可读大小列出文件', 'ls -lt|按修改时间排序列出', 'cd|切换目录', 'cd ..|返回上级目录', 'cd ~|回到主目录',
    'pwd|显示当前目录', 'mkdir -p|递归创建目录', 'rm -rf|强制递归删除', 'rm -i|删除前确认', 'cp -r|递归复制目录', 'cp -a|保留属性复制',
    'mv|移动或重命名', 'touch|创建空文件', 'cat|查看文件内容', 'head -n 20|查看文件开头', 'tail -n 20|查看文件末尾', 'tail -f|实时跟踪文件',
    'less|分页查看文件', 'find . -name|按名称查找文件', 'find . -type f -mtime -1|查找一天内修改的文件', 'locate|快速定位文件', 'which|查找命令路径',
    'whereis|查找程序位置', 'ln -s|创建软链接', 'chmod 755|设置可执行权限', 'chmod 644|设置普通文件权限', 'chown -R|递归修改属主',
    'tar -czf|打包并压缩', 'tar -xzf|解压 tar.gz', 'tar -xvf|解包 tar', 'zip -r|压缩为 zip', 'unzip|解压 zip', 'du -sh|查看目录大小',
    'du -sh *|查看各项大小', 'df -h|查看磁盘空间', 'stat|查看文件状态', 'file|识别文件类型', 'tree -L 2|树状显示两层目录',
  ],
  text: [
    'grep -r|递归搜索文本', 'grep -i|忽略大小写搜索', 'grep -v|反向匹配', 'grep -n|显示行号搜索', 'grep -E|扩展正则搜索',
    "awk '{print $1}'|打印第一列", "awk -F: '{print $1}'|按冒号分隔打印", "sed -i 's/old/new/g'|批量替换文本", "sed -n '1,10p'|打印前十行",
    'sort|排序', 'sort -n|按数字排序', 'sort -r|逆序排序', 'sort -u|排序并去重', 'uniq|去除相邻重复行', 'uniq -c|统计重复次数',
    'wc -l|统计行数', 'wc -w|统计单词数', 'cut -d: -f1|按分隔符取列', "tr 'a-z' 'A-Z'|转换为大写", 'xargs|构造参数执行命令',
    'tee|同时输出到文件', 'diff|比较文件差异', 'vimdiff|可视化比较文件',
  ],
  network: [
    'curl -X GET|发送 GET 请求', 'curl -X POST -d|发送 POST 请求', 'curl -I|查看响应头', 'curl -o|下载到文件', 'curl -L|跟随重定向',
    'wget|下载文件', 'wget -c|断点续传下载', 'ping -c 4|测试连通性', 'traceroute|追踪路由', 'netstat -tunlp|查看监听端口',
    'netstat -an|查看所有连接', 'ss -tunlp|查看监听端口', 'ss -s|连接统计', 'lsof -i :80|查看端口占用', 'ip addr|查看网卡地址',
    'ip route|查看路由表', 'ifconfig|查看网络接口', 'host|域名解析', 'nslookup|查询 DNS', 'dig|详细 DNS 查询', 'ssh -p|指定端口登录',
    'ssh -L|本地端口转发', 'scp -r|远程复制目录', 'rsync -avz|增量同步文件', 'nc -zv|测试端口连通', 'tcpdump -i|抓包',
    'iptables -L|查看防火墙规则', 'firewall-cmd --list-all|查看防火墙配置',
  ],
  process: [
    'ps aux|查看所有进程', 'ps aux | grep|搜索进程', 'ps -ef|完整格式查看进程', 'top|实时进程监控', 'htop|交互式进程监控',
    'kill -9|强制结束进程', 'kill -15|正常结束进程', 'killall|按名称结束进程', 'pkill|按模式结束进程', 'pgrep|按名称查找进程',
    'nohup|后台不挂断运行', 'jobs|查看后台任务', 'bg|后台继续任务', 'fg|前台继续任务', 'screen -S|新建 screen 会话',
    'screen -r|恢复 screen 会话', 'tmux new -s|新建 tmux 会话', 'tmux attach -t|连接 tmux 会话', 'tmux ls|列出 tmux 会话',
    'nice -n|指定优先级运行', 'renice|调整进程优先级', 'strace -p|跟踪进程系统调用',
  ],
  system: [
    'uname -a|查看系统信息', 'hostname|查看主机名', 'uptime|查看运行时间和负载', 'date|查看日期时间', 'cal|显示日历', 'whoami|当前用户',
    'w|查看登录用户', 'last|登录记录', 'history|命令历史', 'history | grep|搜索命令历史', 'free -h|查看内存使用', 'vmstat 1|虚拟内存统计',
    'iostat -x 1|磁盘 IO 统计', 'sar -u 1 5|CPU 使用统计', 'dmesg | tail|查看内核日志', 'lscpu|查看 CPU 信息', 'lsmem|查看内存信息',
    'lsblk|查看块设备', 'lspci|查看 PCI 设备', 'lsusb|查看 USB 设备', 'env|查看环境变量', 'export|设置环境变量', 'alias|查看别名',
    'crontab -l|查看定时任务', 'crontab -e|编辑定时任务', 'shutdown -h now|立即关机', 'reboot|重启系统', 'sync|同步磁盘缓存',
  ],
  service: [
    'systemctl status|查看服务状态', 'systemctl start|启动服务', 'systemctl stop|停止服务', 'systemctl restart|重启服务',
    'systemctl reload|重载服务配置', 'systemctl enable|设置开机启动', 'systemctl disable|取消开机启动', 'systemctl list-units|列出运行单元',
    'systemctl list-unit-files|列出单元文件', 'journalctl -u|查看服务日志', 'journalctl -f|实时查看日志', 'journalctl --since today|查看今天的日志',
    'service --status-all|查看所有服务状态',
  ],
  package: [
    'apt update|更新软件源', 'apt upgrade|升级软件包', 'apt install|安装软件包', 'apt remove|卸载软件包', 'apt search|搜索软件包',
    'apt show|查看软件包信息', 'apt autoremove|清理无用依赖', 'dpkg -l|列出已安装包', 'dpkg -i|安装 deb 包', 'yum update|更新软件包',
    'yum install|安装软件包', 'yum remove|卸载软件包', 'yum search|搜索软件包', 'yum info|查看软件包信息', 'yum list installed|列出已安装包',
    'rpm -qa|列出所有 rpm 包', 'rpm -ivh|安装 rpm 包',
  ],
  user: [
    'useradd|添加用户', 'useradd -m -s /bin/bash|添加用户并创建主目录', 'userdel -r|删除用户及主目录', 'usermod -aG|把用户加入组',
    'passwd|修改密码', 'groupadd|添加组', 'groupdel|删除组', 'groups|查看所属组', 'id|查看用户标识', 'su -|切换到 root',
    'sudo -i|以 root 登录', 'sudo -u|以指定用户执行', 'visudo|编辑 sudo 配置', 'cat /etc/passwd|查看用户列表', 'cat /etc/group|查看组列表',
  ],
  docker: [
    'docker ps|运行中的容器', 'docker ps -a|所有容器', 'docker images|列出镜像', 'docker pull|拉取镜像', 'docker run -d|后台运行容器',
    'docker run -it|交互式运行容器', 'docker run --rm|运行后自动删除', 'docker exec -it|进入容器', 'docker logs -f|实时查看容器日志',
    'docker logs --tail 100|查看最近日志', 'docker stop|停止容器', 'docker start|启动容器', 'docker restart|重启容器', 'docker rm|删除容器',
    'docker rm -f|强制删除容器', 'docker rmi|删除镜像', 'docker build -t|构建镜像', 'docker-compose up -d|后台启动编排',
    'docker-compose down|停止并删除编排', 'docker-compose logs -f|查看编排日志', 'docker-compose ps|查看编排容器', 'docker stats|容器资源统计',
    'docker inspect|查看容器详情', 'docker network ls|列出网络', 'docker volume ls|列出数据卷', 'docker system prune|清理无用数据',
    'docker system df|查看 Docker 磁盘占用',
  ],
  git: [
    'git status|查看仓库状态', 'git log --oneline|简洁提交历史', 'git log --graph|图形化提交历史', 'git diff|查看改动', 'git diff --staged|查看暂存改动',
    'git add .|暂存所有改动', 'git add -p|交互式暂存', 'git commit -m|提交改动', 'git commit --amend|修改上次提交', 'git push|推送到远程',
    'git push -f|强制推送', 'git pull|拉取并合并', 'git pull --rebase|拉取并变基', 'git fetch|获取远程更新', 'git branch|列出分支',
    'git branch -a|列出所有分支', 'git checkout -b|新建并切换分支', 'git switch|切换分支', 'git merge|合并分支', 'git rebase|变基',
    'git rebase -i HEAD~3|交互式变基', 'git stash|暂存工作区', 'git stash pop|恢复暂存', 'git stash list|列出暂存', 'git reset --soft HEAD~1|撤销提交保留改动',
    'git reset --hard HEAD~1|撤销提交丢弃改动', 'git cherry-pick|挑选提交', 'git tag|管理标签', 'git clone|克隆仓库', 'git remote -v|查看远程仓库',
  ],
  disk: [
    'fdisk -l|查看分区表', 'parted -l|查看分区信息', 'mount|挂载文件系统', 'umount|卸载文件系统', 'mkfs.ext4|格式化为 ext4', 'mkfs.xfs|格式化为 xfs',
    'blkid|查看块设备标识', 'lsblk -f|查看文件系统信息', 'e2fsck -f|检查 ext 文件系统', 'resize2fs|调整 ext 文件系统大小', 'lvdisplay|查看逻辑卷',
    'vgdisplay|查看卷组', 'pvdisplay|查看物理卷',
  ],
};

function keywordsOf(cmd: string): string[] | undefined {
  if (/^(apt|dpkg)\b/.test(cmd)) return ['debian', 'ubuntu'];
  if (/^(yum|rpm)\b/.test(cmd)) return ['centos', 'rhel'];
  return undefined;
}

export const COMMAND_TABLE: CommandRow[] = Object.entries(TABLE).flatMap(([category, rows]) =>
  rows.map((row) => {
    const at = row.lastIndexOf('|');
    const cmd = row.slice(0, at);
    const out: CommandRow = { cmd, desc: row.slice(at + 1), category };
    const keywords = category === 'package' ? keywordsOf(cmd) : undefined;
    if (keywords) out.keywords = keywords;
    return out;
  }),
);

function isSubsequence(q: string, text: string): boolean {
  let i = 0;
  for (const c of text) if (c === q[i]) i++;
  return i === q.length;
}

export type HistorySearch = (hostKey: string, query: string, limit: number) => { cmd: string }[];

export class CommandSuggestionEngine {
  private settings: SuggestionSettings = { ...DEFAULT_SUGGESTION_SETTINGS };
  private snippets: SnippetLike[] = [];

  constructor(private readonly history: HistorySearch = (h, q, n) => commandHistory.search(h, q, n)) {}

  updateSettings(partial: Partial<SuggestionSettings>): void {
    this.settings = { ...this.settings, ...partial };
  }

  updateSnippets(list: SnippetLike[]): void {
    this.snippets = list;
  }

  getSuggestions(input: string, hostKey?: string | null): Suggestion[] {
    const s = this.settings;
    const q = input.trim().toLowerCase();
    if (q.length < s.minChars) return [];
    const found: Suggestion[] = [];
    if (s.showHistory && hostKey) {
      let entries: { cmd: string }[] = [];
      try {
        entries = this.history(hostKey, q, 20);
      } catch {
        entries = [];
      }
      for (const { cmd } of entries) {
        const lower = cmd.toLowerCase();
        const match = lower.startsWith(q) ? 100 : lower.includes(q) ? 50 : 0;
        found.push({ cmd, source: 'history', score: 80 + match + 20 * (q.length / cmd.length) });
      }
    }
    if (s.showCommands) {
      for (const row of COMMAND_TABLE) {
        const cmd = row.cmd.toLowerCase();
        const ratio = q.length / cmd.length;
        let score = 0;
        if (cmd.startsWith(q)) score = 100 + 50 * ratio;
        else if (cmd.includes(q)) score = 50 + 30 * ratio;
        else if (row.desc.toLowerCase().includes(q)) score = 30;
        else if ((row.keywords ?? []).join(' ').includes(q)) score = 20;
        else if (isSubsequence(q, cmd)) score = 10;
        if (score > 0) found.push({ cmd: row.cmd, desc: row.desc, source: 'command', score });
      }
    }
    if (s.showSnippets) {
      for (const snippet of this.snippets) {
        const name = snippet.name.toLowerCase();
        const content = snippet.content.toLowerCase();
        let score = 0;
        if (name.startsWith(q)) score = 90 + 40 * (q.length / name.length);
        else if (name.includes(q)) score = 60 + 25 * (q.length / name.length);
        else if (content.startsWith(q)) score = 70 + 30 * (q.length / content.length);
        else if (content.includes(q)) score = 40 + 20 * (q.length / content.length);
        else if ((snippet.description ?? '').toLowerCase().includes(q)) score = 25;
        else if ((snippet.tags ?? []).join(' ').toLowerCase().includes(q)) score = 15;
        else if (isSubsequence(q, name) || isSubsequence(q, content)) score = 8;
        if (score > 0) {
          found.push({ cmd: snippet.content, desc: `[${snippet.name}] ${snippet.description ?? ''}`.trim(), source: 'snippet', score });
        }
      }
    }
    const kept: Suggestion[] = [];
    const at = new Map<string, number>();
    for (const entry of found) {
      const i = at.get(entry.cmd);
      if (i === undefined) {
        at.set(entry.cmd, kept.length);
        kept.push(entry);
      } else if ((entry.source === 'history' && kept[i].source !== 'history') || entry.score > kept[i].score) {
        kept[i] = entry;
      }
    }
    return kept
      .map((entry, index) => ({ entry, index }))
      .sort((a, b) => b.entry.score - a.entry.score || a.index - b.index)
      .slice(0, s.maxSuggestions)
      .map(({ entry }) => entry);
  }
}

let shared: CommandSuggestionEngine | null = null;

export function suggestionEngine(): CommandSuggestionEngine {
  shared ??= new CommandSuggestionEngine();
  return shared;
}

export interface AppliedSuggestion {
  backspaceCount: number;
  insertion: string;
  resultingInput: string;
  mode: 'append' | 'replace';
}

/**
 * Appends only when the suggestion begins with the typed text exactly (case included);
 * otherwise the typed text is erased and the whole suggestion typed, so the line is always
 * the suggestion.
 */
export function applySuggestion(input: string, suggestion: Pick<Suggestion, 'cmd' | 'source'>): AppliedSuggestion {
  if (suggestion.source !== 'snippet' && suggestion.cmd.startsWith(input)) {
    return { backspaceCount: 0, insertion: suggestion.cmd.slice(input.length), resultingInput: suggestion.cmd, mode: 'append' };
  }
  return { backspaceCount: input.length, insertion: suggestion.cmd, resultingInput: suggestion.cmd, mode: 'replace' };
}

/** The keystrokes of an accepted entry: DEL per erased character, then the insertion. */
export function keystrokesOf(applied: AppliedSuggestion): string {
  return '\x7f'.repeat(applied.backspaceCount) + applied.insertion;
}
