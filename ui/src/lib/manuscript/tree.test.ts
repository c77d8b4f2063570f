import { describe, expect, it } from 'vitest';
import { TreeCounts } from './counts.svelte';
import {
  MANUSCRIPT_NOTES_PATH, buildManuscriptTree, chapterNotesDirectory, dropPlace, isDropTarget, isFolded, treeWindow, visibleRows, type TreeEntry
} from './tree';

const e = (relativePath: string, kind: string, orderIndex: number | null, wordCount: number | null = null, extra: Partial<TreeEntry> = {}): TreeEntry => ({
  title: relativePath.split('/').pop()!.replace(/\.md$/, ''),
  relativePath,
  kind,
  depth: relativePath.split('/').length - 1,
  isDocument: true,
  orderIndex,
  wordCount,
  ...extra
});

describe('buildManuscriptTree', () => {
  const manuscript = [
    e('manuscript/act-2/chapter-1.md', 'chapter', 1000, 50),
    e('manuscript/act-10.md', 'act', 3000, 5),
    e('manuscript/act-2.md', 'act', 2000, 0),
    e('manuscript/prologue.md', 'prologue', 500, 40),
    e('manuscript/act-2/chapter-10/prose.md', 'chapter', 3000, 7, { depth: 2 }),
    e('manuscript/act-2/chapter-2.md', 'chapter', 2000, null),
    e('manuscript/act-10/chapter-1.md', 'chapter', 1000, 11),
    e('manuscript/readme.txt', 'file', null)
  ];
  const notes = [
    e('manuscript/act-2/chapter-2.notes/idea.md', 'note', 1),
    e('manuscript/act-2/chapter-10/notes/a.md', 'note', 1),
    e('notes/linked.md', 'note', 2, null, { linkedChapter: ' manuscript/act-10/chapter-1.md ' }),
    e('notes/loose.md', 'note', 3)
  ];
  const rows = buildManuscriptTree(manuscript, notes);

  it('orders units by their containers, each chapter followed by its notes, loose notes last', () => {
    expect(rows.map((r) => `${r.depth} ${r.relativePath}`)).toEqual([
      '1 manuscript/prologue.md',
      '1 manuscript/act-2.md',
      '2 manuscript/act-2/chapter-1.md',
      '3 __folionest__/chapter-notes/manuscript%2Fact-2%2Fchapter-1.md',
      '2 manuscript/act-2/chapter-2.md',
      '3 __folionest__/chapter-notes/manuscript%2Fact-2%2Fchapter-2.md',
      '4 manuscript/act-2/chapter-2.notes/idea.md',
      '2 manuscript/act-2/chapter-10/prose.md',
      '3 __folionest__/chapter-notes/manuscript%2Fact-2%2Fchapter-10%2Fprose.md',
      '4 manuscript/act-2/chapter-10/notes/a.md',
      '1 manuscript/act-10.md',
      '2 manuscript/act-10/chapter-1.md',
      '3 __folionest__/chapter-notes/manuscript%2Fact-10%2Fchapter-1.md',
      '4 notes/linked.md',
      `0 ${MANUSCRIPT_NOTES_PATH}`,
      '1 notes/loose.md'
    ]);
  });

  it('sums word counts of the rows below; no count where none has one', () => {
    const counts = new TreeCounts();
    counts.setRows(rows, manuscript);
    const of = (p: string) => counts.rowWords(p);
    expect(of('manuscript/act-2.md')).toBe(57);
    expect(of('manuscript/act-10.md')).toBe(16);
    expect(of('manuscript/act-2/chapter-2.md')).toBe(null);
    expect(counts.bookWords()).toBe(113);
    // The open chapter's live count stands in for its listed one, in its act and the book too.
    counts.setLive('manuscript/act-2/chapter-1.md', 60);
    expect([of('manuscript/act-2/chapter-1.md'), of('manuscript/act-2.md'), of('manuscript/act-10.md'), counts.bookWords()]).toEqual([60, 67, 16, 123]);
    counts.setLive('manuscript/act-2/chapter-2.md', 9);
    expect([of('manuscript/act-2/chapter-1.md'), of('manuscript/act-2.md'), of('manuscript/act-2/chapter-2.md')]).toEqual([50, 57, null]);
    counts.setLive(null);
    expect(counts.bookWords()).toBe(113);
  });

  it('folds chapters and notes folders by default and hides what is below a folded row', () => {
    const visible = visibleRows(rows, (r) => isFolded(r, undefined, true), true).map((r) => r.relativePath);
    expect(visible).toEqual([
      'manuscript/prologue.md', 'manuscript/act-2.md', 'manuscript/act-2/chapter-1.md', 'manuscript/act-2/chapter-2.md',
      'manuscript/act-2/chapter-10/prose.md', 'manuscript/act-10.md', 'manuscript/act-10/chapter-1.md', MANUSCRIPT_NOTES_PATH
    ]);
  });

  it('a book without chapters has only the manuscript notes folder besides its units', () => {
    const r = buildManuscriptTree([e('manuscript/prologue.md', 'prologue', 1)], [e('notes/n.md', 'note', 1)]);
    expect(r.map((x) => x.relativePath)).toEqual(['manuscript/prologue.md', MANUSCRIPT_NOTES_PATH, 'notes/n.md']);
  });

  it('names the notes directory of a chapter file', () => {
    expect(chapterNotesDirectory('manuscript/a/prose.md')).toBe('manuscript/a/notes');
    expect(chapterNotesDirectory('manuscript/a/chapter-1.md')).toBe('manuscript/a/chapter-1.notes');
  });

  it('never drops an act into its own folder', () => {
    const actRow = rows.find((r) => r.relativePath === 'manuscript/act-2.md')!;
    const own = rows.find((r) => r.relativePath === 'manuscript/act-2/chapter-1.md')!;
    const other = rows.find((r) => r.relativePath === 'manuscript/act-10.md')!;
    expect(isDropTarget(actRow, own)).toBe(false);
    expect(isDropTarget(actRow, other)).toBe(true);
    expect(isDropTarget(own, rows.find((r) => r.relativePath === 'manuscript/act-10/chapter-1.md')!)).toBe(true);
  });
});

