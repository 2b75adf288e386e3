// Texts of the serial screens in both interface languages.
import { registerTexts, type TextTable } from '../hostform/registerTexts';

export const SERIAL_TEXTS: TextTable = {
  'serial.title': ['Serial Connection', '串口连接'],
  'serial.port': ['Serial Port', '串口'],
  'serial.refresh': ['Refresh', '刷新'],
  'serial.noPorts': ['No serial ports detected', '未检测到串口'],
  'serial.baudRate': ['Baud Rate', '波特率'],
  'serial.showAdvanced': ['Show Advanced Options', '显示高级选项'],
  'serial.hideAdvanced': ['Hide Advanced Options', '隐藏高级选项'],
  'serial.dataBits': ['Data Bits', '数据位'],
  'serial.stopBits': ['Stop Bits', '停止位'],
  'serial.parity': ['Parity', '校验'],
  'serial.flowControl': ['Flow Control', '流控'],
  'serial.error.noPort': ['Please select a serial port', '请选择串口'],
  'serial.connect': ['Connect', '连接'],
  'serial.cancel': ['Cancel', '取消'],
  'terminal.empty.serialPort': ['Serial Port', '串口'],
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
