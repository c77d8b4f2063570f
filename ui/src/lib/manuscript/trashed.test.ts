import { describe, expect, it } from 'vitest';
import type { TreeEntry } from './tree';
import { trashQuestionFor, trashedItemLine, trashedSentence } from './trashed';

const entry = (relativePath: string, kind: string, title: string, isDocument = true): TreeEntry => ({
  relativePath, kind, title, isDocument, depth: relativePath.split('/').length - 2, orderIndex: null, wordCount: null
});
const rows = [
  entry('manuscript/act-1.md', 'act', 'Act 1'),
  entry('manuscript/act-1/chapter-1.md', 'chapter', 'One'),
  entry('manuscript/act-1/chapter-2.md', 'chapter', 'Two'),
  entry('manuscript/act-1/notes.md', 'note', 'A note'),
  entry('manuscript/act-2.md', 'act', 'Act 2'),
  entry('manuscript/drafts', 'folder', 'Drafts', false),
  entry('manuscript/drafts/old.md', 'chapter', 'Old'),
  entry('manuscript/epilogue.md', 'chapter', 'Epilogue')
];

describe('the question before a trash', () => {
  it.each([
    ['manuscript', { kind: 'manuscript', chapters: 4, title: 'the whole manuscript' }],
    ['manuscript/act-1.md', { kind: 'act', chapters: 2, title: 'Act 1' }],
    ['manuscript/drafts', { kind: 'folder', chapters: 1, title: 'Drafts' }],
    // A chapter or an empty act goes at once, said in the status line with Undo.
    ['manuscript/act-2.md', null],
    ['manuscript/epilogue.md', null],
    ['manuscript/act-1/chapter-1.md', null]
  ])('%s', (path, asked) => {
    const q = trashQuestionFor(rows, '/b', path);
    expect(q && { kind: q.kind, chapters: q.chapters, title: q.title }).toEqual(asked);
  });
});

describe('what the status line and the Wastebasket page say', () => {
  it.each([
    [['manuscript', '', 12], 'Moved the manuscript and its 12 chapters to the Wastebasket.'],
    [['act', 'Act 2', 5], 'Moved “Act 2” and its 5 chapters to the Wastebasket.'],
    [['act', 'Act 3', 0], 'Moved “Act 3” to the Wastebasket.'],
    [['chapter', 'The Harbour', 1], 'Moved “The Harbour” to the Wastebasket.'],
    [['folder', 'Drafts', 1], 'Moved “Drafts” and its 1 chapter to the Wastebasket.']
  ] as const)('%j', ([kind, title, chapters], said) => {
    expect(trashedSentence(kind, title, chapters)).toBe(said);
  });
  it.each([
    [{ kind: 'act', chapters: 5, relativePath: 'manuscript/act-2.md' }, 'Act · 5 chapters · manuscript/act-2.md'],
    [{ kind: 'chapter', chapters: 1, relativePath: 'manuscript/a.md' }, 'Chapter · manuscript/a.md'],
    [{ kind: 'manuscript', chapters: 3, relativePath: 'manuscript' }, 'Whole manuscript · 3 chapters · manuscript'],
    [{ kind: 'front_matter', chapters: 0, relativePath: 'manuscript/f.md' }, 'Front matter · manuscript/f.md']
  ])('%j', (item, line) => {
    expect(trashedItemLine({ itemId: 'x', title: 't', trashedAt: '', ...item })).toBe(line);
  });
});
