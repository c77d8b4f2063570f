// The Research Desk section's rows in the book sidebar: collections with their items, then loose items.
import type { ResearchItemSummary } from './records';
import { kindLabel } from './rules';

export interface ResearchRow {
  id: string;
  title: string;
  /** "research_" and the item's kind, as the tree rows name kinds. */
  kind: string;
  description: string;
  depth: number;
  isCollection: boolean;
  /** The collection a depth-1 row sits in. */
  collectionId: string | null;
  hasChildren: boolean;
}

function row(item: ResearchItemSummary, depth: number, hasChildren = false): ResearchRow {
  const label = kindLabel(item.kind);
  return {
    id: item.id,
    title: item.title || label,
    kind: `research_${item.kind}`,
    description: label,
    depth,
    isCollection: item.kind === 'collection',
    collectionId: depth > 0 ? item.collectionId : null,
    hasChildren
  };
}

export function researchRows(items: ResearchItemSummary[]): ResearchRow[] {
  const collections = items.filter((i) => i.kind === 'collection');
  const known = new Set(collections.map((c) => c.id));
  const inside = new Map<string, ResearchItemSummary[]>();
  for (const item of items) {
    if (item.kind === 'collection' || !item.collectionId) continue;
    // An item whose collection is not listed has nowhere to sit.
    if (!known.has(item.collectionId)) continue;
    const list = inside.get(item.collectionId) ?? [];
    list.push(item);
    inside.set(item.collectionId, list);
  }
  const rows: ResearchRow[] = [];
  for (const c of collections) {
    const members = inside.get(c.id) ?? [];
    rows.push(row(c, 0, members.length > 0));
    for (const m of members) rows.push(row(m, 1));
  }
  for (const item of items) if (item.kind !== 'collection' && !item.collectionId) rows.push(row(item, 0));
  return rows;
}

/** The rows left once folded collections hide their items. */
export function visibleResearchRows(rows: ResearchRow[], folded: (collectionId: string) => boolean): ResearchRow[] {
  return rows.filter((r) => r.depth === 0 || !r.collectionId || !folded(r.collectionId));
}
