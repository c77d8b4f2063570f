import { describe, expect, it } from 'vitest';
import {
  addOutsideEntry,
  entryFromReport,
  folderHints,
  insideKnownSeries,
  pushRecentBook,
  readClosedBooks,
  rebuiltIndexMessage,
  readRecentBooks,
  recentTitle,
  withOutsideEntries,
  withoutClosed,
  withoutTrashed,
  wastebasketRows,
  type LibraryProject
} from './library';
import { countLabel, isAtOrInside } from '../common/text';

const book = (path: string, title = path): LibraryProject => ({ title, path, kind: 'book', coverImagePath: null, shelved: false, books: [] });

describe('recent books', () => {
  it('reads what it can and drops the rest', () => {
    expect(readRecentBooks(null)).toEqual([]);
    expect(readRecentBooks('{not json')).toEqual([]);
    expect(readRecentBooks('{"path":"/a"}')).toEqual([]);
    const stored = JSON.stringify([
      { title: 'A', path: '/a', openedAt: '2026-05-01T10:00:00.000Z' },
      { title: 'No path' },
      { path: '/no-title' },
      { title: 'A again', path: '/a' },
      { title: 'B', path: '/b' },
      'junk'
    ]);
    expect(readRecentBooks(stored)).toEqual([
      { title: 'A', path: '/a', openedAt: '2026-05-01T10:00:00.000Z' },
      { title: 'B', path: '/b', openedAt: '1970-01-01T00:00:00.000Z' }
    ]);
    const many = JSON.stringify(Array.from({ length: 20 }, (_, i) => ({ title: `T${i}`, path: `/p${i}` })));
    expect(readRecentBooks(many)).toHaveLength(12);
  });

  it('puts a book at the front, once, and keeps twelve', () => {
    const now = new Date('2026-05-11T19:30:00.000Z');
    let list = Array.from({ length: 12 }, (_, i) => ({ title: `T${i}`, path: `/p${i}`, openedAt: '' }));
    list = pushRecentBook(list, 'Thirteenth', '/p12', now);
    expect(list).toHaveLength(12);
    expect(list[0]).toEqual({ title: 'Thirteenth', path: '/p12', openedAt: now.toISOString() });
    expect(list.map((b) => b.path)).not.toContain('/p11');

    list = pushRecentBook(list, 'Again', '/p5', now);
    expect(list[0].path).toBe('/p5');
    expect(list.filter((b) => b.path === '/p5')).toHaveLength(1);
  });

  it.each([
    ['  The Long Silence ', '/x/y', 'The Long Silence'],
    ['', '/books/the_long--silence', 'the long silence'],
    [undefined, '/', 'Untitled Book']
  ])('titles %j at %s as %s', (title, path, expected) => {
    expect(recentTitle(title, path)).toBe(expected);
  });
});

describe('closed books', () => {
  it('keeps non-empty text items once', () => {
    expect(readClosedBooks('"x"')).toEqual([]);
    expect(readClosedBooks('nope')).toEqual([]);
    expect(readClosedBooks(JSON.stringify(['/a', '', 3, '/a', '/b', null]))).toEqual(['/a', '/b']);
  });

  it('hides closed books, also inside a series', () => {
    const series: LibraryProject = { ...book('/s', 'Saga'), kind: 'series', books: [book('/s/books/one'), book('/s/books/two')] };
    const out = withoutClosed([book('/a'), series, book('/b')], ['/a', '/s/books/one']);
    expect(out.map((e) => e.path)).toEqual(['/s', '/b']);
    expect(out[0].books.map((b) => b.path)).toEqual(['/s/books/two']);
  });
});

