import { describe, expect, it, vi } from 'vitest';
import type { TreeEntry } from './tree';

// The listings a book of `chapters` chapters answers, the first act holding two of them.
let listing: { Manuscript: TreeEntry[]; Notes: TreeEntry[] } = { Manuscript: [], Notes: [] };
vi.mock('../common/bridge', () => ({
  invokeCommand: async (name: string, args: { section?: 'Manuscript' | 'Notes' }) =>
    name === 'list_tree_entries' ? listing[args.section!].map((e) => ({ ...e })) : []
}));
const { Manuscript } = await import('./manuscript.svelte');
type Ports = ConstructorParameters<typeof Manuscript>;

const BOOK = '/books/long';
const row = (relativePath: string, kind: string, depth: number, orderIndex: number, wordCount: number | null): TreeEntry => ({
  title: relativePath, relativePath, kind, depth, isDocument: true, orderIndex, wordCount
});
function book(chapters: number) {
  const manuscript = [row('manuscript/act-1.md', 'act', 1, 0, 10), row('manuscript/act-1/chapter-1.md', 'chapter', 2, 1, 100), row('manuscript/act-1/chapter-2.md', 'chapter', 2, 2, 100)];
  for (let i = 3; i <= chapters; i++) manuscript.push(row(`manuscript/chapter-${i}.md`, 'chapter', 1, i, 1000));
  return { Manuscript: manuscript, Notes: [row('notes/idea.md', 'note', 1, 1, null)] };
}
async function opened(chapters: number) {
  listing = book(chapters);
  const m = new Manuscript({ native: false } as unknown as Ports[0], {} as Ports[1], { treeListed: () => {} } as unknown as Ports[2]);
  await m.loadSectionTree('Manuscript', BOOK);
  return m;
}

describe('a keystroke in a long book', () => {
  it.each([365, 5840])('redraws the count of the open chapter alone, or with its act (%i chapters)', async (chapters) => {
    const m = await opened(chapters);
    const counts = m.treeCounts(BOOK)!;
    const key = (path: string, words: number) => {
      const before = counts.rowChanges;
      m.showLiveWordCount(BOOK, path, words);
      return counts.rowChanges - before;
    };
    m.showLiveWordCount(BOOK, 'manuscript/chapter-100.md', 1000);
    expect([key('manuscript/chapter-100.md', 1001), key('manuscript/chapter-100.md', 1002)]).toEqual([1, 1]);
    expect(m.rowWords(BOOK, 'manuscript/chapter-100.md')).toBe(1002);
    expect(m.bookWords(BOOK)).toBe(210 + (chapters - 2) * 1000 + 2);
    // A key that changes no count (inside a word) redraws nothing.
    expect(key('manuscript/chapter-100.md', 1002)).toBe(0);
    // In an act: the chapter and the act; opening it puts chapter 100 back to its listed count.
    expect(key('manuscript/act-1/chapter-2.md', 100)).toBe(1);
    expect(key('manuscript/act-1/chapter-2.md', 101)).toBe(2);
    expect([m.rowWords(BOOK, 'manuscript/act-1.md'), m.rowWords(BOOK, 'manuscript/chapter-100.md')]).toEqual([211, 1000]);
  });

  it('a save listed again redraws the rows whose listing changed, keeping the other rows as they were', async () => {
    const m = await opened(365);
    const before = m.manuscriptTree(BOOK);
    m.showLiveWordCount(BOOK, 'manuscript/chapter-7.md', 1004);
    const counts = m.treeCounts(BOOK)!;
    const changes = counts.rowChanges;
    listing.Manuscript = listing.Manuscript.map((e) => (e.relativePath === 'manuscript/chapter-7.md' ? { ...e, wordCount: 1004 } : e));
    await m.reloadSectionTree('Manuscript', BOOK);
    const after = m.manuscriptTree(BOOK);
    const kept = after.filter((r, i) => r === before[i]).length;
    expect(after.length - kept).toBe(1);
    expect(after.find((r) => r.relativePath === 'manuscript/chapter-7.md')!.wordCount).toBe(1004);
    // The live count already showed the saved one: no row's count changes.
    expect(counts.rowChanges - changes).toBe(0);
    expect(m.rowWords(BOOK, 'manuscript/chapter-7.md')).toBe(1004);
  });
});

