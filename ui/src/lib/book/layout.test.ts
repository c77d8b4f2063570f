import { describe, expect, it } from 'vitest';
import { defaultLayoutSettings, normalizeLayoutSettings, previewKey, typedNumber } from './layout';

describe('layout settings normaliser', () => {
  it.each([null, 'text', 42, [], {}])('gives the defaults for %j', (input) => {
    expect(normalizeLayoutSettings(input)).toEqual(defaultLayoutSettings());
  });

  it.each([
    ['a valid preset', { trimSizePreset: 'a5' }, (s) => s.trimSizePreset, 'a5'],
    ['an unknown preset', { trimSizePreset: '7x10' }, (s) => s.trimSizePreset, '6x9'],
    ['numeric text', { margins: { top: ' 1.5 ' } }, (s) => s.margins.top, 1.5],
    ['empty text', { margins: { top: '' } }, (s) => s.margins.top, 0.75],
    ['zero where above 0 is asked', { typography: { fontSizePt: 0 } }, (s) => s.typography.fontSizePt, 11],
    ['zero where 0 or more is allowed', { typography: { paragraphIndentIn: 0 } }, (s) => s.typography.paragraphIndentIn, 0],
    ['a stored indent', { typography: { paragraphIndentIn: 1.25 } }, (s) => s.typography.paragraphIndentIn, 1.25],
    ['a negative indent', { typography: { paragraphIndentIn: -1 } }, (s) => s.typography.paragraphIndentIn, 0.25],
    ['a negative spacing', { chapters: { spacingAfterPt: -2 } }, (s) => s.chapters.spacingAfterPt, 18],
    ['a fractional start page', { pageNumbers: { startMainMatterAt: 3.7 } }, (s) => s.pageNumbers.startMainMatterAt, 3],
    ['a start page below 1', { pageNumbers: { startMainMatterAt: 0.5 } }, (s) => s.pageNumbers.startMainMatterAt, 1],
    ['a flag as text', { tableOfContents: { enabled: 'false' } }, (s) => s.tableOfContents.enabled, true],
    ['a flag', { runningHeaders: { enabled: true } }, (s) => s.runningHeaders.enabled, true],
    ['any font name', { typography: { bodyFontFamily: 'EB Garamond' } }, (s) => s.typography.bodyFontFamily, 'EB Garamond'],
    ['an unknown unit', { margins: { unit: 'cm' } }, (s) => s.margins.unit, 'in'],
    ['a custom size', { customTrimSize: { width: '5', height: 7.5 } }, (s) => s.customTrimSize, { width: 5, height: 7.5, unit: 'in' }],
    ['a custom size in mm', { customTrimSize: { width: 140, height: 210, unit: 'mm' } }, (s) => s.customTrimSize, { width: 140, height: 210, unit: 'mm' }],
    ['a custom size missing its height', { customTrimSize: { width: 5 } }, (s) => s.customTrimSize, null],
    ['a group that is not an object', { margins: [1, 2] }, (s) => s.margins, defaultLayoutSettings().margins]
  ] as [string, unknown, (s: ReturnType<typeof normalizeLayoutSettings>) => unknown, unknown][])('takes %s', (_n, input, pick, expected) => {
    expect(pick(normalizeLayoutSettings(input))).toEqual(expected);
  });

  it('is stable: normalised settings normalise to themselves', () => {
    const once = normalizeLayoutSettings({ trimSizePreset: 'custom', customTrimSize: { width: 5, height: 8 }, margins: { top: '1' } });
    expect(normalizeLayoutSettings(once)).toEqual(once);
  });
});

describe('the preview key and the number fields', () => {
  it('names the book and every setting', () => {
    const s = defaultLayoutSettings();
    expect(previewKey('/books/a', s)).toBe(`preview-pdf:/books/a:${JSON.stringify(s)}`);
    expect(previewKey('/books/a', { ...s, typography: { ...s.typography, fontSizePt: 12 } })).not.toBe(previewKey('/books/a', s));
    expect(previewKey('/books/b', s)).not.toBe(previewKey('/books/a', s));
  });

  it.each([
    ['', null],
    ['-', null],
    ['.', null],
    ['-.', null],
    ['1.', 1],
    ['1.5', 1.5],
    [' 2 ', 2],
    ['-0.5', -0.5],
    ['.25', 0.25],
    ['1e', null],
    ['abc', null],
    ['Infinity', null]
  ])('typed %j sets %j', (text, value) => {
    expect(typedNumber(text)).toBe(value);
  });
});
