// Texts of the ZMODEM transfer panel in both interface languages.
import { registerTexts, type TextTable } from '../hostform/registerTexts';

export const ZMODEM_TEXTS: TextTable = {
  'terminal.zmodem.selectUploadFiles': ['Select files to upload', '选择要上传的文件'],
  'terminal.zmodem.selectSaveDir': ['Select save directory', '选择保存目录'],
  'terminal.zmodem.status.waiting': ['Waiting for selection...', '等待选择...'],
  'terminal.zmodem.status.complete': ['Transfer complete', '传输完成'],
  'terminal.zmodem.status.error': ['Transfer failed', '传输失败'],
  'terminal.zmodem.status.uploadSingle': ['Uploading...', '上传中...'],
  'terminal.zmodem.status.uploadMulti': ['Uploading [{{index}}/{{total}}]', '上传中 [{{index}}/{{total}}]'],
  'terminal.zmodem.status.downloadMulti': ['Downloading [{{index}}/{{total}}]', '下载中 [{{index}}/{{total}}]'],
  'terminal.zmodem.status.downloadUnknown': ['Downloading [#{{index}}]', '下载中 [第 {{index}} 个]'],
  'terminal.zmodem.labels.file': ['File', '文件'],
  'terminal.zmodem.labels.progress': ['Progress', '进度'],
  'terminal.zmodem.labels.remaining': ['Remaining {{seconds}}s', '剩余 {{seconds}}s'],
  'terminal.zmodem.labels.cancel': ['Cancel Transfer', '取消传输'],
  'terminal.zmodem.messages.receiving': ['Receiving...', '接收中...'],
  'terminal.zmodem.messages.uploadMultipleFilesName': ['{{count}} files', '{{count}} 个文件'],
  'terminal.zmodem.messages.uploadError': ['File upload failed: {{error}}', '文件上传失败: {{error}}'],
  'terminal.zmodem.messages.downloadError': ['File download failed: {{error}}', '文件下载失败: {{error}}'],
  'terminal.zmodem.messages.transferCanceled': ['Transfer canceled', '传输已取消'],
  'terminal.zmodem.messages.cancelFailed': ['Cancel failed: {{error}}', '取消失败: {{error}}'],
  'terminal.zmodem.messages.uploadSuccess': ['File uploaded to remote server', '文件已成功上传到远程服务器'],
  'terminal.zmodem.messages.downloadSuccess': ['File downloaded to local', '文件已成功下载到本地'],
  'terminal.zmodem.messages.cancelledNotice': ['[ZMODEM] Transfer cancelled: {{reason}}', '[ZMODEM] 传输已取消：{{reason}}'],
  'terminal.zmodem.messages.nothingChosen': ['nothing was chosen', '未选择文件'],
};

registerTexts(ZMODEM_TEXTS);
