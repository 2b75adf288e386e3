import { describe, expect, it } from 'vitest';
import { applyHostPlaceholders, detectParams, fillSnippet, finalHostCommand, hostPlaceholders } from './variables';

const NOW = new Date(2024, 0, 2, 3, 4, 5);

describe('snippet variables', () => {
  it.each([
    ['cd {{dir:/var/www}} && ls {{dir}}', [{ name: 'dir', defaultValue: '/var/www' }]],
    ['tar czf backup-{[date]}.tgz {{dir:/var/www}}', [{ name: 'dir', defaultValue: '/var/www' }]],
    ['echo {{ Name }} {[target]} {{now}} {{ISO}}', [{ name: 'Name', defaultValue: '' }, { name: 'target', defaultValue: '' }]],
    ['plain', []],
  ])('detects the parameters of %j', (content, params) => {
    expect(detectParams(content)).toEqual(params);
  });

  it('uses the stored parameter list when it names parameters', () => {
    expect(detectParams('{{a}}', [{ name: 'b', label: 'B' }])).toEqual([{ name: 'b', label: 'B', defaultValue: '' }]);
  });

  it('fills given values in both forms and the built-ins, leaving the others', () => {
    const out = fillSnippet('{{dir:/x}} {[dir]} {{other}} {{date}} {[now]} {{epoch}}', { dir: '/srv', other: '' }, NOW);
    expect(out).toBe(`/srv /srv {{other}} 2024-01-02 20240102-030405 ${Math.floor(NOW.getTime() / 1000)}`);
  });
});

describe('execution on hosts', () => {
  it('asks once per distinct placeholder with its default, and sends the filled command', () => {
    const command = 'echo {[$msg:hi]} {[$msg:hi]} {[$to]}';
    expect(hostPlaceholders(command)).toEqual([
      { text: 'msg:hi', defaultValue: 'hi' },
      { text: 'to', defaultValue: '' },
    ]);
    expect(finalHostCommand(command, { 'msg:hi': 'hi' })).toBe('echo hi hi ');
    expect(applyHostPlaceholders(command, { 'msg:hi': 'yo' }, true)).toBe('echo yo yo {[$to]}');
  });

  // Found by variables.property.test.ts.
  it.each(['constructor', 'toString', '__proto__'])('leaves a placeholder named %j without a value empty', (name) => {
    expect(applyHostPlaceholders(`a{[$${name}]}b`, {})).toBe('ab');
    expect(applyHostPlaceholders(`a{[$${name}]}b`, {}, true)).toBe(`a{[$${name}]}b`);
  });

  it('leaves double-brace variables unfilled but fills the built-ins', () => {
    expect(finalHostCommand('ls {{dir}} {{date}}', {}, NOW)).toBe('ls {{dir}} 2024-01-02');
  });
});
