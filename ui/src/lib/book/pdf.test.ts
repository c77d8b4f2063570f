import { describe, expect, it } from 'vitest';
import { chapterJumps, clampPage, fitScale, naturalCompare, versionedUrl } from './pdf';

describe('Jump to chapter', () => {
  it('keeps chapter entries with a number, once per title and page, by page then title', () => {
    const entries = [
      { title: 'Contents', page: 3 },
      { title: 'Act One', page: 5 },
      { title: 'Chapter 10: The Ford', page: 40 },
      { title: 'CHAPTER 2', page: 9 },
      { title: 'chapter 1', page: 7 },
      { title: 'Chapter One', page: 7 },
      { title: 'chapter 1', page: 7 },
      { title: 'Chapter 9', page: 40 },
      { title: 'Chapters of life', page: 60 },
      { title: '  Chapter 3 ', page: 12 }
    ];
    expect(chapterJumps(entries)).toEqual([
      { title: 'chapter 1', page: 7 },
      { title: 'CHAPTER 2', page: 9 },
      { title: 'Chapter 3', page: 12 },
      { title: 'Chapter 9', page: 40 },
      { title: 'Chapter 10: The Ford', page: 40 }
    ]);
  });

  it('orders digit runs by their value, however long', () => {
    const titles = ['Chapter 10', 'Chapter 9', 'Chapter 100000000000000000001', 'Chapter 0100000000000000000000', 'Chapter 2'];
    expect([...titles].sort(naturalCompare)).toEqual(['Chapter 2', 'Chapter 9', 'Chapter 10', 'Chapter 0100000000000000000000', 'Chapter 100000000000000000001']);
  });
});

describe('viewer rules', () => {
  it('adds the version to an address with or without a query', () => {
    expect(versionedUrl('http://h/asset/a.pdf', 3)).toBe('http://h/asset/a.pdf?v=3');
    expect(versionedUrl('http://h/asset/a.pdf?token=t', 3)).toBe('http://h/asset/a.pdf?token=t&v=3');
  });

  it.each([
    [0, 10, 1],
    [11, 10, 10],
    [4.6, 10, 5],
    [Number.NaN, 10, 1],
    [3, 0, 1]
  ])('page %d of %d is shown as %d', (page, pages, shown) => {
    expect(clampPage(page, pages)).toBe(shown);
  });

  it('fits the page into the area less its margins', () => {
    // A 6 x 9 in page (432 x 648 pt): the height limits in a wide area, the width in a narrow one.
    expect(fitScale(432, 648, 1000, 712)).toBeCloseTo(1);
    expect(fitScale(432, 648, 248, 2000)).toBeCloseTo(0.5);
  });
});
