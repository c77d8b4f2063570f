// The book file as the Summary form edits it: read into fields and sections, written back whole.
import type { MarkdownDocument } from '../common/records';
import { splitSections } from '../codex/sections';
import { displayValue, readFields, splitFrontMatter, writeFields, type FieldValue } from '../editor/frontMatter';

export type BookType = 'fiction' | 'nonfiction';
export type ProjectFlavor = 'fiction' | 'nonfiction' | 'short_story' | 'worldbuilding';
export type AudienceAgeGroup = '' | 'child' | 'teen' | 'young-adult' | 'adult';
export type AudienceSexGender = 'any' | 'female' | 'male';
export type PointOfView = 'first_person' | 'second_person' | 'third_person';

export interface BookSection {
  heading: string;
  text: string;
}

export interface BookSummaryForm {
  title: string;
  subtitleOrSeriesLine: string;
  authorName: string;
  bookNumber: string;
  seriesName: string;
  bookType: BookType;
  projectFlavor: ProjectFlavor;
  description: string;
  genre: string;
  audienceAgeGroup: AudienceAgeGroup;
  audienceSexGender: AudienceSexGender;
  pointOfView: PointOfView;
  backCoverTagline: string;
  backCoverBlurb: string;
  publisherOrImprint: string;
  isbnPlaceholder: string;
  overview: string;
  /** The "Book Covers" section's text; null when the file has no such section. */
  coversText: string | null;
  /** The text before the first section. */
  leadingBody: string;
  manuscriptSection: string;
  codexSection: string;
  /** Every other level-2 section, in file order. */
  extraSections: BookSection[];
  /** Every key of the file's front matter, as read, in its order. */
  preservedFrontMatter: [string, FieldValue][];
}

/** The text fields of the form and their front-matter keys, in the order they are written. */
export const SUMMARY_KEYS = [
  ['title', 'title'],
  ['subtitleOrSeriesLine', 'subtitle_or_series_line'],
  ['authorName', 'author_name'],
  ['bookNumber', 'book_number_optional'],
  ['seriesName', 'series_name_optional'],
  ['bookType', 'book_type'],
  ['projectFlavor', 'project_flavor'],
  ['description', 'description'],
  ['genre', 'genre'],
  ['audienceAgeGroup', 'audience_age_group'],
  ['audienceSexGender', 'audience_sex_gender'],
  ['pointOfView', 'point_of_view'],
  ['backCoverTagline', 'back_cover_tagline'],
  ['backCoverBlurb', 'back_cover_blurb'],
  ['publisherOrImprint', 'publisher_or_imprint_optional'],
  ['isbnPlaceholder', 'isbn_placeholder_optional']
] as const satisfies readonly (readonly [keyof BookSummaryForm, string])[];

export const DEFAULT_MANUSCRIPT_SECTION = 'Use the Manuscript section for acts, chapters, scenes, sections, and notes.';
export const DEFAULT_CODEX_SECTION = 'Use the Codex sections for characters, locations, organizations, items, concepts, events, and style.';

export const FICTION_GENRES = [
  'Literary Fiction', 'Commercial Fiction', 'Contemporary Fiction', 'Historical Fiction', 'Romance', 'Fantasy',
  'Epic Fantasy', 'Urban Fantasy', 'Science Fiction', 'Hard Science Fiction', 'Space Opera', 'Speculative Fiction',
  'Dystopian', 'Mystery', 'Crime', 'Thriller', 'Suspense', 'Horror', 'Adventure', 'Young Adult', 'Middle Grade',
  'Magical Realism', 'Western'
];
export const NONFICTION_GENRES = [
  'Memoir', 'Autobiography', 'Biography', 'History', 'True Crime', 'Self-Help', 'Business', 'Leadership', 'Psychology',
  'Science', 'Technology', 'Philosophy', 'Religion & Spirituality', 'Politics & Current Affairs', 'Health & Wellness',
  'Travel', 'Food & Cooking', 'Education', 'Parenting & Family', 'Personal Finance', 'Essays', 'Reference'
];

export const POINT_OF_VIEW_LABELS: Record<PointOfView, string> = {
  first_person: 'First person',
  second_person: 'Second person',
  third_person: 'Third person'
};

export function genresFor(type: BookType): string[] {
  return type === 'nonfiction' ? NONFICTION_GENRES : FICTION_GENRES;
}

/**
 * The genre choices of the form: the type's list, and a genre from outside it as one more choice,
 * so that a book file's own genre is shown and kept rather than silently cleared.
 */
export function genreChoices(type: BookType, genre: string): string[] {
  const list = genresFor(type);
  return genre && !list.includes(genre) ? [...list, genre] : list;
}

/** A new book type clears a genre that its list does not hold. */
export function withBookType(form: BookSummaryForm, type: BookType): BookSummaryForm {
  return { ...form, bookType: type, genre: genresFor(type).includes(form.genre) ? form.genre : '' };
}

