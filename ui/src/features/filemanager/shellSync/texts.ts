// Texts of the shell directory sync dialog under `fileManager.shellIntegration`.
import { addFileManagerTexts } from '../editor/texts';

export const shellSyncTextsEn = {
  shellIntegration: {
    title: 'Shell Directory Sync Configuration',
    status: { enabled: 'Sync enabled', currentDir: 'Current directory: {{dir}}', notEnabled: 'Directory sync not enabled' },
    shellType: 'Shell Type',
    auto: 'Auto Detect',
    description: 'After enabling this standard terminal protocol, every time you',
    descriptionCd: 'cd',
    descriptionSync: 'to a directory, the SFTP panel on the right will automatically sync.',
    oneTime: 'Enable Once',
    oneTimeDesc: 'Current session only',
    permanent: 'Enable Permanently',
    permanentDesc: 'Write to config file',
    manualCopy: 'Or execute manually in terminal:',
    copy: 'Copy',
    sessionNotExist: 'Session does not exist',
    configuring: 'Configuring...',
    persistConfiguring: 'Configuring permanently...',
    enabled: 'Enabled! Current directory: {{cwd}}',
    persistEnabled: 'Permanently enabled! {{result}}\nCurrent directory: {{cwd}}',
    configFailed: 'Configuration failed: {{error}}',
    detectFailed: 'Unable to detect Shell type, please manually select Bash or Zsh',
    added: 'Added',
    done: 'Done',
    back: 'Back',
  },
};

export const shellSyncTextsZh: typeof shellSyncTextsEn = {
  shellIntegration: {
    title: 'Shell 目录同步配置',
    status: { enabled: '同步已启用', currentDir: '当前目录: {{dir}}', notEnabled: '目录同步未启用' },
    shellType: 'Shell 类型',
    auto: '自动检测',
    description: '启用这个标准终端协议后，每次您在终端中',
    descriptionCd: 'cd',
    descriptionSync: '到某个目录时，右侧的 SFTP 面板会自动同步。',
    oneTime: '启用一次',
    oneTimeDesc: '仅当前会话',
    permanent: '永久启用',
    permanentDesc: '写入配置文件',
    manualCopy: '或在终端中手动执行：',
    copy: '复制',
    sessionNotExist: '会话不存在',
    configuring: '配置中...',
    persistConfiguring: '正在永久配置...',
    enabled: '已启用！当前目录: {{cwd}}',
    persistEnabled: '已永久启用！{{result}}\n当前目录: {{cwd}}',
    configFailed: '配置失败: {{error}}',
    detectFailed: '无法检测 Shell 类型，请手动选择 Bash 或 Zsh',
    added: '已添加',
    done: '完成',
    back: '返回',
  },
};

addFileManagerTexts(shellSyncTextsEn, shellSyncTextsZh);
