import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CreateBookResult, MarkdownDocument } from '../common/records';
import type { LibraryProject } from '../library/library';
import type { TreeEntry } from '../manuscript/tree';
import { BROWSER_COMMANDS, BROWSER_PREFERENCES_KEY, runBrowserCommand } from './commands';
import { DEMO_ID } from './books';
import { addProject, listProjects, loadProject } from './store';

const NOW = 1_700_000_000_123;
const run = <T = unknown>(name: string, args: Record<string, unknown> = {}) => runBrowserCommand(name, args) as Promise<T>;

async function book(files: Record<string, string>, title = 'Salt Gate') {
  return (await addProject(title, { 'book.md': `---\ntitle: ${title}\n---\n`, ...files })).id;
}

const chapter = (order: number | null, body = 'Words here.', extra = '') =>
  `---\ntype: manuscript_unit\nunit_type: chapter\n${order === null ? '' : `order: ${order}\n`}${extra}---\n\n${body}\n`;

function deleteEveryProject(): Promise<void> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('folionest-browser-projects', 1);
    open.onsuccess = () => {
      const tx = open.result.transaction('projects', 'readwrite');
      tx.objectStore('projects').clear();
      tx.oncomplete = () => {
        open.result.close();
        resolve();
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  vi.spyOn(Date, 'now').mockReturnValue(NOW);
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('the demo book', () => {
  it('is stored by the first command in an empty store, and again once every book is gone', async () => {
    const first = await run<LibraryProject[]>('list_library_projects');
    expect(first).toEqual([{ title: 'The Long Silence Demo', path: DEMO_ID, kind: 'book', coverImagePath: null, shelved: false, books: [] }]);
    const demo = await loadProject(DEMO_ID);
    expect(Object.keys(demo.files).sort()).toEqual(
      ['.folionest/settings.json', 'book.md', 'codex/characters/adrian.md', 'manuscript/chapter-1.md', 'notes/note-1.md']
    );
    expect(demo.files['codex/characters/adrian.md']).toBe(
      '---\ntype: character\nname: Adrian\nshort_description: A student preparing for a difficult academy threshold.\n---\n\n' +
        '# Adrian\n\nA compact sample dossier for browser testing.\n'
    );
    const characters = await run<TreeEntry[]>('list_tree_entries', { projectPath: DEMO_ID, section: 'Characters' });
    expect(characters.map((e) => [e.title, e.kind, e.shortDescription])).toEqual([
      ['Adrian', 'character', 'A student preparing for a difficult academy threshold.']
    ]);

    // A book of the writer's own: no demo beside it.
    await run('create_book_project', { request: { title: 'Mine' } });
    await deleteEveryProject();
    await run('get_openai_api_key_status');
    expect((await listProjects()).map((p) => p.id)).toEqual([DEMO_ID]);
  });

  it('is stored once when the first commands arrive together', async () => {
    await Promise.all(Array.from({ length: 5 }, () => run('list_library_projects')));
    expect(await listProjects()).toHaveLength(1);
  });
});

describe('new books', () => {
  const created = (title: string, extra: Record<string, unknown> = {}) =>
    run<CreateBookResult>('create_book_project', { request: { title, projectPath: '/ignored', ...extra } });

  it('take "-2" for a title already used, also when created at the same moment', async () => {
    expect((await created('The Harbour')).projectPath).toBe('browser://books/the-harbour');
    expect((await created('  The Harbour ')).projectPath).toBe('browser://books/the-harbour-2');
    const together = await Promise.all([created('Twin'), created('Twin'), created('Twin')]);
    expect(together.map((r) => r.projectPath).sort()).toEqual(['browser://books/twin', 'browser://books/twin-2', 'browser://books/twin-3']);
    expect((await listProjects()).map((p) => p.id).filter((id) => id.includes('twin'))).toHaveLength(3);
  });

  it('write the book file and the units of each structure byte for byte', async () => {
    const novel = await created('Salt: A Gate', { authorName: ' Mara ', description: ' A city. ', structure: 'novel', pointOfView: 'first_person' });
    expect(novel).toMatchObject({
      projectPath: 'browser://books/salt-a-gate',
      createdFiles: ['book.md', '.folionest/settings.json', 'manuscript/act-1.md', 'manuscript/act-1/chapter-1.md'],
      createdFolders: ['.folionest', 'manuscript', 'manuscript/act-1'],
      databasePath: 'browser://books/salt-a-gate/.folionest/index.sqlite',
      inspection: { projectPath: 'browser://books/salt-a-gate', markdownFiles: 3, indexedFiles: 3, frontmatterBlocks: 3, projectKind: 'book' }
    });
    const files = (await loadProject(novel.projectPath)).files;
    expect(files['book.md']).toBe(
      [
        '---',
        'type: book',
        'title: "Salt: A Gate"',
        'project_flavor: fiction',
        'description: A city.',
        'author_name: Mara',
        'book_number_optional:',
        'series_name_optional:',
        'book_type: fiction',
        'genre:',
        'audience_age_group:',
        'audience_sex_gender: any',
        'point_of_view: first_person',
        'created_at: "unix:1700000000"',
        '---',
        '',
        '# Salt: A Gate',
        '',
        '## Overview',
        '',
        'A city.',
        ''
      ].join('\n')
    );
    expect(files['.folionest/settings.json']).toBe('{}\n');
    expect(files['manuscript/act-1.md']).toBe('---\ntype: manuscript_unit\nunit_type: act\norder: 1000\ntitle: Act 1\n---\n\n# Act 1\n');
    expect(files['manuscript/act-1/chapter-1.md']).toBe('---\ntype: manuscript_unit\nunit_type: chapter\norder: 1100\ninclude_in_manuscript: true\n---\n');

    const three = (await loadProject((await created('Three', { structure: 'three_act' })).projectPath)).files;
    expect(Object.keys(three).filter((p) => p.startsWith('manuscript/'))).toEqual([
      'manuscript/act-1.md', 'manuscript/act-1/chapter-1.md', 'manuscript/act-2.md', 'manuscript/act-2/chapter-1.md',
      'manuscript/act-3.md', 'manuscript/act-3/chapter-1.md'
    ]);
    expect(three['manuscript/act-3/chapter-1.md']).toContain('order: 3100\n');

    const story = (await loadProject((await created('', { structure: 'short_story', projectFlavor: 'short_story' })).projectPath)).files;
    expect(story['manuscript/story-draft.md']).toBe(
      '---\ntype: manuscript_unit\nunit_type: chapter\norder: 1000\ntitle: Story Draft\ninclude_in_manuscript: true\n---\n'
    );
    expect(story['book.md']).toContain('title: Untitled Story\nproject_flavor: short_story\n');
    expect(story['book.md']).toContain("## Overview\n\nWrite the book's working premise, audience, promise, and revision goals here.\n");

    // Values that would read back otherwise are quoted, on one line.
    const odd = (await loadProject((await created('"Quoted"', { authorName: 'true', description: 'Two\nlines' })).projectPath)).files['book.md'];
    expect(odd).toContain('title: "\\"Quoted\\""\n');
    expect(odd).toContain('description: "Two lines"\n');
    expect(odd).toContain('## Overview\n\nTwo\nlines\n');
    expect(odd).toContain('author_name: "true"\n');

    const blank = await created('', { bookType: 'nonfiction', projectFlavor: 'memoir', structure: 'import' });
    expect(blank.projectPath).toBe('browser://books/untitled-nonfiction-book');
    expect(blank.createdFiles).toEqual(['book.md', '.folionest/settings.json']);
    expect((await loadProject(blank.projectPath)).files['book.md']).toContain('project_flavor: nonfiction\n');
  });
});

describe('tree entries', () => {
  it('list each section with its kinds, order and titles, and skip what is not its own', async () => {
    const id = await book({
      'manuscript/act-2.md': '---\ntype: manuscript_unit\nunit_type: act\ntitle: "Act Two"\norder: 2000\n---\n',
      'manuscript/act-2/chapter-10.md': chapter(null, '# The *Storm* -- [rain](x)'),
      'manuscript/act-2/chapter-9.md': chapter(9, 'One two three.'),
      'manuscript/act-2/chapter-9.beat-sheet.md': '---\ntype: beat_sheet\n---\n',
      'manuscript/act-2/sections/section-1/index.md': '---\ntitle: Harbour\n---\n',
      'manuscript/copyright.md': 'Rights.',
      'manuscript/prologue.md': '---\nunit_type: prologue\nsort_order: 5\n---\nOnce.',
      'manuscript/cover.png': 'not text',
      'notes/note-3.md': '---\ntitle: Third\n---\n',
      'notes/ideas/loose.md': '# Loose idea\n',
      'codex/characters/mara.md': '---\ntitle: Captain\nname: Mara Quill\nshort_description: A pilot.\n---\n',
      'characters/character-4.md': '---\ntype: person\n---\n# Old Tom\n',
      'codex/locations/port.md': '---\nname: Port\n---\n'
    });
    const tree = (section: string) => run<TreeEntry[]>('list_tree_entries', { projectPath: id, section });

    const manuscript = await tree('Manuscript');
    expect(manuscript.map((e) => [e.relativePath, e.kind, e.title, e.isDocument, e.orderIndex, e.depth])).toEqual([
      // The folder "act-2" is the row of "act-2.md"; folders without a document get their own.
      ['manuscript/act-2.md', 'act', 'Act Two', true, 2000, 1],
      ['manuscript/act-2/chapter-9.md', 'chapter', 'chapter-9', true, 9, 2],
      ['manuscript/act-2/chapter-10.md', 'chapter', 'The *Storm* -- [rain](x)', true, 10, 2],
      ['manuscript/act-2/sections', 'note', 'Sections', false, null, 2],
      ['manuscript/act-2/sections/section-1', 'section', 'Harbour', false, 1, 3],
      ['manuscript/act-2/sections/section-1/index.md', 'note', 'Harbour', true, 1, 4],
      ['manuscript/copyright.md', 'copyright_page', 'copyright', true, null, 1],
      ['manuscript/prologue.md', 'prologue', 'prologue', true, 5, 1]
    ]);
    const words = Object.fromEntries(manuscript.map((e) => [e.relativePath, e.wordCount]));
    expect(words['manuscript/act-2/chapter-10.md']).toBe(4);
    expect(words['manuscript/act-2/chapter-9.md']).toBe(3);
    expect(words['manuscript/act-2/sections']).toBeNull();

    const notes = await tree('Notes');
    expect(notes.map((e) => [e.relativePath, e.kind, e.title, e.orderIndex, e.wordCount])).toEqual([
      ['notes/ideas/loose.md', 'note', 'Loose idea', null, null],
      ['notes/note-3.md', 'note', 'Third', 3, null]
    ]);

    const characters = await tree('Characters');
    expect(characters.map((e) => [e.relativePath, e.kind, e.title, e.orderIndex, e.shortDescription])).toEqual([
      ['characters/character-4.md', 'person', 'Old Tom', 4, null],
      ['codex/characters/mara.md', 'character', 'Mara Quill', null, 'A pilot.']
    ]);
    expect((await tree('Locations')).map((e) => [e.title, e.kind])).toEqual([['Port', 'location']]);
    expect(await tree('Research')).toEqual([]);
  });

  it('sort by path with numbers by value, however long, and letters without case', async () => {
    const long = '1'.repeat(30);
    const id = await book({
      [`notes/note-${long}.md`]: 'a',
      'notes/note-10.md': 'a',
      'notes/Note-2.md': 'a',
      'notes/note-1.md': 'a',
      'notes/alpha.md': 'a'
    });
    const notes = await run<TreeEntry[]>('list_tree_entries', { projectPath: id, section: 'Notes' });
    expect(notes.map((e) => e.relativePath)).toEqual(['notes/alpha.md', 'notes/note-1.md', 'notes/Note-2.md', 'notes/note-10.md', `notes/note-${long}.md`]);
  });
});

describe('documents', () => {
  it('reads, saves and finds the section documents; a book file save renames the book', async () => {
    const id = await book({ 'notes/overview.md': '# Notes home\n' });
    const read = (relativePath: string) => run<MarkdownDocument>('read_tree_entry', { projectPath: id, relativePath });
    expect(await read('\\notes//./overview.md')).toEqual({ projectPath: id, relativePath: 'notes/overview.md', title: 'Notes home', markdown: '# Notes home\n' });
    expect((await run<MarkdownDocument>('find_section_document', { projectPath: id, section: 'Notes' })).relativePath).toBe('notes/overview.md');
    expect((await run<MarkdownDocument>('find_section_document', { projectPath: id, section: 'Overview' })).relativePath).toBe('book.md');
    expect(await run('find_section_document', { projectPath: id, section: 'Characters' })).toBeNull();

    const saved = await run<{ document: MarkdownDocument }>('save_markdown_document', {
      request: { projectPath: id, relativePath: '/book.md', markdown: '---\ntitle: "The \\"Salt\\" Gate"\n---\n\nText' }
    });
    expect(saved.document).toMatchObject({ relativePath: 'book.md', title: 'The "Salt" Gate' });
    expect((await run<LibraryProject[]>('list_library_projects')).map((p) => p.title)).toEqual(['The "Salt" Gate']);
    // A book file without a title keeps the book's.
    await run('save_markdown_document', { request: { projectPath: id, relativePath: 'book.md', markdown: 'No title here.' } });
    expect((await loadProject(id)).title).toBe('The "Salt" Gate');
    // Every stored set keeps a book file and settings.
    expect((await loadProject(id)).files['.folionest/settings.json']).toBe('{}\n');
  });

  it('keeps every save when many arrive at once', async () => {
    const id = await book({});
    await Promise.all(
      Array.from({ length: 12 }, (_, i) =>
        run('save_markdown_document', { request: { projectPath: id, relativePath: `manuscript/chapter-${i + 1}.md`, markdown: `Text ${i + 1}` } })
      )
    );
    const files = (await loadProject(id)).files;
    for (let i = 1; i <= 12; i++) expect(files[`manuscript/chapter-${i}.md`]).toBe(`Text ${i}`);
  });

  it('keeps a change another tab stored after this one read the book', async () => {
    const id = await book({ 'notes/note-1.md': 'Mine' });
    await run('read_tree_entry', { projectPath: id, relativePath: 'notes/note-1.md' });
    // Written past this page's copy, as another tab would.
    await new Promise<void>((resolve, reject) => {
      const open = indexedDB.open('folionest-browser-projects', 1);
      open.onsuccess = () => {
        const store = open.result.transaction('projects', 'readwrite').objectStore('projects');
        const get = store.get(id);
        get.onsuccess = () => {
          const record = get.result;
          store.put({ ...record, files: { ...record.files, 'notes/note-2.md': 'Theirs' }, updatedAt: record.updatedAt + 5 });
        };
        store.transaction.oncomplete = () => {
          open.result.close();
          resolve();
        };
        store.transaction.onerror = () => reject(store.transaction.error);
      };
    });
    await run('save_markdown_document', { request: { projectPath: id, relativePath: 'notes/note-1.md', markdown: 'Mine, again' } });
    const files = (await listProjects()).find((p) => p.id === id)!.files;
    expect([files['notes/note-1.md'], files['notes/note-2.md']]).toEqual(['Mine, again', 'Theirs']);
  });

  it.each([
    ['read_tree_entry', { projectPath: 'browser://books/none', relativePath: 'book.md' }, 'Browser project not found: browser://books/none'],
    ['read_tree_entry', { projectPath: '$BOOK', relativePath: 'notes/missing.md' }, 'Markdown file not found: notes/missing.md'],
    ['read_tree_entry', { projectPath: '$BOOK', relativePath: '.folionest/settings.json' }, 'Markdown file not found: .folionest/settings.json'],
    ['read_tree_entry', { projectPath: '$BOOK' }, 'command read_tree_entry missing required key relativePath'],
    ['save_markdown_document', { request: { projectPath: '$BOOK', relativePath: 'cover.png', markdown: 'x' } }, 'Not a Markdown file: cover.png'],
    ['save_markdown_document', { request: { projectPath: '$BOOK', relativePath: 'notes/../../x.md', markdown: 'x' } }, 'Document path must stay inside the project.'],
    ['save_markdown_document', { projectPath: '$BOOK' }, 'command save_markdown_document missing required key request'],
    ['open_or_create_beat_sheet_for_manuscript_unit', { request: { projectPath: '$BOOK', relativePath: 'manuscript/none.md' } }, 'Markdown file not found: manuscript/none.md'],
    ['inspect_project', { projectPath: 7 }, 'invalid args `projectPath` for command `inspect_project`: expected a string'],
    ['run_project_health_check', { projectPath: 'browser://books/none' }, 'Browser project not found: browser://books/none'],
    ['create_codex_entry', { request: {} }, 'create_codex_entry is only available in the native desktop app for now.'],
    ['export_book_archive', {}, 'export_book_archive is only available in the native desktop app for now.']
  ])('%s refuses %j', async (name, args, sentence) => {
    const id = await book({});
    const withBook = JSON.parse(JSON.stringify(args).replaceAll('$BOOK', id));
    await expect(run(name, withBook)).rejects.toThrow(sentence);
  });
});

describe('creating units, notes, items and beat sheets', () => {
  const unit = (id: string, unitType: string, parentPath: string | null) =>
    run<{ entry: TreeEntry }>('create_manuscript_unit', { request: { projectPath: id, unitType, parentPath } });

  it('put a chapter in its act, or in the manuscript folder when the parent is no act', async () => {
    const id = await book({
      'manuscript/act-2.md': '---\nunit_type: act\n---\n',
      'manuscript/act-2/chapter-4.md': chapter(4),
      'manuscript/part-1/chapter-1.md': chapter(1),
      'manuscript/chapter-7.md': chapter(7)
    });
    expect((await unit(id, 'chapter', 'manuscript/act-2/chapter-4.md')).entry.relativePath).toBe('manuscript/act-2/chapter-5.md');
    expect((await unit(id, 'chapter', 'manuscript/act-2')).entry.relativePath).toBe('manuscript/act-2/chapter-6.md');
    expect((await unit(id, 'chapter', 'manuscript/part-1')).entry.relativePath).toBe('manuscript/chapter-8.md');
    const act = await unit(id, 'act', null);
    expect(act.entry).toEqual({
      title: 'Act 3', relativePath: 'manuscript/act-3.md', kind: 'act', depth: 1, isDocument: true, orderIndex: 3, wordCount: 2, shortDescription: null, image: null
    });
    expect((await unit(id, 'section', 'manuscript/act-2/chapter-4.md')).entry.relativePath).toBe('manuscript/act-2/sections/section-1/index.md');
    expect((await unit(id, 'front_matter', '')).entry).toMatchObject({ relativePath: 'manuscript/note-1.md', title: 'Front matter 1', kind: 'front_matter' });
    const files = (await loadProject(id)).files;
    expect(files['manuscript/act-2/chapter-5.md']).toBe('---\ntype: manuscript_unit\nunit_type: chapter\ntitle: "Chapter 5"\norder: 5\n---\n\n# Chapter 5\n\n');
    // Created together, each takes its own number.
    const together = await Promise.all([unit(id, 'chapter', null), unit(id, 'chapter', null), unit(id, 'chapter', null)]);
    expect(together.map((r) => r.entry.relativePath).sort()).toEqual(['manuscript/chapter-10.md', 'manuscript/chapter-11.md', 'manuscript/chapter-9.md']);
  });

  it('write notes and section items into the parent folder or the section first folder', async () => {
    const id = await book({ 'notes/ideas/note-2.md': 'x', 'codex/characters/character-1.md': 'x' });
    const note = (section: string, parentPath: string | null) =>
      run<{ entry: TreeEntry }>('create_project_note', { request: { projectPath: id, section, parentPath } });
    const item = (section: string, parentPath: string | null) =>
      run<{ entry: TreeEntry }>('create_section_item', { request: { projectPath: id, section, parentPath } });

    expect((await note('Notes', null)).entry).toMatchObject({ relativePath: 'notes/note-1.md', title: 'Note 1', kind: 'note', orderIndex: 1 });
    expect((await note('Notes', 'notes/ideas/note-2.md')).entry.relativePath).toBe('notes/ideas/note-3.md');
    expect((await note('Notes', 'notes/ideas')).entry.relativePath).toBe('notes/ideas/note-4.md');
    expect((await note('Research', null)).entry.relativePath).toBe('notes/note-2.md');
    expect((await item('Characters', null)).entry).toMatchObject({ relativePath: 'codex/characters/character-2.md', title: 'Character 2', kind: 'character' });
    expect((await item('Style', null)).entry).toMatchObject({ relativePath: 'codex/style/style-1.md', kind: 'style' });

    const files = (await loadProject(id)).files;
    expect(files['notes/note-1.md']).toBe('---\ntype: note\ntitle: "Note 1"\norder: 1\n---\n\n# Note 1\n\n');
    expect(files['codex/characters/character-2.md']).toBe(
      '---\ntype: character\nname: "Character 2"\ntitle: "Character 2"\norder: 2\n---\n\n# Character 2\n\n'
    );
  });

  it('open a beat sheet beside its unit, made once', async () => {
    const id = await book({ 'manuscript/act-1/chapter-2.md': chapter(2), 'manuscript/chapter-3/prose.md': chapter(3) });
    const sheet = (relativePath: string) =>
      run<MarkdownDocument>('open_or_create_beat_sheet_for_manuscript_unit', { request: { projectPath: id, relativePath } });
    const first = await sheet('manuscript/act-1/chapter-2.md');
    expect(first).toEqual({
      projectPath: id,
      relativePath: 'manuscript/act-1/chapter-2.beat-sheet.md',
      title: 'chapter-2.beat-sheet',
      markdown: '---\ntype: beat_sheet\nfor: manuscript/act-1/chapter-2.md\n---\n\n'
    });
    expect((await sheet('manuscript/chapter-3/prose.md')).relativePath).toBe('manuscript/chapter-3/beat-sheet.md');
    await run('save_markdown_document', { request: { projectPath: id, relativePath: first.relativePath, markdown: 'Beats.' } });
    expect((await sheet('manuscript/act-1/chapter-2.md')).markdown).toBe('Beats.');
    // Beat sheets stay out of the manuscript's rows.
    const rows = await run<TreeEntry[]>('list_tree_entries', { projectPath: id, section: 'Manuscript' });
    expect(rows.some((e) => e.relativePath.includes('beat-sheet'))).toBe(false);
  });
});

describe('search', () => {
  const words = (n: number, from = 0) => Array.from({ length: n }, (_, i) => `w${i + from}`).join(' ');

  it('finds the first match of each chapter in book order, with its snippet and offsets', async () => {
    const second = chapter(2, `${words(60)} The Tide\u{1F30A} turns ${words(60, 100)}`);
    const id = await book({
      'manuscript/chapter-2.md': second,
      'manuscript/chapter-1.md': chapter(1, 'a tide then another tide'),
      'manuscript/loose.md': '---\ntitle: Loose\n---\ntide',
      'manuscript/aside.md': 'tide',
      'manuscript/chapter-1.beat-sheet.md': 'tide',
      'notes/note-1.md': 'tide'
    });
    const search = (query: string, limit?: number) =>
      run<{ results: { relativePath: string; matchStart: number; matchEnd: number; snippet: string; snippetMatchStart: number; snippetMatchEnd: number; title: string }[] }>(
        'search_project_documents',
        { request: { projectPath: id, query, limit } }
      );
    const { results } = await search('  TIDE ');
    expect(results.map((r) => r.relativePath)).toEqual(['manuscript/chapter-1.md', 'manuscript/chapter-2.md', 'manuscript/aside.md', 'manuscript/loose.md']);
    const hit = results[1];
    expect(second.slice(hit.matchStart, hit.matchEnd)).toBe('Tide');
    expect(hit.snippet).toBe(`${words(49, 11)} The Tide \u{1F30A} turns ${words(48, 100)}`);
    expect(results[0].snippet).toBe('a tide then another tide');
    expect(hit.snippet.slice(hit.snippetMatchStart, hit.snippetMatchEnd)).toBe('Tide');

    expect((await search('tide', 0)).results).toHaveLength(1);
    expect((await search('tide', 500)).results).toHaveLength(4);
    expect((await search('   ')).results).toEqual([]);
    expect((await search('absent')).results).toEqual([]);
    // The front matter is no text of the writer's.
    expect((await search('manuscript_unit')).results).toEqual([]);
  });

  it('gives offsets in the text when lower case is longer than the text', async () => {
    const text = 'İİ storm';
    const id = await book({ 'manuscript/chapter-1.md': text });
    const { results } = await run<{ results: { matchStart: number; matchEnd: number }[] }>('search_project_documents', {
      request: { projectPath: id, query: 'storm', limit: 10 }
    });
    expect(text.slice(results[0].matchStart, results[0].matchEnd)).toBe('storm');
  });
});

describe('preferences and the fixed answers', () => {
  let stored: Map<string, string>;
  beforeEach(() => {
    stored = new Map();
    vi.stubGlobal('localStorage', {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, v)
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('layers the defaults, the stored and the given preferences, never with a key', async () => {
    const first = await run<Record<string, unknown>>('get_editor_preferences');
    expect(first).toMatchObject({ documentFontFamily: 'Georgia', documentFontSizePx: 17, openAiModel: 'gpt-5.4', hasOpenAiApiKey: false, aiMonthlyBudgetUsd: null });
    const saved = await run<Record<string, unknown>>('save_editor_preferences', { preferences: { documentFontSizePx: 20, hasOpenAiApiKey: true } });
    expect(saved).toMatchObject({ documentFontSizePx: 20, hasOpenAiApiKey: false, documentFontFamily: 'Georgia' });
    await run('save_editor_preferences', { preferences: { documentFontFamily: 'Palatino' } });
    expect(await run('get_editor_preferences')).toMatchObject({ documentFontSizePx: 20, documentFontFamily: 'Palatino' });
    expect(JSON.parse(stored.get(BROWSER_PREFERENCES_KEY)!)).toMatchObject({ documentFontSizePx: 20, hasOpenAiApiKey: false });

    stored.set(BROWSER_PREFERENCES_KEY, '{broken');
    await expect(run('get_editor_preferences')).rejects.toThrow(/JSON/);
  });

  it('answers the fixed records of the AI, shelf and health commands', async () => {
    const id = await book({});
    expect(await run('get_openai_api_key_status')).toEqual({ hasOpenAiApiKey: false });
    const usage = await run<{ usagePath: string; totals: Record<string, number>; byDate: unknown[] }>('get_ai_usage_summary', { request: {} });
    expect(usage.usagePath).toBe('');
    expect(Object.values(usage.totals).every((v) => v === 0)).toBe(true);
    expect(usage.byDate).toEqual([]);
    expect(await run('list_shelf_projects')).toEqual([]);
    const iso = new Date(NOW).toISOString();
    expect(await run('run_project_health_check', { projectPath: id })).toEqual({ projectPath: id, checkedAt: iso, issues: [] });
    expect(await run('repair_project_issues', { request: { projectPath: id, issueIds: [] } })).toEqual({
      repaired: [],
      skipped: [],
      report: { projectPath: id, checkedAt: iso, issues: [] }
    });
    expect(BROWSER_COMMANDS).toHaveLength(19);
  });
});
