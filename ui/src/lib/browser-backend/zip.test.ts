import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { strToU8, unzipSync, zipSync } from 'fflate';
import { beforeEach, describe, expect, it } from 'vitest';
import { addProject, loadProject } from './store';
import { exportBookZip, importBookZip, keptEntryPath, readBookZip, zipFileName } from './zip';

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});

describe('the entries an import keeps', () => {
  it.each([
    ['book.md', 'book.md'],
    ['/manuscript\\act-1/./chapter-1.MD', 'manuscript/act-1/chapter-1.MD'],
    ['notes/idea.markdown', 'notes/idea.markdown'],
    ['notes/idea.mdown', 'notes/idea.mdown'],
    ['codex/characters/mara.mdx', 'codex/characters/mara.mdx'],
    ['.folionest/settings.json', '.folionest/settings.json'],
    ['.folionest/other.json', null],
    ['assets/cover.png', null],
    ['manuscript/', null],
    ['../outside.md', null],
    ['notes/../../outside.md', null],
    ['.git/notes.md', null],
    ['.obsidian/workspace.md', null],
    ['notes/.git/ok.md', 'notes/.git/ok.md']
  ])('%s is kept as %s', (name, kept) => {
    expect(keptEntryPath(name)).toBe(kept);
  });
});

describe('zips', () => {
  it('name the export after the title', () => {
    expect(zipFileName('The "Salt" Gate!')).toBe('the-salt-gate.folionest.zip');
    expect(zipFileName('')).toBe('untitled-book.folionest.zip');
  });

  it('carry every file of a book out and back in as a new book', async () => {
    const files = {
      'book.md': '---\ntitle: Salt Gate\n---\n\n# Salt Gate\n',
      '.folionest/settings.json': '{"theme":"x"}\n',
      'manuscript/chapter-1.md': '\uFEFF# Één\r\nThe tide — 🌊.\r\n',
      'notes/note-1.md': 'Note'
    };
    const book = await addProject('Salt Gate', files);
    const { fileName, bytes } = await exportBookZip(book.id);
    expect(fileName).toBe('salt-gate.folionest.zip');
    const entries = unzipSync(bytes);
    expect(Object.keys(entries).sort()).toEqual(Object.keys(files).sort());
    expect(new TextDecoder('utf-8', { ignoreBOM: true }).decode(entries['manuscript/chapter-1.md'])).toBe(files['manuscript/chapter-1.md']);

    const copy = await importBookZip(bytes);
    expect(copy.id).toBe('browser://books/salt-gate-2');
    expect(copy.title).toBe('Salt Gate');
    expect((await loadProject(copy.id)).files).toEqual(files);
  });

  it('import a crafted zip without what the book does not keep', async () => {
    const crafted = zipSync({
      'book.md': strToU8('# Harbour Lights\n'),
      'manuscript/chapter-1.md': strToU8('One'),
      'assets/cover.png': new Uint8Array([137, 80, 78, 71]),
      '.git/config.md': strToU8('x'),
      'notes/../../escape.md': strToU8('x'),
      'manuscript/': new Uint8Array()
    });
    const imported = await importBookZip(crafted);
    expect(imported).toMatchObject({ id: 'browser://books/harbour-lights', title: 'Harbour Lights' });
    expect(Object.keys(imported.files).sort()).toEqual(['.folionest/settings.json', 'book.md', 'manuscript/chapter-1.md']);

    const untitled = await importBookZip(zipSync({ 'book.md': strToU8('No title at all.') }));
    expect(untitled.title).toBe('Imported Book');
  });

  it.each([
    ['a zip without book.md', () => zipSync({ 'manuscript/chapter-1.md': strToU8('x'), 'other/book.md': strToU8('x') }), 'Imported projects must include book.md.'],
    ['a file that is no zip', () => strToU8('plain text'), 'This file is not a readable zip archive.']
  ])('refuse %s', (_name, make, sentence) => {
    expect(() => readBookZip(make())).toThrow(sentence);
  });
});
