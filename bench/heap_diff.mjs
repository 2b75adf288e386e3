// Compares two heap snapshots of one page (Chromium's .heapsnapshot, taken in one DevTools
// session so that an object keeps its id): what the later one holds by kind and constructor,
// against the earlier one, and which of its objects are new (ids the earlier one lacks), with
// a retainer path for the largest groups of new objects.
//
//   node heap_diff.mjs BEFORE.heapsnapshot AFTER.heapsnapshot [groups]
import { readFileSync } from 'node:fs';

function load(path) {
  const s = JSON.parse(readFileSync(path, 'utf8'));
  const m = s.snapshot.meta;
  const nf = m.node_fields.length;
  const ef = m.edge_fields.length;
  const at = (name) => m.node_fields.indexOf(name);
  const [iType, iName, iId, iSize, iEdges] = ['type', 'name', 'id', 'self_size', 'edge_count'].map(at);
  const eType = m.edge_fields.indexOf('type');
  const eName = m.edge_fields.indexOf('name_or_index');
  const eTo = m.edge_fields.indexOf('to_node');
  const types = m.node_types[0];
  const edgeTypes = m.edge_types[0];
  const count = s.nodes.length / nf;
  const firstEdge = new Uint32Array(count + 1);
  for (let i = 0, e = 0; i < count; i++) {
    firstEdge[i] = e;
    e += s.nodes[i * nf + iEdges] * ef;
  }
  firstEdge[count] = s.edges.length;
  // Retainers of each node (its index), for the paths.
  const retainers = Array.from({ length: count }, () => []);
  for (let i = 0; i < count; i++) {
    for (let e = firstEdge[i]; e < firstEdge[i + 1]; e += ef) {
      const kind = edgeTypes[s.edges[e + eType]];
      if (kind === 'weak') continue;
      const to = s.edges[e + eTo] / nf;
      const label = kind === 'element' || kind === 'hidden' ? `[${s.edges[e + eName]}]` : s.strings[s.edges[e + eName]];
      retainers[to].push([i, label]);
    }
  }
  const node = (i) => ({
    type: types[s.nodes[i * nf + iType]],
    name: s.strings[s.nodes[i * nf + iName]],
    id: s.nodes[i * nf + iId],
    size: s.nodes[i * nf + iSize],
  });
  return { count, node, retainers };
}

const key = (n) => {
  const name = n.type === 'string' || n.type === 'concatenated string' || n.type === 'sliced string' ? '' : n.type === 'code' || n.type === 'hidden' || n.type === 'array' ? n.name.replace(/\d+/g, '#').slice(0, 60) : n.name.slice(0, 60);
  return `${n.type} ${name}`.trim();
};

const [, , beforePath, afterPath, groupsArg] = process.argv;
if (!beforePath || !afterPath) {
  console.error('usage: node heap_diff.mjs BEFORE.heapsnapshot AFTER.heapsnapshot [groups]');
  process.exit(2);
}
const groups = Number(groupsArg || 30);
const before = load(beforePath);
const after = load(afterPath);

const totals = (snap) => {
  const by = new Map();
  let all = 0;
  for (let i = 0; i < snap.count; i++) {
    const n = snap.node(i);
    const k = key(n);
    const t = by.get(k) ?? { size: 0, count: 0 };
    t.size += n.size;
    t.count += 1;
    by.set(k, t);
    all += n.size;
  }
  return { by, all };
};
const tb = totals(before);
const ta = totals(after);
const kib = (b) => `${(b / 1024).toFixed(1)} KiB`;
console.log(`self sizes: before ${kib(tb.all)} (${before.count} objects), after ${kib(ta.all)} (${after.count} objects), ${kib(ta.all - tb.all)} more`);

console.log('\n-- grown most (after minus before, by kind and constructor)');
const keys = new Set([...tb.by.keys(), ...ta.by.keys()]);
const grown = [...keys]
  .map((k) => ({ k, d: (ta.by.get(k)?.size ?? 0) - (tb.by.get(k)?.size ?? 0), c: (ta.by.get(k)?.count ?? 0) - (tb.by.get(k)?.count ?? 0), after: ta.by.get(k)?.size ?? 0 }))
  .sort((a, b) => b.d - a.d);
for (const g of grown.slice(0, groups)) console.log(`${kib(g.d).padStart(12)} ${String(g.c).padStart(7)} objs  (${kib(g.after)} now)  ${g.k}`);
console.log('-- shrunk most');
for (const g of grown.slice(-8).reverse()) console.log(`${kib(g.d).padStart(12)} ${String(g.c).padStart(7)} objs  ${g.k}`);

// New objects: ids the earlier snapshot does not have.
const oldIds = new Set();
for (let i = 0; i < before.count; i++) oldIds.add(before.node(i).id);
const fresh = new Map();
let freshAll = 0;
for (let i = 0; i < after.count; i++) {
  const n = after.node(i);
  if (oldIds.has(n.id)) continue;
  const k = key(n);
  const g = fresh.get(k) ?? { size: 0, count: 0, examples: [] };
  g.size += n.size;
  g.count += 1;
  if (g.examples.length < 3) g.examples.push(i);
  fresh.set(k, g);
  freshAll += n.size;
}
console.log(`\n-- new since the earlier snapshot: ${kib(freshAll)}, by kind and constructor`);
const path = (snap, i) => {
  // The shortest chain of retainers up to a root (breadth first, up to 12 steps).
  const seen = new Set([i]);
  let level = [[i, []]];
  for (let depth = 0; depth < 12 && level.length; depth++) {
    const next = [];
    for (const [at, chain] of level) {
      for (const [from, label] of snap.retainers[at]) {
        if (seen.has(from)) continue;
        seen.add(from);
        const f = snap.node(from);
        const step = [...chain, `${label} <- ${f.type} ${f.name.slice(0, 40)}`];
        if (f.type === 'synthetic' || f.name.startsWith('Window')) return step;
        next.push([from, step]);
      }
    }
    level = next.slice(0, 2000);
  }
  return level[0]?.[1] ?? ['(no retainer)'];
};
for (const [k, g] of [...fresh.entries()].sort((a, b) => b[1].size - a[1].size).slice(0, groups)) {
  console.log(`${kib(g.size).padStart(12)} ${String(g.count).padStart(7)} objs  ${k}`);
  if (g.size > 16 * 1024) console.log(`             via ${path(after, g.examples[0]).join('  ')}`);
}