describe('reports and outside books', () => {
  it('titles the entry from the book sample file, else from the path', () => {
    expect(entryFromReport({ projectPath: '/x/harbour', sampleFiles: [{ kind: 'chapter', title: 'One' }, { kind: 'book', title: 'The Harbour' }] }).title).toBe('The Harbour');
    expect(entryFromReport({ projectPath: '/x/harbour', sampleFiles: [] }).title).toBe('harbour');
    expect(entryFromReport({ projectPath: '/' })).toMatchObject({ title: 'Current book', kind: 'book', shelved: false, coverImagePath: null });
  });

  it('adds an outside entry once, in title order', () => {
    const out = addOutsideEntry([book('/c', 'Cedar'), book('/a', 'Aster')], book('/b', 'Birch'));
    expect(out.map((e) => e.title)).toEqual(['Aster', 'Birch', 'Cedar']);
    expect(addOutsideEntry(out, book('/b', 'Bramble')).filter((e) => e.path === '/b')).toHaveLength(1);
  });

  it('knows a path at or inside a folder, and the plural', () => {
    expect(isAtOrInside('/lib/saga/books/one', '/lib/saga')).toBe(true);
    expect(isAtOrInside('/lib/saga', '/lib/saga/')).toBe(true);
    expect(isAtOrInside('/lib/saga-two', '/lib/saga')).toBe(false);
    expect(isAtOrInside('', '/lib')).toBe(false);
    expect([0, 1, 2].map((n) => countLabel(n, 'item'))).toEqual(['0 items', '1 item', '2 items']);
  });

  it('keeps the outside books in a fresh listing, once, and leaves a listed one to the listing', () => {
    const listed = [book('/lib/cedar', 'Cedar'), book('/lib/war', 'War and Peace')];
    const out = withOutsideEntries(listed, [book('/home/w/Writing/anna', 'Anna Karenina'), book('/lib/war', 'Old title')]);
    expect(out.map((e) => [e.title, e.path])).toEqual([
      ['Anna Karenina', '/home/w/Writing/anna'],
      ['Cedar', '/lib/cedar'],
      ['War and Peace', '/lib/war']
    ]);
  });

  it.each([
    ['a book of a listed series', '/lib/saga/books/one', true],
    ['the series books folder itself', '/lib/saga/books', true],
    ['a folder named books elsewhere', '/home/w/books/old-century', false],
    ['a books folder of a series not listed', '/lib/other/books/one', false],
    ['a series whose name starts the same', '/lib/saga-two/books/one', false]
  ])('tells %s by the series it lies in, not by its name', (_n, path, inside) => {
    const saga: LibraryProject = { ...book('/lib/saga', 'Saga'), kind: 'series', books: [book('/lib/saga/books/one', 'One')] };
    expect(insideKnownSeries([saga, book('/lib/cedar', 'Cedar')], path)).toBe(inside);
  });

  it.each([
    ['titles of their own', [['/a/cedar', 'Cedar'], ['/a/aster', 'Aster']], ['', '']],
    ['an imported copy', [['/lib/war-and-peace', 'War and Peace'], ['/lib/war-and-peace-2', 'war and peace '], ['/lib/anna', 'Anna']], ['war-and-peace', 'war-and-peace-2', '']],
    ['copies in folders of one name', [['/lib/war', 'War'], ['/home/w/Writing/war', 'War'], ['/lib/war-2', 'War']], ['lib/war', 'Writing/war', 'war-2']]
  ])('names the folder beside a title only when titles collide: %s', (_n, rows, hints) => {
    const map = folderHints(rows.map(([path, title]) => ({ path, title })));
    expect(rows.map(([path]) => map.get(path))).toEqual(hints);
  });
});

describe('the wastebasket rows', () => {
  const trashed = (title: string, originalPath: string, trashedAt: string | null, kind = 'book') => ({
    title,
    kind,
    path: `/h/Documents/Folionest/.folionest/wastebasket/${originalPath.split('/').pop()}-deleted-1`,
    originalPath,
    trashedAt
  });

  it('gives the time in the locale and the folder only where titles collide, never a whole path', () => {
    const rows = wastebasketRows(
      [
        trashed('Winter Notes', '/h/Documents/Folionest/winter-notes', 'unix:1797435728'),
        trashed('Winter Notes', '/h/Documents/Folionest/winter-notes-2', '2026-12-15T09:05:00Z'),
        trashed('The Saga', '/h/Documents/Folionest/the-saga', 'unix:1797435728', 'series'),
        trashed('Loose', '', null, 'project')
      ],
      'en-GB'
    );
    const when = new Intl.DateTimeFormat('en-GB', { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(1797435728 * 1000));
    expect(rows.map(({ kind, folder, when }) => [kind, folder, when])).toEqual([
      ['Book', 'winter-notes', when],
      ['Book', 'winter-notes-2', new Intl.DateTimeFormat('en-GB', { dateStyle: 'medium', timeStyle: 'short' }).format(new Date('2026-12-15T09:05:00Z'))],
      ['Series', '', when],
      ['Folder', '', '']
    ]);
    expect(when).toMatch(/2026/);
  });

  it.each([['unix:'], ['unix:12ab'], ['soon'], ['']])('shows no time for the stamp %j', (stamp) => {
    expect(wastebasketRows([trashed('A', '/h/a', stamp)])[0].when).toBe('');
  });
});

describe('the word after Rebuild Index', () => {
  it.each([
    [{ projectPath: '/b', indexedFiles: 12, unreadablePaths: [] }, 'Rebuilt the index: 12 files indexed.'],
    [{ projectPath: '/b', indexedFiles: 1 }, 'Rebuilt the index: 1 file indexed.'],
    [{ projectPath: '/b', indexedFiles: 3, unreadablePaths: ['notes/locked', 'x.md'] }, 'Rebuilt the index: 3 files indexed. Could not read notes/locked, x.md.']
  ])('%j', (report, text) => {
    expect(rebuiltIndexMessage(report)).toBe(text);
  });
});

describe('previous books in the wastebasket', () => {
  const recent = (path: string) => ({ title: path, path, openedAt: '2026-01-01T00:00:00.000Z' });
  const trashed = (originalPath: string) => ({ title: 'x', kind: 'book', path: `/trash/${originalPath}`, originalPath });
  it('leaves out a book trashed, or inside a trashed series, unless a book is back at its place', () => {
    const list = [recent('/b/one'), recent('/b/saga/two'), recent('/b/three'), recent('/b/four')];
    expect(withoutTrashed(list, [trashed('/b/one'), trashed('/b/saga'), trashed('/b/four')], new Set(['/b/four'])).map((b) => b.path)).toEqual([
      '/b/three',
      '/b/four'
    ]);
    expect(withoutTrashed(list, [], new Set())).toEqual(list);
  });
});
