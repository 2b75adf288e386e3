import { describe, expect, it } from 'vitest';
import { getDefaultOptions } from '../../models/rdpOptions';
import { launchRdp, launchRdpBatch, rejectionText, validateHost } from './rdpService';

const good = { id: 'h1', name: 'win', ip: '10.0.0.5', port: 3389, username: 'alice', password: 'pw-secret', protocol: 'RDP' };

describe('RDP launches of the page', () => {
  it.each([
    [{ ...good, ip: '  ' }, 'IP address is required'],
    [{ ...good, username: '' }, 'Username is required'],
    [{ ...good, username: null }, 'Username is required'],
    [{ ...good, port: 0 }, 'Invalid port number'],
    [{ ...good, port: -1 }, 'Invalid port number'],
    [{ ...good, port: 65536 }, 'Invalid port number'],
    [{ ...good, port: 65535 }, null],
    [{ ...good, ip: '', port: 0 }, 'IP address is required'],
  ])('validates %o', (host, expected) => {
    expect(validateHost(host)).toBe(expected);
  });

  it.each([
    [new Error('boom'), 'boom'],
    ['plain', 'plain'],
    [{ message: 'inner' }, 'inner'],
    [{ code: 5 }, '{"code":5}'],
    [undefined, 'Unknown error'],
    ['', 'Unknown error'],
  ])('turns %o into text', (e, text) => {
    expect(rejectionText(e)).toBe(text);
  });

  it('records a failed launch into its own capture and refuses an invalid host before the native call', async () => {
    const calls: Array<[string, Record<string, unknown> | undefined]> = [];
    const invoke = async <T,>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
      calls.push([cmd, args]);
      if (cmd === 'connect_rdp') throw 'xfreerdp not found';
      return null as T;
    };
    const result = await launchRdp(invoke, good, getDefaultOptions('linux'), 'rdp-1-x');
    expect(result).toEqual({ ok: false, error: 'xfreerdp not found' });
    expect(calls.map((c) => c[0])).toEqual(['connect_rdp', 'connection_diagnostic_record', 'connection_diagnostic_finish']);
    expect((calls[0][1]!.host as Record<string, unknown>).diagnosticId).toBe('rdp-1-x');
    expect(calls[2][1]).toEqual({ id: 'rdp-1-x', outcome: 'failed', reason: 'xfreerdp not found' });

    calls.length = 0;
    expect(await launchRdp(invoke, { ...good, port: 0 }, getDefaultOptions('linux'), 'rdp-2')).toEqual({ ok: false, error: 'Invalid port number' });
    expect(calls).toEqual([]);
  });

  it('launches a batch one host after the other, each with its toast', async () => {
    const order: string[] = [];
    let available = true;
    const invoke = async <T,>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
      const host = args?.host as { name?: string } | undefined;
      order.push(host ? `${cmd}:${host.name}` : cmd);
      if (cmd === 'check_rdp_client') {
        const r = { available, clientName: 'xfreerdp', platform: 'linux' };
        available = true;
        return r as T;
      }
      if (host?.name === 'bad') throw new Error('Port 3389 is unreachable');
      return 'rdp-session' as T;
    };
    const toasts: string[] = [];
    available = false;
    await launchRdpBatch(
      invoke,
      [{ ...good, name: 'first' }, { ...good, name: 'second' }, { ...good, name: 'bad' }, { ...good, name: 'noport', port: 0 }],
      { notAvailable: 'RDP client not available', started: 'Connection started' },
      (text, kind) => toasts.push(`${kind} ${text}`),
    );
    expect(toasts).toEqual([
      'error RDP: first - RDP client not available',
      'success RDP: second - Connection started',
      'error RDP: bad - Port 3389 is unreachable',
      'error RDP: noport - Invalid port number',
    ]);
    expect(order).toEqual(['check_rdp_client', 'check_rdp_client', 'connect_rdp:second', 'check_rdp_client', 'connect_rdp:bad', 'check_rdp_client']);
  });
});
