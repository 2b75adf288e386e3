// Texts of the remote file editor under `fileManager`, added to both languages when the
// editor module loads (merged, so the file manager's other texts stay as they are).
import i18n from '../../../i18n';

export const editorTextsEn = {
  messages: {
    remoteCommandFailed: 'Remote command failed (exit {{code}})',
    saveSuccess: 'File saved',
    saveFailed: 'Save failed: {{error}}',
  },
  editor: {
    search: 'Search',
    searchTooltip: 'Search (Ctrl+F) / Replace (Ctrl+H)',
    switchEncoding: 'Switch Encoding',
    encodingFormat: 'Encoding',
    reloadFile: 'Reload',
    downloadFile: 'Download File',
    reset: 'Reset',
    discardChanges: 'Discard Changes',
    discardChangesDesc: 'Are you sure you want to discard all changes? This action cannot be undone.',
    discardBtn: 'Discard',
    save: 'Save',
    saving: 'Saving...',
    loading: 'Loading file...',
    loadFailed: 'Failed to Load',
    reload: 'Reload',
    fileTooLargeTitle: 'File Too Large',
    fileTooLargeDesc: 'Cannot edit files larger than {{maxSize}} online',
    currentFileSize: 'Current file size',
    downloadToEdit: 'Download to Edit Locally',
    searchPanel: {
      find: 'Find',
      replace: 'Replace',
      next: 'Next',
      previous: 'Previous',
      replaceAll: 'Replace All',
      matchCase: 'Match Case',
      wholeWord: 'Whole Word',
      useRegex: 'Use Regex',
      replaceBtn: 'Replace',
      close: 'Close',
    },
    goToLine: 'Go to line',
    go: 'Go',
    closeTab: 'Close Tab',
    lines: 'lines',
    chars: 'chars',
    tabsCount: 'tabs',
    unsavedChanges: 'Unsaved Changes',
    unsavedChangesDesc: 'File has been modified but not saved. Are you sure you want to close?',
    closeBtn: 'Close',
    continueEditing: 'Continue Editing',
    multiUnsavedDesc: '{{count}} file(s) have unsaved changes. Close anyway?',
    closeAll: 'Close All',
  },
};

export const editorTextsZh: typeof editorTextsEn = {
  messages: {
    remoteCommandFailed: '远端命令失败（exit {{code}}）',
    saveSuccess: '文件已保存',
    saveFailed: '保存失败: {{error}}',
  },
  editor: {
    search: '搜索',
    searchTooltip: '搜索 (Ctrl+F) / 替换 (Ctrl+H)',
    switchEncoding: '切换编码',
    encodingFormat: '编码格式',
    reloadFile: '重新加载',
    downloadFile: '下载文件',
    reset: '重置',
    discardChanges: '放弃修改',
    discardChangesDesc: '确定要放弃所有修改吗？此操作无法撤销。',
    discardBtn: '放弃修改',
    save: '保存',
    saving: '保存中...',
    loading: '加载文件中...',
    loadFailed: '加载失败',
    reload: '重新加载',
    fileTooLargeTitle: '文件过大',
    fileTooLargeDesc: '无法在线编辑超过 {{maxSize}} 的文件',
    currentFileSize: '当前文件大小',
    downloadToEdit: '下载到本地编辑',
    searchPanel: {
      find: '查找',
      replace: '替换',
      next: '下一个',
      previous: '上一个',
      replaceAll: '全部替换',
      matchCase: '区分大小写',
      wholeWord: '全字匹配',
      useRegex: '使用正则表达式',
      replaceBtn: '替换',
      close: '关闭',
    },
    goToLine: '跳转到行',
    go: '跳转',
    closeTab: '关闭标签',
    lines: '行',
    chars: '字符',
    tabsCount: '个标签',
    unsavedChanges: '未保存的更改',
    unsavedChangesDesc: '文件已修改但未保存，确定要关闭吗？',
    closeBtn: '关闭',
    continueEditing: '继续编辑',
    multiUnsavedDesc: '有 {{count}} 个文件未保存，确定要关闭吗？',
    closeAll: '全部关闭',
  },
};

/** Adds `tree` under `fileManager` in both languages without replacing existing texts. */
export function addFileManagerTexts(en: object, zh: object): void {
  i18n.addResourceBundle('en-US', 'translation', { fileManager: en }, true, false);
  i18n.addResourceBundle('zh-CN', 'translation', { fileManager: zh }, true, false);
}

addFileManagerTexts(editorTextsEn, editorTextsZh);
