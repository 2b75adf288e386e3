// Texts of the serial screens in both interface languages.
import { registerTexts, type TextTable } from '../hostform/registerTexts';

export const SERIAL_TEXTS: TextTable = {
  'terminal.serial.encoding': ['Character Encoding', '字符编码'],
  'terminal.serial.encodingHint': ['Serial character encoding', '串口字符编码'],
  'terminal.serial.timestamp': ['Timestamp', '时间戳'],
  'terminal.serial.localEcho': ['Local Echo', '回显'],
  'terminal.serial.record': ['Record', '录制'],
  'terminal.serial.startRecording': ['Start Recording', '开始录制'],
  'terminal.serial.stopRecording': ['Stop Recording', '停止录制'],
  'terminal.serial.lines': ['lines', '行'],
  'terminal.serial.saveRecording': ['Save Recording', '保存录制'],
  'terminal.serial.clearRecording': ['Clear Recording', '清除录制'],
  'terminal.serial.sendBreak': ['Send Break Signal', '发送 Break 信号'],
  'terminal.serial.showStatus': ['Show Status', '显示状态'],
  'terminal.serial.hideStatus': ['Hide Status', '隐藏状态'],
  'terminal.serial.inputSignals': ['Input Signals', '输入信号'],
  'terminal.serial.refresh': ['Refresh', '刷新'],
  'terminal.serial.refreshStatus': ['Refresh Status', '刷新状态'],
};

registerTexts(SERIAL_TEXTS);
