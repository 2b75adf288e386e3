// Texts of the file manager that follow the interface language, under `fileManager`.
export const fileManagerTextsEn = {
  common: { cancel: 'Cancel' },
  remotePasteConflict: {
    folderTarget: 'Target is a folder',
    sameNameTarget: 'Same-name target detected',
    instructionCut: 'Choose how to handle this move',
    instructionCopy: 'Choose how to handle this copy',
    sourcePath: 'Source path',
    targetPath: 'Target path',
    applyToAll: 'Apply to all (use same choice for subsequent conflicts)',
    skip: 'Skip',
    overwrite: 'Overwrite',
    overwriteTooltip: 'Replace the existing target once the new copy is complete',
  },
};

export const fileManagerTextsZh: typeof fileManagerTextsEn = {
  common: { cancel: '取消' },
  remotePasteConflict: {
    folderTarget: '目标是文件夹',
    sameNameTarget: '检测到同名目标',
    instructionCut: '请选择如何处理此次移动',
    instructionCopy: '请选择如何处理此次复制',
    sourcePath: '源路径',
    targetPath: '目标路径',
    applyToAll: '应用到全部（后续冲突使用相同选择）',
    skip: '跳过',
    overwrite: '覆盖',
    overwriteTooltip: '新副本完整写好后再替换现有目标',
  },
};
