import { describe, expect, it } from 'vitest';
import { twinOf } from '../../i18n/twins';
import { COMMAND_TABLE, CommandSuggestionEngine, applySuggestion, keystrokesOf } from './suggestions';

function engine(history: string[] = []) {
  return new CommandSuggestionEngine((_host, q) => history.filter((c) => c.toLowerCase().includes(q)).map((cmd) => ({ cmd })));
}

describe('command suggestions', () => {
  it('the built-in table has its 255 rows; only package rows carry keywords', () => {
    expect(COMMAND_TABLE).toHaveLength(255);
    expect(COMMAND_TABLE.filter((r) => r.keywords).every((r) => r.category === 'package')).toBe(true);
    expect(COMMAND_TABLE.find((r) => r.cmd === 'rm -rf')?.desc).toBe('强制递归删除');
  });

  it('every built-in description has an English twin for the English popup', () => {
    expect(COMMAND_TABLE.filter((r) => twinOf(r.desc) === undefined).map((r) => r.desc)).toEqual([]);
  });

  it('ranks prefixes by their share of the command, history first, once per text', () => {
    const e = engine(['docker ps -a', 'git status']);
    const list = e.getSuggestions('doc', 'host-1');
    expect(list.slice(0, 3).map((s) => [s.cmd, s.source])).toEqual([
      ['docker ps -a', 'history'],
      ['docker ps', 'command'],
      ['docker rm', 'command'],
    ]);
    expect(list[0].score).toBeCloseTo(80 + 100 + (20 * 3) / 12);
    expect(list[1].score).toBeCloseTo(100 + (50 * 3) / 9);
    expect(list).toHaveLength(8);
    const status = engine(['git status']).getSuggestions('git status', 'h');
    expect(status.filter((s) => s.cmd === 'git status').map((s) => s.source)).toEqual(['history']);
  });

  it.each<[string, string, number | null]>([
    ['d', 'docker ps', null],
    ['gst', 'git stash', 10],
    ['ubuntu', 'apt update', 20],
    ['实时进程', 'top', 30],
  ])('%s finds %s with score %s', (q, cmd, score) => {
    const found = engine().getSuggestions(q, null).find((s) => s.cmd === cmd);
    if (score === null) expect(found).toBeUndefined();
    else expect(found?.score).toBe(score);
  });

  it('snippets are matched on their name and suggest their content; a failing history still lets the rest answer', () => {
    const e = new CommandSuggestionEngine(() => {
      throw new Error('no store');
    });
    e.updateSnippets([{ name: 'deploy', content: './deploy.sh --prod', description: 'ship it' }]);
    const [first] = e.getSuggestions('depl', 'h');
    expect(first).toMatchObject({ cmd: './deploy.sh --prod', desc: '[deploy] ship it', source: 'snippet' });
  });
});

describe('accepting a suggestion', () => {
  it.each<[string, string, 'command' | 'snippet', string, string]>([
    ['git st', 'git status', 'command', 'append', 'atus'],
    ['GIT ST', 'git status', 'command', 'replace', '\x7f'.repeat(6) + 'git status'],
    ['stat', 'git status', 'command', 'replace', '\x7f'.repeat(4) + 'git status'],
    ['dep', 'deploy', 'snippet', 'replace', '\x7f'.repeat(3) + 'deploy'],
  ])('%s + %s', (input, cmd, source, mode, keys) => {
    const applied = applySuggestion(input, { cmd, source });
    expect(applied.mode).toBe(mode);
    expect(keystrokesOf(applied)).toBe(keys);
    expect(applied.resultingInput).toBe(cmd);
  });
});
