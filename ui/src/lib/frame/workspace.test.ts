import { describe, expect, it } from 'vitest';
import { readWorkspace } from './workspace';

describe('readWorkspace', () => {
  it.each([
    ['nothing stored', null],
    ['not JSON', '{"bookPath":'],
    ['not an object', '"/books/a"'],
    ['no book', '{"documentPath":"manuscript/one.md"}'],
    ['a book path of another type', '{"bookPath":7}']
  ])('%s: no record', (_name, text) => {
    expect(readWorkspace(text)).toBeNull();
  });

  it('fills what an older or damaged record lacks', () => {
    expect(readWorkspace('{"bookPath":"/b","expandedBookPath":"","bookPanelTab":3,"expandedSections":null}')).toEqual({
      bookPath: '/b',
      documentPath: '',
      selectedSection: '',
      expandedBookPath: '/b',
      expandedSeriesPath: '',
      expandedSections: {},
      documentMode: 'preview',
      bookPanelTab: 'summary'
    });
  });

  it('keeps what was stored', () => {
    const stored = {
      bookPath: '/b',
      documentPath: 'manuscript/one.md',
      selectedSection: 'Codex',
      expandedBookPath: '/other',
      expandedSeriesPath: '/s',
      expandedSections: { Codex: false, Characters: true },
      documentMode: 'preview',
      bookPanelTab: 'summary'
    };
    expect(readWorkspace(JSON.stringify(stored))).toEqual(stored);
  });
});
