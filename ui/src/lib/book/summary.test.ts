import { describe, expect, it } from 'vitest';
import { genreChoices, groupIsbn, readBookSummary, summarySnapshot, withBookType, writeBookSummary } from './summary';

// As a new book's file comes from the back end, with a status and keys of other tools added.
const BOOK = `---
id: book.0b8c
type: book
title: "The Salt Road"
project_flavor: fiction
description: "A road by the sea"
author_name: "R. Vale"
book_number_optional: ""
series_name_optional: ""
book_type: fiction
genre: "Fantasy"
audience_age_group: adult
audience_sex_gender:
point_of_view: first_person
created_at: 1760000000
status: draft
tags:
  - sea
  - salt
cover_marker: true
---

# The Salt Road

A note before the first section.

## Overview

Two sisters walk the salt road.

## Point of View

First person

## Manuscript

Use the Manuscript section for acts, chapters, scenes, sections, and notes.

## Codex

Our own codex words.

## Notes

Ideas go here.

## Research

Tide tables.
`;

const doc = (markdown: string, title = 'Fallback Title') => ({ markdown, title });

describe('the book file read into the form', () => {
  it('reads the keys, sections and what it keeps', () => {
    const form = readBookSummary(doc(BOOK));
    expect(form).toMatchObject({
      title: 'The Salt Road',
      authorName: 'R. Vale',
      bookType: 'fiction',
      projectFlavor: 'fiction',
      genre: 'Fantasy',
      audienceAgeGroup: 'adult',
      audienceSexGender: 'any',
      pointOfView: 'first_person',
      overview: 'Two sisters walk the salt road.',
      coversText: null,
      leadingBody: '# The Salt Road\n\nA note before the first section.',
      codexSection: 'Our own codex words.',
      extraSections: [
        { heading: 'Notes', text: 'Ideas go here.' },
        { heading: 'Research', text: 'Tide tables.' }
      ]
    });
  });

  it.each([
    ['nonfiction', 'book_type: nonfiction\nproject_flavor: memoir', { bookType: 'nonfiction', projectFlavor: 'nonfiction' }],
    ['short story', 'book_type: fiction\nproject_flavor: short_story', { bookType: 'fiction', projectFlavor: 'short_story' }],
    ['unknown words', 'book_type: poetry\naudience_age_group: elder\naudience_sex_gender: other\npoint_of_view: omniscient', {
      bookType: 'fiction', projectFlavor: 'fiction', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person'
    }],
    ['no title key', 'genre: [Fantasy, Romance]', { title: 'Fallback Title', genre: 'Fantasy, Romance' }]
  ])('%s', (_n, keys, expected) => {
    expect(readBookSummary(doc(`---\n${keys}\n---\n\nText\n`))).toMatchObject(expected);
  });

  it('fills the manuscript and codex sections of a file without them', () => {
    const form = readBookSummary(doc('---\ntitle: A\n---\n'));
    expect(form.manuscriptSection).toBe('Use the Manuscript section for acts, chapters, scenes, sections, and notes.');
    expect(form.codexSection).toBe('Use the Codex sections for characters, locations, organizations, items, concepts, events, and style.');
  });
});

