// Assembles one language's text tree from its base tree and a flat table of later additions
// whose keys are full dotted paths.

export interface TextTree {
  [key: string]: string | TextTree;
}

function isTree(value: unknown): value is TextTree {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** "a.b.c": "x" -> {a: {b: {c: "x"}}}; a text met where a branch is needed becomes a branch. */
export function unflatten(flat: Record<string, string>): TextTree {
  const root: TextTree = {};
  for (const [path, text] of Object.entries(flat)) {
    const parts = path.split('.');
    let node = root;
    for (const part of parts.slice(0, -1)) {
      const next = node[part];
      if (!isTree(next)) node[part] = {};
      node = node[part] as TextTree;
    }
    node[parts[parts.length - 1]] = text;
  }
  return root;
}

/** Branches merge recursively; any other value of `over` replaces the one of `base`. */
export function mergeTrees(base: TextTree, over: TextTree): TextTree {
  const out: TextTree = { ...base };
  for (const [key, value] of Object.entries(over)) {
    const existing = out[key];
    out[key] = isTree(value) && isTree(existing) ? mergeTrees(existing, value) : value;
  }
  return out;
}

export function buildResources(base: TextTree, additions: Record<string, string> = {}): TextTree {
  return mergeTrees(base, unflatten(additions));
}
