import { describe, expect, it } from 'vitest';
import { popoverPlace, selectionContext } from './context';

describe('the Word Assistant context of a selection', () => {
  const text = 'First paragraph. Ends here.\n\nShe walked on. Mara carries the brass lantern!  Then\nit went out.\n\nLast one.';
  const start = text.indexOf('brass');
  const end = start + 'brass lantern'.length;

  it('finds the sentence and the paragraph around the selection', () => {
    const c = selectionContext(text, start, end);
    expect(c.selectedText).toBe('brass lantern');
    expect(c.sentenceText).toBe('Mara carries the brass lantern!');
    expect(c.paragraphText).toBe('She walked on. Mara carries the brass lantern! Then it went out.');
    expect(c.surroundingText).toBe(text.replace(/\s+/g, ' ').trim());
  });

  it('keeps the surrounding text to half the size each way, at least 250 characters', () => {
    const long = `${'a'.repeat(1000)} target ${'b'.repeat(1000)}`;
    const s = long.indexOf('target');
    const c = selectionContext(long, s, s + 6, 100);
    expect(c.surroundingText.length).toBe(250 + 6 + 250);
    expect(selectionContext(long, s, s + 6).surroundingText.length).toBe(600 + 6 + 600);
  });

  it('clamps the offsets to the text', () => {
    expect(selectionContext('Short.', -5, 99)).toMatchObject({ selectionStart: 0, selectionEnd: 6, selectedText: 'Short.' });
  });
});

describe('the pop-over place', () => {
  it.each([
    ['10 px right and below the pointer', 100, 120, { x: 110, y: 130 }],
    ['kept 12 px inside the right and bottom edges', 1200, 700, { x: 1280 - 352 - 12, y: 820 - 544 - 12 }],
    ['kept 12 px inside the top left', -40, -40, { x: 12, y: 12 }]
  ])('%s', (_n, x, y, at) => {
    expect(popoverPlace(x, y, 1280, 820)).toEqual(at);
  });
});