describe('treeWindow: the drawn rows of a long tree follow the view in steps', () => {
  // 5,840 rows, a view of 30 rows: 350 drawn, 160 either side.
  const TOTAL = 5840;
  it.each([
    ['the first screen', null, 0, 30, { first: 0, count: 350 }],
    ['a jump far down', null, 3000, 3030, { first: 2840, count: 350 }],
    ['the last screen', null, 5810, 5840, { first: 5490, count: 350 }],
    ['held while 10 rows or more are left below', { first: 0, count: 350 }, 310, 340, { first: 0, count: 350 }],
    ['moved once fewer are left', { first: 0, count: 350 }, 311, 341, { first: 151, count: 350 }],
    ['held while 10 rows or more are left above', { first: 2840, count: 350 }, 2850, 2880, { first: 2840, count: 350 }],
    ['moved scrolling up', { first: 2840, count: 350 }, 2849, 2879, { first: 2689, count: 350 }],
    ['held at the top with no room to move', { first: 0, count: 350 }, 0, 30, { first: 0, count: 350 }],
    ['held at the end with no room to move', { first: 5490, count: 350 }, 5810, 5840, { first: 5490, count: 350 }],
    ['a view out of the window', { first: 0, count: 350 }, 1000, 1030, { first: 840, count: 350 }],
    ['a taller view draws more', { first: 0, count: 350 }, 0, 50, { first: 0, count: 370 }]
  ])('%s', (_name, held, top, bottom, expected) => {
    expect(treeWindow(held, top, bottom, TOTAL)).toEqual(expected);
  });

  it('a scroll through the tree moves the window once in ten rows or fewer, always covering the view', () => {
    let held: { first: number; count: number } | null = null;
    let moves = 0;
    for (let top = 0; top + 30 <= TOTAL; top += 3) {
      const next = treeWindow(held, top, top + 30, TOTAL);
      if (next !== held) moves++;
      held = next;
      expect(held.first).toBeLessThanOrEqual(top);
      expect(held.first + held.count).toBeGreaterThanOrEqual(top + 30);
    }
    expect(moves).toBeLessThanOrEqual(Math.ceil(TOTAL / 3 / 10) + 1);
    // Each move costs the window a frame of its own: a scroll three rows a frame moves it once in fifty frames or more.
    expect(moves).toBeLessThanOrEqual(Math.ceil(TOTAL / 3 / 50) + 1);
  });
});

describe('dropPlace', () => {
  const act1 = e('manuscript/act-1.md', 'act', 1000);
  const c1 = e('manuscript/act-1/chapter-1.md', 'chapter', 1100);
  const c2 = e('manuscript/act-1/chapter-2.md', 'chapter', 1200);
  const act2 = e('manuscript/act-2.md', 'act', 2000);
  const page = e('manuscript/page.md', 'page', 3000);
  const shown = [act1, c1, c2, act2, page];
  it.each([
    ['a chapter over the upper half of an act: before it', c2, act2, true, 'before', act2, 'before'],
    ['a chapter over the lower half of an act: into it, first', c2, act2, false, 'inside', act2, 'inside'],
    ['a chapter over an act of its own: into it, first', c2, act1, false, 'inside', act1, 'inside'],
    ['a chapter below a chapter: after it', page, c1, false, 'after', c1, 'after'],
    ['a page below an unfolded act: after its contents, drawn under the last', page, act1, false, 'after', c2, 'after'],
    ['an act below an empty act: after it', act1, act2, false, 'after', act2, 'after']
  ] as const)('%s', (_name, source, target, upper, position, line, linePosition) => {
    expect(dropPlace(source, target, upper, shown)).toEqual({ position, linePath: line.relativePath, linePosition });
  });
});
