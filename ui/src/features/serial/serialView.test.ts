import { describe, expect, it } from 'vitest';
import { decoderLabel, hexDump, MAX_RECORDED_LINES, portLabel, recordingFileName, SerialView, timestamp } from './serialView';

const bytes = (text: string) => new TextEncoder().encode(text);
const at = new Date(2026, 11, 19, 9, 5, 7, 42);

describe('serial view', () => {
  it('labels ports by product, else manufacturer, with the type unless unknown', () => {
    const cases: Array<[Parameters<typeof portLabel>[0], string]> = [
      [{ port_name: '/dev/ttyUSB0', port_type: 'USB', product: 'CP2102', manufacturer: 'Silicon Labs' }, '/dev/ttyUSB0 - CP2102 (USB)'],
      [{ port_name: '/dev/ttyUSB1', port_type: 'USB', product: null, manufacturer: 'FTDI' }, '/dev/ttyUSB1 - FTDI (USB)'],
      [{ port_name: '/dev/ttyS0', port_type: 'Unknown' }, '/dev/ttyS0'],
      [{ port_name: '/dev/rfcomm0', port_type: 'Bluetooth' }, '/dev/rfcomm0 (Bluetooth)'],
    ];
    for (const [port, label] of cases) expect(portLabel(port)).toBe(label);
  });

  it('chooses decoders by trimmed upper-cased encoding names', () => {
    const cases: Array<[string | undefined, string]> = [
      ['GB2312', 'gb18030'], [' gbk ', 'gbk'], ['Shift_JIS', 'shift_jis'], ['big5', 'big5'], ['ISO-8859-1', 'iso-8859-1'], ['latin9', 'utf-8'], [undefined, 'utf-8'],
    ];
    for (const [name, label] of cases) expect(decoderLabel(name)).toBe(label);
  });

  it('dumps bytes sixteen to a line from the running offset', () => {
    const view = new SerialView('UTF-8');
    view.settings.hexMode = true;
    const first = view.received(Uint8Array.from({ length: 20 }, (_, i) => 0x41 + i));
    expect(first).toBe(
      '00000000  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  |ABCDEFGHIJKLMNOP|\r\n' +
        `00000010  51 52 53 54${' '.repeat(47 - 11)}  |QRST|\r\n`,
    );
    expect(view.received(Uint8Array.of(0x00, 0x7f, 0x20))).toBe(`00000014  00 7F 20${' '.repeat(47 - 8)}  |.. |\r\n`);
    expect(hexDump(new Uint8Array(0), 0)).toBe('');
  });

  it('stamps each line start once, also across chunks', () => {
    const view = new SerialView('UTF-8');
    view.settings.showTimestamp = true;
    expect(timestamp(at)).toBe('[09:05:07.042]');
    expect(view.received(bytes('boot\n'), at)).toBe('[09:05:07.042] boot\r\n');
    expect(view.received(bytes('half'), at)).toBe('[09:05:07.042] half');
    expect(view.received(bytes(' line\r\nnext'), at)).toBe(' line\r\n[09:05:07.042] next');
  });

  it('joins characters cut between chunks and switches encodings without reconnecting', () => {
    const view = new SerialView('UTF-8');
    expect(view.received(Uint8Array.of(0xe4, 0xb8))).toBe('');
    expect(view.received(Uint8Array.of(0xad, 0x0a))).toBe('中\r\n');
    view.setEncoding('GBK');
    expect(view.received(Uint8Array.of(0xc4, 0xe3, 0xba, 0xc3))).toBe('你好');
  });

  it('echoes typed input only when asked, erasing on backspace', () => {
    const view = new SerialView('UTF-8');
    expect(view.echo('ab')).toBe('');
    view.settings.localEcho = true;
    expect(view.echo('ab\x7f\b\rc')).toBe('ab\b \b\b \b\r\nc');
  });

  it('records chunks with their time, keeping the newest lines', () => {
    const view = new SerialView('UTF-8');
    view.received(bytes('not recorded'), at);
    view.settings.isRecording = true;
    for (let i = 0; i <= MAX_RECORDED_LINES; i++) view.received(bytes(String(i)), at);
    const lines = view.recordedLines();
    expect(lines.length).toBe(MAX_RECORDED_LINES);
    expect(lines[0]).toBe('[09:05:07.042] 1');
    expect(lines[lines.length - 1]).toBe(`[09:05:07.042] ${MAX_RECORDED_LINES}`);
    view.settings.hexMode = true;
    view.received(Uint8Array.of(0xff, 0x41), at);
    expect(view.recordedLines().at(-1)).toBe('[09:05:07.042] \u00ffA');
    view.clearRecording();
    expect(view.recordedLines()).toEqual([]);
  });

  it('proposes recording names from the last part of the port name', () => {
    const now = new Date(Date.UTC(2026, 11, 19, 9, 5, 7, 42));
    expect(recordingFileName('/dev/ttyUSB0', now)).toBe('serial_ttyUSB0_2026-12-19T09-05-07.log');
    expect(recordingFileName('COM3', now)).toBe('serial_COM3_2026-12-19T09-05-07.log');
    expect(recordingFileName('', now)).toBe('serial_data_2026-12-19T09-05-07.log');
  });
});
