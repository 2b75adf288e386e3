import { render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../../i18n';
import { ToastProvider } from '../../components/Toast';
import { normalizeHost } from '../../store/hostNormalize';
import { EXPANDED_KEY, GroupSidebar } from './GroupSidebar';

const store = vi.hoisted(() => ({ current: {} as Record<string, unknown> }));
vi.mock('../../store/GlobalProvider', () => ({ useGlobalStore: () => store.current }));

function storeWith(loaded: boolean, groups: string[]) {
  return {
    inventoryLoaded: loaded,
    groups,
    hosts: groups.map((g, i) => normalizeHost({ id: `h${i}`, name: `h${i}`, ip: '10.0.0.1', group: g })),
    tags: [],
    groupTags: {},
    groupCounts: {},
    addGroup: vi.fn(),
    deleteGroup: vi.fn(),
    updateHost: vi.fn(),
    updateGroupTags: vi.fn(),
  };
}

function sidebar() {
  return (
    <ToastProvider>
      <GroupSidebar selectedGroup={null} selectedTag={null} groupOrder={[]} onSelectGroup={() => {}} onSelectTag={() => {}}
        onOpenManager={() => {}} onOpenCredentials={() => {}} />
    </ToastProvider>
  );
}

describe('group sidebar', () => {
  beforeEach(async () => {
    await i18n.changeLanguage('en-US');
    localStorage.clear();
  });

  // The sidebar may mount before the host list has loaded: the saved expanded groups must
  // survive that moment, and open once their groups are there.
  it('keeps the saved expanded groups until the inventory has loaded', () => {
    localStorage.setItem(EXPANDED_KEY, JSON.stringify(['ops/db']));
    store.current = storeWith(false, []);
    const view = render(sidebar());
    expect(JSON.parse(localStorage.getItem(EXPANDED_KEY)!)).toEqual(['ops/db']);

    store.current = storeWith(true, ['ops/db/primary', 'web']);
    view.rerender(sidebar());
    expect(JSON.parse(localStorage.getItem(EXPANDED_KEY)!)).toEqual(['ops', 'ops/db', 'web']);
    expect(screen.getAllByTestId('group-node').map((n) => n.textContent)).toEqual(
      expect.arrayContaining([expect.stringContaining('primary')]),
    );

    // Once loaded, a path that went away is forgotten.
    store.current = storeWith(true, ['web']);
    view.rerender(sidebar());
    expect(JSON.parse(localStorage.getItem(EXPANDED_KEY)!)).toEqual(['web']);
  });
});
