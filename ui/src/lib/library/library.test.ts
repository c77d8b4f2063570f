import { describe, expect, it } from 'vitest';
import {
  addOutsideEntry,
  entryFromReport,
  pushRecentBook,
  readClosedBooks,
  readRecentBooks,
  recentTitle,
  withoutClosed,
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
});
