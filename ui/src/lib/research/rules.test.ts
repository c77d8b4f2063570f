import { describe, expect, it } from 'vitest';
import type { ResearchItemDetail, ResearchItemSummary } from './records';
import {
  blanks,
  draftFromDetail,
  emptyDraft,
  emptyListText,
  kindLabel,
  linkChipLabel,
  listRequest,
  rowExcerpt,
  rowMeta,
  saveRequest,
  scopeIdFor,
  scopeLabel,
  sidebarCreateRequest,
  tagChoices
} from './rules';

const BOOK = '/home/w/Books/tide';

const summary = (over: Partial<ResearchItemSummary> = {}): ResearchItemSummary => ({
  id: 'r1',
  title: 'Wow signal',
  kind: 'source',
  collectionId: null,
  scopeType: 'book',
  summary: null,
  bodyExcerpt: null,
  tags: [],
  citationKey: null,
  linkCount: 0,
  attachmentCount: 0,
  ...over
});

describe('labels', () => {
  it.each([
    ['canon_note', 'Canon Note'],
    ['source', 'Source'],
    ['research_note', 'Research Note'],
    ['quote_excerpt', 'Quote / Excerpt'],
    ['idea', 'Idea'],
    ['collection', 'Collection'],
    // Kinds older stores still hold.
    ['general_note', 'Research Note'],
    ['quote', 'Quote / Excerpt'],
    ['excerpt', 'Quote / Excerpt'],
    ['field_recording_log', 'field recording log']
  ])('kind %s reads %s', (kind, label) => expect(kindLabel(kind)).toBe(label));

  it.each([
    ['needs_review', 'needs review'],
    ['archive_item', 'archive item'],
    ['inspiration_for', 'inspiration for'],
    ['continuity_rule', 'continuity rule'],
    ['codex_entry', 'codex entry'],
    ['active', 'active']
  ])('%s is shown as %s', (value, shown) => expect(blanks(value)).toBe(shown));

  it('names the scopes and files the series canon under the book', () => {
    expect([scopeLabel('book'), scopeLabel('series'), scopeLabel('global')]).toEqual(['This Book', 'Series Canon', 'Global']);
    expect(scopeIdFor('book', BOOK)).toBe(BOOK);
    expect(scopeIdFor('series', BOOK)).toBe(`${BOOK}:series`);
  });

  it('reads a link chip as its relationship and the best name of its target', () => {
    const link = { id: 'l', targetType: 'chapter', targetId: 'ch-1', targetPath: null, targetLabel: null, relationshipType: 'appears_in' };
    expect(linkChipLabel(link)).toBe('appears in: ch-1');
    expect(linkChipLabel({ ...link, targetPath: 'manuscript/ch-1.md' })).toBe('appears in: manuscript/ch-1.md');
    expect(linkChipLabel({ ...link, targetPath: 'manuscript/ch-1.md', targetLabel: 'The Harbour' })).toBe('appears in: The Harbour');
  });
});

describe('list rows', () => {
  it.each([
    [{ summary: 'Short', bodyExcerpt: 'Body', citationKey: 'k' }, 'Short'],
    [{ bodyExcerpt: 'Body', citationKey: 'k' }, 'Body'],
    [{ summary: '', bodyExcerpt: '', citationKey: 'k' }, 'k'],
    [{}, 'This Book'],
    [{ scopeType: 'series' }, 'Series Canon']
  ])('excerpt of %o is %s', (over, excerpt) => expect(rowExcerpt(summary(over))).toBe(excerpt));

  it('adds the citation key and the counts that are there', () => {
    expect(rowMeta(summary())).toEqual([]);
    expect(rowMeta(summary({ citationKey: 'ehman1977', linkCount: 1, attachmentCount: 3 }))).toEqual(['@ehman1977', '1 link', '3 files']);
  });

  it('offers the loaded tags once, in the locale order, and keeps the chosen one', () => {
    const items = [summary({ tags: ['seti', 'Riverbraid'] }), summary({ tags: ['continuity', 'seti'] })];
    expect(tagChoices(items)).toEqual(['continuity', 'Riverbraid', 'seti']);
    expect(tagChoices([], 'seti')).toEqual(['seti']);
  });

  it('sends each filter only when it is set', () => {
    expect(listRequest(BOOK, { scope: 'book', query: '  ', kind: '', status: '', tag: '' })).toEqual({
      request: { projectPath: BOOK, scopeType: 'book', limit: 300 }
    });
    expect(listRequest(BOOK, { scope: 'series', query: ' wow ', kind: 'idea', status: 'archived', tag: 'seti' })).toEqual({
      request: { projectPath: BOOK, scopeType: 'series', kind: 'idea', status: 'archived', tag: 'seti', query: 'wow', limit: 300 }
    });
  });

  it('says an empty list comes of the search or a filter, not of an empty desk', () => {
    const filters = { scope: 'book' as const, query: '', kind: '', status: 'active', tag: '' };
    expect(emptyListText(filters).title).toBe('No research items yet');
    expect(emptyListText({ ...filters, query: '  ' }).title).toBe('No research items yet');
    expect(emptyListText({ ...filters, query: ' Türpe ' }).title).toBe('No research items match "Türpe"');
    expect(emptyListText({ ...filters, kind: 'quote' }).title).toBe('No research items match these filters');
    expect(emptyListText({ ...filters, tag: 'seti' }).title).toBe('No research items match these filters');
  });
});

