// A local store that answers the inventory commands the sync screens and the restore use, in
// memory, for the page's tests. It records every call, and refuses what the real store refuses
// for identity: a host without a text name, a record without a text id.
type Item = Record<string, unknown>;

const SNAKE: Record<string, string> = {
  auth_method: 'authMethod',
  private_key: 'privateKey',
  os_type: 'osType',
  os_distribution: 'osDistribution',
  serial_config: 'serialConfig',
  session_log: 'sessionLog',
  local_commands: 'localCommands',
  x11_forward: 'x11Forward',
  rdp_options: 'rdpOptions',
  credential_id: 'credentialId',
};

export class FakeStore {
  hosts: Item[] = [];
  groups: Item[] = [];
  snippets: Item[] = [];
  snippetGroups: Item[] = [];
  notes: Item[] = [];
  noteGroups: Item[] = [];
  credentials: Item[] = [];
  settings: Record<string, string> = {};
  calls: Array<[string, Record<string, unknown> | undefined]> = [];
  /** Answers of other commands, by name. */
  extra: Record<string, (args?: Record<string, unknown>) => unknown> = {};
  private next = 1;

  writes(): Array<[string, Record<string, unknown> | undefined]> {
    return this.calls.filter(([c]) => /^(create|update)_|^set_setting$/.test(c));
  }

  async invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push([cmd, args]);
    const a = (args ?? {}) as Record<string, Item>;
    const clone = <T>(x: T): T => JSON.parse(JSON.stringify(x)) as T;
    const byId = (list: Item[], id: unknown) => list.find((x) => x.id === id);
    const needId = (x: Item) => {
      if (typeof x.id !== 'string' || x.id === '') throw new Error('missing field `id`');
    };
    switch (cmd) {
      case 'list_hosts':
        return clone(this.hosts);
      case 'list_groups':
        return clone(this.groups);
      case 'list_snippets':
        return clone(this.snippets);
      case 'list_snippet_groups':
        return clone(this.snippetGroups);
      case 'list_notes':
        return clone(this.notes);
      case 'list_note_groups':
        return clone(this.noteGroups);
      case 'list_tags':
      case 'list_group_tags':
        return [];
      case 'list_credentials':
        return clone(this.credentials);
      case 'list_syncable_credentials':
        return clone(this.credentials.filter((c) => c.syncEnabled));
      case 'create_host': {
        const input = clone(a.input);
        if (typeof input.name !== 'string') throw new Error('missing field `name`');
        const host = { ...input, id: typeof input.id === 'string' ? input.id : `host-${this.next++}` };
        this.hosts.push(host);
        return clone(host);
      }
      case 'update_host': {
        const host = byId(this.hosts, a.id);
        if (!host) throw new Error('主机不存在');
        for (const [k, v] of Object.entries(clone(a.updates))) host[SNAKE[k] ?? k] = v;
        return clone(host);
      }
      case 'create_group': {
        const path = a.input.path;
        if (typeof path !== 'string') throw new Error('missing field `path`');
        this.groups.push({ path, parent_path: a.input.parent_path ?? null });
        return { path };
      }
      case 'create_snippet_group':
      case 'create_note_group': {
        needId(a.group);
        (cmd === 'create_snippet_group' ? this.snippetGroups : this.noteGroups).push(clone(a.group));
        return null;
      }
      case 'update_snippet_group':
      case 'update_note_group': {
        const list = cmd === 'update_snippet_group' ? this.snippetGroups : this.noteGroups;
        const i = list.findIndex((x) => x.id === a.group.id);
        if (i < 0) throw new Error('not found');
        list[i] = clone(a.group);
        return null;
      }
      case 'create_snippet':
      case 'create_note': {
        const record = cmd === 'create_snippet' ? a.item : a.note;
        needId(record);
        (cmd === 'create_snippet' ? this.snippets : this.notes).push(clone(record));
        return null;
      }
      case 'update_snippet':
      case 'update_note': {
        const record = cmd === 'update_snippet' ? a.item : a.note;
        const list = cmd === 'update_snippet' ? this.snippets : this.notes;
        const i = list.findIndex((x) => x.id === record.id);
        if (i < 0) throw new Error('not found');
        list[i] = clone(record);
        return null;
      }
      case 'create_credential': {
        const input = clone(a.input);
        const c = { ...input, id: typeof input.id === 'string' ? input.id : `cred-${this.next++}` };
        this.credentials.push(c);
        return clone(c);
      }
      case 'update_credential': {
        const c = byId(this.credentials, a.id);
        if (!c) throw new Error('not found');
        Object.assign(c, clone(a.updates));
        return clone(c);
      }
      case 'get_setting':
        return this.settings[String(a.key)] ?? null;
      case 'set_setting':
        this.settings[String(a.key)] = String(a.value);
        return null;
      case 'plugin:app|version':
        return '3.1.63';
      default:
        if (this.extra[cmd]) return this.extra[cmd](args);
        throw new Error(`unknown command ${cmd}`);
    }
  }
}
