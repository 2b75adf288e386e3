import type { Page } from '@playwright/test';
import { expect, invokeReply, test } from './fixtures';

interface HostRecord {
  id: string;
  name: string;
  ip: string;
  port: number;
  username: string;
  group: string;
  tags: string[];
  password: string | null;
  [key: string]: unknown;
}

// The core's replies themselves are checked here, failures included.
const invoke = invokeReply;

async function listHosts(page: Page): Promise<HostRecord[]> {
  const reply = await invoke(page, 'list_hosts');
  expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
  return reply.value as HostRecord[];
}

test('a host is created, listed, updated and deleted through the bridge', async ({ page, core }) => {
  await page.goto(core.url);
  await expect.poll(() => page.evaluate(() => window.__CALVEX_APP_MOUNTED__ === true)).toBe(true);

  expect(await listHosts(page)).toEqual([]);

  const created = await invoke(page, 'create_host', {
    input: {
      name: 'e2e-web',
      protocol: 'SSH',
      ip: '127.0.0.1',
      port: 2222,
      username: 'ops',
      password: 'e2e-secret',
      group: 'e2e/rack',
      tags: ['e2e'],
      osType: 'linux',
    },
  });
  expect(created.ok, JSON.stringify(created.error)).toBe(true);
  const host = created.value as HostRecord;
  expect(host.id).toMatch(/^[0-9a-f-]{36}$/);
  expect(host).toMatchObject({ name: 'e2e-web', port: 2222, group: 'e2e/rack', tags: ['e2e'], password: 'e2e-secret' });

  const listed = await listHosts(page);
  expect(listed).toHaveLength(1);
  expect(listed[0]).toMatchObject({ id: host.id, name: 'e2e-web', tags: ['e2e'], password: 'e2e-secret' });
  const counts = await invoke(page, 'list_group_counts');
  expect(counts).toEqual({ ok: true, value: [['e2e/rack', 1]] });

  // Update keys are snake_case; tags stay when the update does not carry them.
  const updated = await invoke(page, 'update_host', {
    id: host.id,
    updates: { name: 'e2e-web-2', port: 2200, os_distribution: 'Debian' },
  });
  expect(updated.ok, JSON.stringify(updated.error)).toBe(true);
  expect(updated.value).toMatchObject({ id: host.id, name: 'e2e-web-2', port: 2200, osDistribution: 'Debian', tags: ['e2e'] });
  expect((await listHosts(page))[0]).toMatchObject({ name: 'e2e-web-2', port: 2200, password: 'e2e-secret' });

  // A call the command cannot read is refused with the dispatcher's text and changes nothing.
  expect(await invoke(page, 'update_host', { id: host.id })).toEqual({
    ok: false,
    error: 'invalid args `updates` for command `update_host`: command update_host missing required key updates',
  });
  expect(await invoke(page, 'update_host', { id: 'no-such-host', updates: { name: 'x' } })).toEqual({
    ok: false,
    error: '未找到主机',
  });

  expect(await invoke(page, 'delete_host', { id: host.id })).toEqual({ ok: true, value: null });
  expect(await listHosts(page)).toEqual([]);
  expect(await invoke(page, 'delete_host', { id: host.id })).toEqual({ ok: true, value: null });
});
