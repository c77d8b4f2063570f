// The texts of the files a browser book starts with: the book file, seed units, the demo book.
import { quoteValue, writeFields, type FieldValue } from '../editor/frontMatter';

export interface BookFileValues {
  title: string;
  projectFlavor: string;
  description: string;
  authorName: string;
  bookNumber: string;
  seriesName: string;
  bookType: string;
  genre: string;
  audienceAgeGroup: string;
  audienceSexGender: string;
  pointOfView: string;
  createdAtSeconds: number;
}

export const DEFAULT_OVERVIEW = "Write the book's working premise, audience, promise, and revision goals here.";

export function bookFileText(v: BookFileValues): string {
  const block = writeFields([
    ['type', 'book'],
    ['title', v.title],
    ['project_flavor', v.projectFlavor],
    ['description', v.description],
    ['author_name', v.authorName],
    ['book_number_optional', v.bookNumber],
    ['series_name_optional', v.seriesName],
    ['book_type', v.bookType],
    ['genre', v.genre],
    ['audience_age_group', v.audienceAgeGroup],
    ['audience_sex_gender', v.audienceSexGender || 'any'],
    ['point_of_view', v.pointOfView || 'third_person'],
    ['created_at', `unix:${v.createdAtSeconds}`]
  ]);
  // As the back end writes a new book: the front matter's copy of a description typed in lines is
  // one quoted line; the overview keeps its lines.
  const written = /[\r\n]/.test(v.description) ? block.replace(/^description: .*$/m, `description: ${quoteValue(v.description.trim())}`) : block;
  return `${written}\n\n# ${v.title}\n\n## Overview\n\n${v.description.trim() || DEFAULT_OVERVIEW}\n`;
}

/** A fiction book file with nothing but its title. */
export function plainBookFile(title: string, createdAtSeconds: number): string {
  return bookFileText({
    title,
    projectFlavor: 'fiction',
    description: '',
    authorName: '',
    bookNumber: '',
    seriesName: '',
    bookType: 'fiction',
    genre: '',
    audienceAgeGroup: '',
    audienceSexGender: 'any',
    pointOfView: 'third_person',
    createdAtSeconds
  });
}

/** A unit a new book starts with; chapters count in the manuscript. */
export function seedUnitFile(unitType: string, order: number, title: string, heading: boolean): string {
  const fields: [string, FieldValue][] = [
    ['type', 'manuscript_unit'],
    ['unit_type', unitType],
    ['order', String(order)]
  ];
  if (title) fields.push(['title', title]);
  if (unitType === 'chapter') fields.push(['include_in_manuscript', true]);
  const block = writeFields(fields);
  return heading && title ? `${block}\n\n# ${title}\n` : `${block}\n`;
}

/** Raw text on one line, for values written without quotes. */
export function oneLine(value: string): string {
  return value.replace(/\r\n|\r|\n/g, ' ');
}

/** Lines joined, with the final newline. */
export function fileOfLines(lines: string[]): string {
  return `${lines.join('\n')}\n`;
}

export const SETTINGS_PATH = '.folionest/settings.json';
export const SETTINGS_TEXT = '{}\n';

export const DEMO_TITLE = 'The Long Silence Demo';
export const DEMO_ID = 'browser://books/the-long-silence-demo';

export function demoBookFiles(createdAtSeconds: number): Record<string, string> {
  return {
    'book.md': plainBookFile(DEMO_TITLE, createdAtSeconds),
    [SETTINGS_PATH]: SETTINGS_TEXT,
    'manuscript/chapter-1.md': seedUnitFile('chapter', 1, 'Chapter 1', true),
    'notes/note-1.md': fileOfLines(['---', 'type: note', `title: ${quoteValue('Demo note')}`, 'order: 1', '---', '', '# Demo note', '']),
    'codex/characters/adrian.md': `${writeFields([
      ['type', 'character'],
      ['name', 'Adrian'],
      ['short_description', 'A student preparing for a difficult academy threshold.']
    ])}\n\n# Adrian\n\nA compact sample dossier for browser testing.\n`
  };
}
