import { describe, expect, it } from 'vitest';
import type { ResearchItemSummary } from './records';
import { researchRows, visibleResearchRows } from './sidebar';

const item = (id: string, kind: string, collectionId: string | null = null, title = id): ResearchItemSummary => ({
  id, title, kind, collectionId, scopeType: 'book', summary: null, bodyExcerpt: null, tags: [], citationKey: null, linkCount: 0, attachmentCount: 0
});

describe('Research Desk sidebar rows', () => {
  // Newest first, as the store lists them: items before their collections, an orphan, an empty collection.
  const items = [
    item('q1', 'quote_excerpt', 'signals'),
    item('loose', 'idea'),
    item('orphan', 'source', 'gone'),
    item('signals', 'collection', null, 'Signals'),
    item('s1', 'source', 'signals', ''),
    item('empty', 'collection', null, 'Empty shelf'),
    item('old', 'general_note')
  ];

  it('lists collections with their items, then the loose items, and leaves orphans out', () => {
    const rows = researchRows(items);
    expect(rows.map((r) => [r.id, r.depth])).toEqual([
      ['signals', 0], ['q1', 1], ['s1', 1],
      ['empty', 0],
      ['loose', 0], ['old', 0]
    ]);
    expect(rows.find((r) => r.id === 'signals')).toMatchObject({ isCollection: true, hasChildren: true, kind: 'research_collection' });
    expect(rows.find((r) => r.id === 'empty')).toMatchObject({ isCollection: true, hasChildren: false });
  });

  it('titles an untitled row by its kind and describes every row by its kind label', () => {
    const rows = researchRows(items);
    expect(rows.find((r) => r.id === 's1')).toMatchObject({ title: 'Source', kind: 'research_source', description: 'Source', collectionId: 'signals' });
    expect(rows.find((r) => r.id === 'old')).toMatchObject({ title: 'old', kind: 'research_general_note', description: 'Research Note' });
  });

  it('hides the items of a folded collection only', () => {
    const rows = researchRows(items);
    expect(visibleResearchRows(rows, (id) => id === 'signals').map((r) => r.id)).toEqual(['signals', 'empty', 'loose', 'old']);
    expect(visibleResearchRows(rows, () => false)).toHaveLength(rows.length);
  });
});