/** The digits of an ISBN entry, at most 13, grouped 3, 1, 5, 3 and 1 with hyphens. */
export function groupIsbn(input: string): string {
  const digits = input.replace(/\D/g, '').slice(0, 13);
  return [digits.slice(0, 3), digits.slice(3, 4), digits.slice(4, 9), digits.slice(9, 12), digits.slice(12)].filter(Boolean).join('-');
}

function oneOf<T extends string>(value: string, allowed: readonly T[], fallback: T): T {
  return (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

const KNOWN_SECTIONS = ['Overview', 'Point of View', 'Book Covers', 'Manuscript', 'Codex'];

/** The form made from the book file. */
export function readBookSummary(doc: Pick<MarkdownDocument, 'markdown' | 'title'>): BookSummaryForm {
  const markdown = doc.markdown ?? '';
  const fields = readFields(markdown);
  const { body } = splitFrontMatter(markdown);
  const text = (key: string) => displayValue(fields.get(key));
  const { leadIn: leading, sections } = splitSections(body);
  // The first section of each known name is the form's; a repeated one stays as written.
  const known = new Map<string, string>();
  const extraSections: BookSection[] = [];
  for (const s of sections) {
    if (KNOWN_SECTIONS.includes(s.heading) && !known.has(s.heading)) known.set(s.heading, s.content);
    else extraSections.push({ heading: s.heading, text: s.content });
  }
  const bookType: BookType = text('book_type') === 'nonfiction' ? 'nonfiction' : 'fiction';
  return {
    title: text('title') || doc.title || '',
    subtitleOrSeriesLine: text('subtitle_or_series_line'),
    authorName: text('author_name'),
    bookNumber: text('book_number_optional'),
    seriesName: text('series_name_optional'),
    bookType,
    projectFlavor: oneOf(text('project_flavor'), ['fiction', 'nonfiction', 'short_story', 'worldbuilding'], bookType),
    description: text('description'),
    genre: text('genre'),
    audienceAgeGroup: oneOf(text('audience_age_group'), ['child', 'teen', 'young-adult', 'adult'], ''),
    audienceSexGender: oneOf(text('audience_sex_gender'), ['female', 'male'], 'any'),
    pointOfView: oneOf(text('point_of_view'), ['first_person', 'second_person'], 'third_person'),
    backCoverTagline: text('back_cover_tagline'),
    backCoverBlurb: text('back_cover_blurb'),
    publisherOrImprint: text('publisher_or_imprint_optional'),
    isbnPlaceholder: text('isbn_placeholder_optional'),
    overview: known.get('Overview') ?? '',
    coversText: known.has('Book Covers') ? known.get('Book Covers')! : null,
    leadingBody: leading,
    manuscriptSection: known.get('Manuscript') ?? DEFAULT_MANUSCRIPT_SECTION,
    codexSection: known.get('Codex') ?? DEFAULT_CODEX_SECTION,
    extraSections,
    preservedFrontMatter: [...fields]
  };
}

/** The front matter the form writes: its keys first in their fixed order, then the others as they were. */
export function summaryFrontMatter(form: BookSummaryForm): [string, FieldValue][] {
  const own = new Set<string>(['type', 'status', ...SUMMARY_KEYS.map(([, key]) => key), 'created_at']);
  const createdAt = form.preservedFrontMatter.find(([key]) => key === 'created_at');
  return [
    ['type', 'book'],
    ...SUMMARY_KEYS.map(([field, key]): [string, FieldValue] => [key, String(form[field]).trim()]),
    ...(createdAt ? [createdAt] : []),
    ...form.preservedFrontMatter.filter(([key]) => !own.has(key))
  ];
}

function block(heading: string, text: string): string {
  const t = text.trim();
  return t ? `## ${heading}\n\n${t}` : `## ${heading}`;
}

/** The whole book file written from the form. */
export function writeBookSummary(form: BookSummaryForm): string {
  const blocks: string[] = [];
  if (form.leadingBody.trim()) blocks.push(form.leadingBody.trim());
  blocks.push(block('Overview', form.overview));
  blocks.push(block('Point of View', POINT_OF_VIEW_LABELS[form.pointOfView]));
  if (form.coversText !== null) blocks.push(block('Book Covers', form.coversText));
  blocks.push(block('Manuscript', form.manuscriptSection));
  blocks.push(block('Codex', form.codexSection));
  for (const s of form.extraSections) blocks.push(block(s.heading, s.text));
  return `${writeFields(summaryFrontMatter(form))}\n\n${blocks.join('\n\n')}\n`;
}

/** What the dirty check compares: the file the form would write, and where. */
export function summarySnapshot(projectPath: string, relativePath: string, form: BookSummaryForm): string {
  return JSON.stringify({ projectPath, relativePath, markdown: writeBookSummary(form) });
}
