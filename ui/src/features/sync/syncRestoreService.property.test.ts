import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';
import { FakeStore } from './testing/fakeStore';

const core = vi.hoisted(() => ({ store: null as unknown as { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> } }));
vi.mock('../../lib/bridge', () => ({ invoke: (cmd: string, args?: Record<string, unknown>) => core.store.invoke(cmd, args) }));

const { compareData, getUnifiedData, restore, VALID } = await import('./syncRestoreService');

// Elements of every shape, leaning towards the ones that look like records.
const element = fc.oneof(
  fc.jsonValue(),
  fc.record(
    {
      id: fc.oneof(fc.string(), fc.integer(), fc.constant(null)),
      name: fc.oneof(fc.string(), fc.integer(), fc.constant(null)),
      ip: fc.oneof(fc.string(), fc.integer()),
      path: fc.oneof(fc.string(), fc.integer()),
      password: fc.oneof(fc.string(), fc.constant(null)),
      groupId: fc.string(),
      credentialType: fc.string(),
    },
    { requiredKeys: [] },
  ),
);
const lists = fc.record({
  hosts: fc.array(element, { maxLength: 6 }),
  hostOrder: fc.array(fc.oneof(fc.string(), fc.integer()), { maxLength: 4 }),
  groups: fc.array(element, { maxLength: 4 }),
  hostGroups: fc.option(fc.array(element, { maxLength: 3 }), { nil: undefined }),
  snippets: fc.array(element, { maxLength: 4 }),
  snippetGroups: fc.array(element, { maxLength: 3 }),
  notes: fc.array(element, { maxLength: 4 }),
  noteGroups: fc.array(element, { maxLength: 3 }),
  credentials: fc.array(element, { maxLength: 4 }),
});
const decrypted = fc.oneof(
  lists.map((data) => ({ isLegacy: false, snapshot: { data } })),
  fc.record({ hosts: fc.array(element), commands: fc.array(element), commandGroups: fc.array(element), notes: fc.array(element) }).map((l) => ({ isLegacy: true, legacyData: l })),
);

const KIND_OF: Record<string, keyof typeof VALID> = {
  create_host: 'hosts', update_host: 'hosts', create_group: 'groups', create_snippet: 'snippets', update_snippet: 'snippets',
  create_note: 'notes', update_note: 'notes', create_snippet_group: 'snippetGroups', update_snippet_group: 'snippetGroups',
  create_note_group: 'noteGroups', update_note_group: 'noteGroups', create_credential: 'credentials', update_credential: 'credentials',
};

describe('restoring any decrypted bundle', () => {
  it('never throws and never sends an element it cannot identify', async () => {
    await fc.assert(
      fc.asyncProperty(decrypted, fc.constantFrom('merge', 'replace'), async (result, mode) => {
        const store = new FakeStore();
        store.hosts = [{ id: 'L', name: 'web', ip: '1', port: 22 }];
        core.store = store;
        const data = getUnifiedData(result as never);
        await compareData(data, mode as 'merge' | 'replace');
        const outcome = await restore(data, mode as 'merge' | 'replace');
        expect(outcome.errors.every((e) => typeof e === 'string')).toBe(true);
        for (const [cmd, args] of store.calls) {
          const kind = KIND_OF[cmd];
          if (!kind || !args) continue;
          const sent = (args.input ?? args.item ?? args.note ?? args.group) as Record<string, unknown> | undefined;
          if (cmd === 'create_host') expect(VALID.hosts(sent)).toBe(true);
          if (cmd === 'create_group') expect(typeof sent?.path).toBe('string');
          if (['create_snippet', 'update_snippet', 'create_note', 'update_note', 'create_snippet_group', 'update_snippet_group', 'create_note_group', 'update_note_group'].includes(cmd)) {
            expect(typeof sent?.id === 'string' && sent.id.trim() !== '').toBe(true);
          }
          if (cmd === 'update_host' || cmd === 'update_credential') expect(typeof args.id).toBe('string');
        }
      }),
      { numRuns: 150 },
    );
  });
});
