import { describe, expect, it } from 'vitest';
import { createBookRequest, createSeriesRequest, slugify, startValues } from './wizard';

describe('slugify', () => {
  it.each([
    ['The Long Silence', 'the-long-silence'],
    ["  Anna's \"Big\" Day  ", 'annas-big-day'],
    ['Ünïcode & Co.', 'n-code-co'],
    ['!!!', 'untitled-book'],
    ['', 'untitled-book'],
    ['--Book 2--', 'book-2']
  ])('%j becomes %s', (text, slug) => {
    expect(slugify(text)).toBe(slug);
  });
});

describe('the create request', () => {
  it('sends trimmed fields and the fixed defaults', () => {
    const values = { ...startValues(false), title: '  The Long Silence ', authorName: ' Ada ', seriesName: ' Saga ', bookNumber: ' 2 ', description: ' Sea. ', startingStructure: 'novel' as const };
    expect(createBookRequest(values, '~/Documents/Folionest/')).toEqual({
      request: {
        title: 'The Long Silence',
        bookType: 'fiction',
        projectFlavor: 'fiction',
        genre: '',
        authorName: 'Ada',
        seriesName: 'Saga',
        bookNumber: '2',
        description: 'Sea.',
        audienceAgeGroup: '',
        audienceSexGender: 'any',
        pointOfView: 'third_person',
        structure: 'novel',
        projectPath: '~/Documents/Folionest/the-long-silence'
      }
    });
  });

  it('names an untitled book by its type', () => {
    expect(createBookRequest(startValues(false), '/lib').request).toMatchObject({ title: 'Untitled Novel', projectPath: '/lib/untitled-novel' });
    const nonfiction = createBookRequest({ ...startValues(false), projectType: 'nonfiction', title: '  ' }, '/lib').request;
    expect(nonfiction).toMatchObject({ title: 'Untitled Nonfiction Book', bookType: 'nonfiction', projectFlavor: 'nonfiction' });
  });

  it('starts the AI preference from whether the writer has AI settings', () => {
    expect(startValues(true).aiPreference).toBe('use_current');
    expect(startValues(false).aiPreference).toBe('skip');
  });
});

describe('the series request', () => {
  it('refuses an empty title or location, and keeps the title as typed', () => {
    expect(createSeriesRequest('', 'mixed', '/lib')).toEqual({ error: 'Give the book a title first.' });
    expect(createSeriesRequest('Saga', 'mixed', '')).toEqual({ error: 'Choose a project location.' });
    expect(createSeriesRequest(' The Saga ', 'fiction', '/lib')).toEqual({
      args: { request: { title: ' The Saga ', seriesType: 'fiction', projectPath: '/lib/the-saga' } }
    });
    expect(createSeriesRequest('???', 'mixed', '/lib')).toMatchObject({ args: { request: { projectPath: '/lib/untitled-book' } } });
  });
});