describe('the draft and its save request', () => {
  it('starts a draft of the kind asked for', () => {
    expect(emptyDraft()).toMatchObject({ kind: 'research_note', sourceType: 'other', status: 'active', collectionId: '' });
    expect(emptyDraft('source', 'c1')).toMatchObject({ kind: 'source', sourceType: 'book', collectionId: 'c1' });
    expect(emptyDraft('collection', 'c1').collectionId).toBe('');
  });

  it('fills the draft from a stored item, with defaults for what is missing', () => {
    const detail: ResearchItemDetail = {
      item: { ...summary({ tags: ['seti', 'radio'] }), body: null, sourceType: null, status: '' },
      sourceMetadata: { citationKey: 'ehman1977', authors: ['Jerry Ehman', 'Bob Dixon'], containerTitle: null, publisher: 'OSU', issuedDate: '1977', url: null, doi: null, isbn: null },
      attachments: [],
      links: [],
      notes: []
    };
    expect(draftFromDetail(detail)).toEqual({
      ...emptyDraft('source'),
      title: 'Wow signal',
      sourceType: 'other',
      tagsText: 'seti, radio',
      citationKey: 'ehman1977',
      authorsText: 'Jerry Ehman; Bob Dixon',
      publisher: 'OSU',
      issuedDate: '1977'
    });
  });

  it('refuses an empty title', () => {
    expect(saveRequest(BOOK, BOOK, 'book', { ...emptyDraft(), title: '   ' })).toEqual({ error: 'Title is required.' });
  });

  it('leaves out what is empty and what only sources carry', () => {
    const draft = { ...emptyDraft('idea', 'c1'), title: ' Bonded thought ', tagsText: ' continuity, ,seti ,', citationKey: 'x', authorsText: 'A' };
    expect(saveRequest(BOOK, BOOK, 'series', draft)).toEqual({
      request: { projectPath: BOOK, scopeType: 'series', scopeId: `${BOOK}:series`, title: 'Bonded thought', kind: 'idea', collectionId: 'c1', tags: ['continuity', 'seti'], status: 'active' }
    });
    const collection = { ...emptyDraft('collection'), title: 'Signals', collectionId: 'c1', summary: 'Radio', body: ' ' };
    expect(saveRequest(BOOK, BOOK, 'book', collection, 'id-7')).toEqual({
      request: { projectPath: BOOK, id: 'id-7', scopeType: 'book', scopeId: BOOK, title: 'Signals', kind: 'collection', summary: 'Radio', tags: [], status: 'active' }
    });
  });

  it('sends a source with its type and metadata, authors split at semicolons', () => {
    const draft = { ...emptyDraft('source'), title: 'Wow!', sourceType: 'article', authorsText: 'Jerry Ehman; ; Bob Dixon ;', citationKey: ' ehman1977 ', issuedDate: '1977', doi: '' };
    const built = saveRequest(BOOK, BOOK, 'book', draft);
    expect(built).toEqual({
      request: {
        projectPath: BOOK, scopeType: 'book', scopeId: BOOK, title: 'Wow!', kind: 'source', sourceType: 'article', tags: [], status: 'active',
        sourceMetadata: { citationKey: 'ehman1977', authors: ['Jerry Ehman', 'Bob Dixon'], title: 'Wow!', issuedDate: '1977', sourceFormat: 'manual' }
      }
    });
  });

  it('sends back the stored metadata the form does not show, so a save keeps what an import brought', () => {
    const draft = { ...emptyDraft('source'), title: 'Contact' };
    const stored = {
      citationKey: 'sagan1985', authors: ['Carl Sagan'], containerTitle: null, publisher: null, issuedDate: null, url: null, doi: null, isbn: null,
      editors: ['Ann Druyan'], accessedDate: null, pageRange: '1-432', volume: '', issue: null, rawImportJson: '{"format":"bibtex"}'
    };
    const built = saveRequest(BOOK, BOOK, 'book', draft, 'id-1', stored);
    expect('request' in built && built.request.sourceMetadata).toEqual({
      authors: [], title: 'Contact', editors: ['Ann Druyan'], pageRange: '1-432', rawImportJson: '{"format":"bibtex"}', sourceFormat: 'manual'
    });
  });

  it('makes sidebar items under the book, sources as books, collections outside collections', () => {
    expect(sidebarCreateRequest(BOOK, 'source')).toEqual({
      request: { projectPath: BOOK, scopeType: 'book', scopeId: BOOK, title: 'Untitled Source', kind: 'source', sourceType: 'book', status: 'active' }
    });
    expect(sidebarCreateRequest(BOOK, 'quote_excerpt', 'c1').request).toMatchObject({ title: 'Untitled Quote / Excerpt', collectionId: 'c1' });
    expect(sidebarCreateRequest(BOOK, 'collection', 'c1').request).not.toHaveProperty('collectionId');
  });
});
