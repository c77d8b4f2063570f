// The browser's own back end against the desktop one: a small book made by the desktop's
// commands, its files copied into the browser store, asked the same questions.
import 'fake-indexeddb/auto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { runBrowserCommand } from '../../src/lib/browser-backend/commands';
import { addProject } from '../../src/lib/browser-backend/store';
import { keptEntryPath } from '../../src/lib/browser-backend/zip';
import { unnumberedTitle } from '../../src/lib/document/kinds';
import { buildDir } from './harness';

const home = mkdtempSync(join(tmpdir(), 'folionest-mirror-'));
const folder = join(home, 'Documents', 'Folionest', 'salt-gate');
let browserId = '';

function desktop<T = unknown>(name: string, args: unknown): T {
  const out = execFileSync(join(buildDir, 'folionest-invoke'), [name, '-'], {
    input: JSON.stringify(args),
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config') },
    encoding: 'utf8'
  });
  return JSON.parse(out) as T;
}

const browser = <T = unknown>(name: string, args: Record<string, unknown>) => runBrowserCommand(name, args) as Promise<T>;

function walk(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) walk(full, out);
    else out.push(relative(folder, full).split('\\').join('/'));
  }
  return out;
}

type Row = Record<string, unknown> & { relativePath: string; title: string; kind: string };

/** Keys with a value, so that a missing member and a null one read alike. */
const members = (row: Record<string, unknown>) => Object.keys(row).filter((k) => row[k] !== null && row[k] !== undefined);

beforeAll(async () => {
  desktop('create_book_project', {
    request: {
      title: 'Salt Gate', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: 'Mara', seriesName: '', bookNumber: '',
      description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person', structure: 'novel', projectPath: folder
    }
  });
  const second = desktop<{ entry: Row }>('create_manuscript_unit', {
    request: { projectPath: folder, unitType: 'chapter', parentPath: 'manuscript/act-1/chapter-1.md' }
  }).entry.relativePath;
  desktop('create_project_note', { request: { projectPath: folder, section: 'Notes', parentPath: null } });
  desktop('create_section_item', { request: { projectPath: folder, section: 'Characters', parentPath: null } });
  const save = (relativePath: string, markdown: string) =>
    desktop('save_markdown_document', { request: { projectPath: folder, relativePath, markdown } });
  const read = (relativePath: string) => readFileSync(join(folder, relativePath), 'utf8');
  save('manuscript/act-1/chapter-1.md', `${read('manuscript/act-1/chapter-1.md').replace('order:', 'title: The Storm\norder:')}The tide came in over the wall. École 🌊.\n`);
  save(second, `${read(second)}# Gulls\n\nGulls, and then the Tide-bell rang once.\n`);
  save('notes/overview.md', '# Harbour notes\n\nTables.\n');
  save('codex/characters/mara.md', '---\ntype: character\ntitle: Captain\nname: Mara Quill\n---\n\n# Mara\n');

  const files: Record<string, string> = {};
  for (const path of walk(folder)) if (keptEntryPath(path) === path) files[path] = read(path);
  browserId = (await addProject('Salt Gate', files)).id;
}, 60_000);

afterAll(() => rmSync(home, { recursive: true, force: true }));

/** A chapter's title as the page shows it: the desktop numbers its chapters ("1: The Storm"). */
const shown = (row: { relativePath: string; title: string }, markdown = '') =>
  row.relativePath.startsWith('manuscript/') ? unnumberedTitle(row.relativePath, markdown || '---\nunit_type: chapter\n---\n', row.title) : row.title;

describe('the browser answers as the desktop does', () => {
  it.each(['Manuscript', 'Notes', 'Characters'])('list_tree_entries of %s', async (section) => {
    const native = desktop<Row[]>('list_tree_entries', { projectPath: folder, section });
    const own = await browser<Row[]>('list_tree_entries', { projectPath: browserId, section });
    const byPath = (rows: Row[]) => Object.fromEntries(rows.map((r) => [r.relativePath, [r.kind, shown(r), r.isDocument]]));
    expect(native.length).toBeGreaterThan(0);
    expect(byPath(own)).toEqual(byPath(native));
    for (const row of own) {
      const theirs = native.find((r) => r.relativePath === row.relativePath)!;
      for (const key of members(theirs)) expect(Object.keys(row)).toContain(key);
    }
  });

  it.each(['book.md', 'manuscript/act-1.md', 'manuscript/act-1/chapter-1.md', 'notes/note-1.md', 'codex/characters/mara.md'])(
    'read_tree_entry of %s',
    async (relativePath) => {
      const native = desktop<Row & { markdown: string; projectPath: string }>('read_tree_entry', { projectPath: folder, relativePath });
      const own = await browser<Row & { markdown: string; projectPath: string }>('read_tree_entry', { projectPath: browserId, relativePath });
      expect(Object.keys(own)).toEqual(Object.keys(native));
      expect({ ...own, projectPath: folder, title: shown(own, own.markdown) }).toEqual({ ...native, title: shown(native, native.markdown) });
    }
  );

  it.each(['Overview', 'Notes', 'Characters'])('find_section_document of %s', async (section) => {
    const native = desktop<{ relativePath: string; title: string } | null>('find_section_document', { projectPath: folder, section });
    const own = await browser<{ relativePath: string; title: string } | null>('find_section_document', { projectPath: browserId, section });
    expect(own && { relativePath: own.relativePath, title: own.title }).toEqual(native && { relativePath: native.relativePath, title: native.title });
  });

  it.each([
    ['get_editor_preferences', {}],
    ['get_openai_api_key_status', {}],
    ['list_shelf_projects', {}]
  ])('%s of a new writer', async (name, args) => {
    // The browser's own default models stand apart from the desktop's: every other member is the same.
    const models = { openAiModel: 'gpt-5.4', openAiImageModel: 'gpt-image-1' };
    const theirs = desktop<Record<string, unknown>>(name, args);
    const expected = Array.isArray(theirs) || !('openAiModel' in theirs) ? theirs : { ...theirs, ...models };
    expect(await browser(name, args)).toEqual(expected);
  });

  it.each(['tide', 'école 🌊', 'absent', 'include_in', 'Storm'])('search_project_documents for %j', async (query) => {
    type Hit = { relativePath: string; title: string; matchStart: number; matchEnd: number; projectPath: string };
    // Hits are titled as each side's tree titles them.
    const pick = (hits: Hit[]) => hits.map((hit) => ({ relativePath: hit.relativePath, title: shown(hit), matchStart: hit.matchStart, matchEnd: hit.matchEnd }));
    const native = desktop<{ results: Hit[] }>('search_project_documents', { request: { projectPath: folder, query, limit: 100 } });
    const own = await browser<{ results: Hit[] }>('search_project_documents', { request: { projectPath: browserId, query, limit: 100 } });
    expect(pick(own.results)).toEqual(pick(native.results));
    for (const hit of own.results) expect(Object.keys(hit)).toEqual(Object.keys(native.results[0]));
  });
});