describe('the form written back', () => {
  it('writes its keys in order, drops status, keeps other keys and every section', () => {
    const form = { ...readBookSummary(doc(BOOK)), subtitleOrSeriesLine: '  A novel  ', backCoverTagline: 'Salt: it remembers' };
    expect(writeBookSummary(form)).toBe(`---
type: book
title: The Salt Road
subtitle_or_series_line: A novel
author_name: R. Vale
book_number_optional:
series_name_optional:
book_type: fiction
project_flavor: fiction
description: A road by the sea
genre: Fantasy
audience_age_group: adult
audience_sex_gender: any
point_of_view: first_person
back_cover_tagline: "Salt: it remembers"
back_cover_blurb:
publisher_or_imprint_optional:
isbn_placeholder_optional:
created_at: 1760000000
id: book.0b8c
tags:
  - sea
  - salt
cover_marker: true
---

# The Salt Road

A note before the first section.

## Overview

Two sisters walk the salt road.

## Point of View

First person

## Manuscript

Use the Manuscript section for acts, chapters, scenes, sections, and notes.

## Codex

Our own codex words.

## Notes

Ideas go here.

## Research

Tide tables.
`);
  });

  it('reads back what it wrote, so a saved form is clean', () => {
    const first = writeBookSummary({ ...readBookSummary(doc(BOOK)), overview: 'New: "quoted" overview\n\nTwo paragraphs.' });
    const again = readBookSummary(doc(first));
    expect(writeBookSummary(again)).toBe(first);
    expect(again.overview).toBe('New: "quoted" overview\n\nTwo paragraphs.');
  });

  it('keeps the line breaks typed into a blurb, one line in the block', () => {
    const blurb = 'Line one.\n\nLine two: "the road" C:\\salt';
    const written = writeBookSummary({ ...readBookSummary(doc(BOOK)), backCoverBlurb: `${blurb}\n`, backCoverTagline: 'Salt\nand sea' });
    expect(written).toContain('\nback_cover_tagline: "Salt\\nand sea"\nback_cover_blurb: "Line one.\\n\\nLine two: \\"the road\\" C:\\\\salt"\n');
    const again = readBookSummary(doc(written));
    expect([again.backCoverBlurb, again.backCoverTagline]).toEqual([blurb, 'Salt\nand sea']);
    expect(writeBookSummary(again)).toBe(written);
  });

  it('keeps a covers section as read, empty sections as their heading, and a second section of a known name', () => {
    const text = '---\ntitle: A\n---\n\n## Overview\n\n## Book Covers\n\n<!-- cover: 1 -->\nFront\n\n## Overview\n\nAgain\n';
    const written = writeBookSummary(readBookSummary(doc(text)));
    expect(written).toContain('\n## Overview\n\n## Point of View\n\nThird person\n\n## Book Covers\n\n<!-- cover: 1 -->\nFront\n\n## Manuscript');
    expect(written.endsWith('\n## Overview\n\nAgain\n')).toBe(true);
  });
});

describe('the dirty check and the form rules', () => {
  it('counts a change of the written text only', () => {
    const form = readBookSummary(doc(BOOK));
    const snap = summarySnapshot('/b', 'book.md', form);
    expect(summarySnapshot('/b', 'book.md', { ...form })).toBe(snap);
    expect(summarySnapshot('/b', 'book.md', { ...form, title: 'The Salt Road ' })).toBe(snap);
    expect(summarySnapshot('/b', 'book.md', { ...form, overview: 'Other' })).not.toBe(snap);
    expect(summarySnapshot('/other', 'book.md', form)).not.toBe(snap);
  });

  it('offers a genre from outside the list as a choice, and a new type clears it', () => {
    const form = readBookSummary(doc('---\ntitle: A\nbook_type: fiction\ngenre: Solarpunk\n---\n'));
    expect(form.genre).toBe('Solarpunk');
    expect(genreChoices(form.bookType, form.genre).at(-1)).toBe('Solarpunk');
    expect(genreChoices('fiction', 'Romance')).not.toContain('Memoir');
    expect(withBookType(form, 'nonfiction').genre).toBe('');
    expect(withBookType({ ...form, genre: 'Romance' }, 'nonfiction').genre).toBe('');
    expect(withBookType({ ...form, genre: 'Romance' }, 'fiction').genre).toBe('Romance');
  });

  it.each([
    ['9781234567897', '978-1-23456-789-7'],
    ['97812345678971', '978-1-23456-789-7'],
    ['978-1-2', '978-1-2'],
    ['ISBN 978 12', '978-1-2'],
    ['9781', '978-1'],
    ['abc', '']
  ])('groups ISBN input %s as %s', (input, grouped) => {
    expect(groupIsbn(input)).toBe(grouped);
  });
});