describe('the trees listed again after an autosave', () => {
  it.each([365, 5840])('take in the saved row alone and end as a fresh build would (%i chapters)', async (chapters) => {
    const { buildManuscriptTree } = await import('./tree');
    const m = await opened(chapters);
    m.showLiveWordCount(BOOK, 'manuscript/act-1/chapter-2.md', 150);
    const taken = m.rowsTakenIn;
    listing.Manuscript = listing.Manuscript.map((e) => (e.relativePath === 'manuscript/act-1/chapter-2.md' ? { ...e, wordCount: 150 } : e));
    // The page's reload: the Manuscript listing, then the Notes one, the same as before.
    await m.reloadSectionTree('Manuscript', BOOK);
    expect(m.rowsTakenIn - taken).toBe(1);
    expect(m.manuscriptTree(BOOK)).toEqual(buildManuscriptTree(listing.Manuscript, listing.Notes));
    expect([m.rowWords(BOOK, 'manuscript/act-1.md'), m.rowWords(BOOK, 'manuscript/act-1/chapter-2.md')]).toEqual([260, 150]);
    expect(m.bookWords(BOOK)).toBe(260 + (chapters - 2) * 1000);
    // Closed, the chapter shows its listed count.
    m.showLiveWordCount(BOOK, null);
    expect(m.rowWords(BOOK, 'manuscript/act-1/chapter-2.md')).toBe(150);
  });

  it('leave a book without notes as it was when the Notes listing is empty again', async () => {
    listing = { ...book(365), Notes: [] };
    const m = new Manuscript({ native: false } as unknown as Ports[0], {} as Ports[1], { treeListed: () => {} } as unknown as Ports[2]);
    await m.loadSectionTree('Manuscript', BOOK);
    const tree = m.manuscriptTree(BOOK);
    const taken = m.rowsTakenIn;
    await m.reloadSectionTree('Notes', BOOK);
    expect(m.rowsTakenIn - taken).toBe(0);
    expect(m.manuscriptTree(BOOK)).toBe(tree);
  });

  it('build the tree anew when a row moves, a count appears or the rows change', async () => {
    const { buildManuscriptTree } = await import('./tree');
    const m = await opened(20);
    const check = async (change: (rows: TreeEntry[]) => TreeEntry[]) => {
      listing.Manuscript = change(listing.Manuscript);
      await m.reloadSectionTree('Manuscript', BOOK);
      expect(m.manuscriptTree(BOOK)).toEqual(buildManuscriptTree(listing.Manuscript, listing.Notes));
      const sum = listing.Manuscript.reduce((n, e) => n + (e.wordCount ?? 0), 0);
      expect(m.bookWords(BOOK)).toBe(sum);
    };
    await check((rows) => rows.map((e) => (e.relativePath === 'manuscript/chapter-3.md' ? { ...e, orderIndex: 99 } : e)));
    expect(m.manuscriptTree(BOOK).filter((r) => r.kind === 'chapter').at(-1)!.relativePath).toBe('manuscript/chapter-3.md');
    await check((rows) => rows.map((e) => (e.relativePath === 'manuscript/chapter-4.md' ? { ...e, wordCount: null } : e)));
    await check((rows) => rows.map((e) => (e.relativePath === 'manuscript/chapter-4.md' ? { ...e, wordCount: 7 } : e)));
    await check((rows) => rows.filter((e) => e.relativePath !== 'manuscript/chapter-5.md'));
  });
});
