// Notes galleries, captured notes and note source links against the real back end: the galleries
// of notes folders with their previews and add buttons, a captured note's portrait and its
// fall-back, pins that lead to the passage and back, and a pin whose passage is gone.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { openBrowser, shot, startDevhost, type BrowserSession, type Devhost, createBook } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
let chapter = '';
let quiet = '';
let captured = { relativePath: '', title: '' };

const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const status = () => sidebar().getByRole('status');
const centre = () => page.getByRole('region', { name: 'Centre' });
const tree = () => sidebar().getByRole('tree', { name: 'Manuscript tree' });
const row = (path: string) => tree().locator(`[data-tree-path="${path}"]`);
const notesFolder = (chapterPath: string) => row(`__folionest__/chapter-notes/${encodeURIComponent(chapterPath)}`);
const manuscriptNotes = () => row('__folionest__/manuscript-notes');
const cards = () => centre().getByRole('list').getByRole('listitem');
const file = (rel: string) => readFileSync(join(book, rel), 'utf8');
const editorText = () => page.getByRole('textbox', { name: 'Document text' });
const dark = async (name: string) => {
  await page.evaluate(() => document.documentElement.classList.add('dark'));
  // The theme's colours change through transitions: the picture is taken once they end.
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)).then(() => undefined));
  await shot(page, name);
  await page.evaluate(() => document.documentElement.classList.remove('dark'));
};

const CHAPTER = 'The gate stood open at dawn. She said the salt keeps what the sea forgets, and walked on toward the harbor.\n';
const LOOSE = `---\ntype: note\ntitle: "Harbor research"\n---\n\n# Tide tables\n\n${'The spring tides run high along this coast and the quay floods twice a year. '.repeat(5)}\n`;
const REPLY =
  'The line "the salt keeps what the sea forgets" [[locate:the salt keeps what the sea forgets]] echoes the prologue.\n\nCheck the tide tables [[locate:walked on toward the harbor]] before the next draft.';

beforeAll(async () => {
  host = await startDevhost();
  book = (await createBook(host, 'The Lantern Coast', { authorName: 'M. Shore' })).projectPath;
  chapter = 'manuscript/act-1/chapter-1.md';
  quiet = (
    await host.ipc<{ entry: { relativePath: string } }>('create_manuscript_unit', {
      request: { projectPath: book, parentPath: 'manuscript/act-1.md', unitType: 'chapter', afterPath: chapter }
    })
  ).entry.relativePath;
  const head = (path: string) => file(path).split('\n---')[0] + '\n---\n\n';
  await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: chapter, markdown: `${head(chapter)}${CHAPTER}` } });
  const loose = await host.ipc<{ entry: { relativePath: string } }>('create_project_note', { request: { projectPath: book, section: 'Notes', parentPath: null } });
  await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: loose.entry.relativePath, markdown: LOOSE } });
  captured = (
    await host.ipc<{ entry: { relativePath: string; title: string } }>('create_captured_ai_chapter_note', {
      request: {
        projectPath: book, chapterPath: chapter, title: 'Salt and memory', boardMemberId: 'continuity-editor', boardMemberName: 'Continuity Editor',
        assistantContent: REPLY, aiProvider: 'openai', aiModel: 'gpt-5', aiProvenanceId: null
      }
    })
  ).entry;
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await sidebar().getByRole('button', { name: 'The Lantern Coast', exact: true }).click();
  await row(chapter).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('notes galleries', () => {
  it('shows an empty chapter gallery whose add button opens the new chapter note', async () => {
    await row(quiet).locator('.row-open').click();
    await editorText().waitFor();
    await notesFolder(quiet).locator('.row-open').click();
    await centre().getByRole('heading', { level: 1 }).filter({ hasText: 'Chapter 2' }).waitFor();
    expect(await centre().locator('.eyebrow').textContent()).toBe('Chapter Notes');
    expect(await centre().getByText('No notes yet').count()).toBe(1);
    expect(await centre().getByText('Add chapter note to start collecting stray ideas.').count()).toBe(1);
    expect(await page.getByRole('textbox', { name: 'Document text' }).count()).toBe(0);
    await shot(page, 'notes-01-empty-chapter-gallery');

    await centre().getByRole('button', { name: 'Add chapter note' }).click();
    await editorText().waitFor();
    const title = page.getByRole('textbox', { name: 'Document title' });
    await expect.poll(() => title.inputValue()).not.toBe('');
    const opened = await notesFolder(quiet).evaluate((el) => {
      const rows = [...el.parentElement!.querySelectorAll<HTMLElement>('[data-tree-path]')];
      return rows[rows.indexOf(el as HTMLElement) + 1]?.dataset.treePath ?? '';
    });
    expect(opened).toMatch(/\.md$/);
    expect(existsSync(join(book, opened))).toBe(true);
    expect(file(opened)).toContain(`linked_chapter: ${quiet}\n`);
    await expect.poll(() => tree().locator('.tree-row.open').getAttribute('data-tree-path')).toBe(opened);
  });

  it('lists the manuscript notes with their previews, and opens a note added there', async () => {
    await manuscriptNotes().locator('.row-open').click();
    await centre().getByRole('heading', { name: 'Manuscript Notes', level: 1 }).waitFor();
    const card = cards().filter({ hasText: 'Harbor research' });
    await expect.poll(() => card.locator('.excerpt').textContent()).toMatch(/^Tide tables The spring tides run high/);
    const excerpt = (await card.locator('.excerpt').textContent())!;
    expect(excerpt.endsWith('...')).toBe(true);
    expect(excerpt.length).toBeLessThanOrEqual(223);
    expect(excerpt).not.toContain('#');
    await shot(page, 'notes-02-manuscript-notes');
    await dark('notes-03-manuscript-notes-dark');

    const before = cards();
    const count = await before.count();
    await centre().getByRole('button', { name: 'Add note' }).click();
    await editorText().waitFor();
    await expect.poll(() => page.getByRole('textbox', { name: 'Document title' }).inputValue()).not.toBe('');
    await manuscriptNotes().locator('.row-open').click();
    await expect.poll(() => cards().count()).toBe(count + 1);
    expect(await cards().filter({ hasText: 'No preview text yet.' }).count()).toBe(1);
  });
});

describe('captured notes', () => {
  it('shows the persona’s portrait, and the person icon once portraits cannot be loaded', async () => {
    await row(chapter).locator('.row-open').click();
    await editorText().waitFor();
    await notesFolder(chapter).locator('.row-open').click();
    await centre().getByRole('heading', { name: 'Chapter 1', level: 1 }).waitFor();
    const card = cards().filter({ hasText: captured.title });
    const portrait = card.locator('img');
    await expect.poll(() => portrait.getAttribute('src')).toBe('/personas/continuity-editor.png?v=2026-04-28-reader-variants-2');
    await expect.poll(() => portrait.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(256);
    expect(await card.locator('.avatar').getAttribute('title')).toBe('Captured from Continuity Editor');
    expect(await row(captured.relativePath).locator('.row-avatar').getAttribute('title')).toBe('Captured from Continuity Editor');
    await shot(page, 'notes-04-captured-portrait');

    const refuse = (route: Route) => route.abort();
    await page.route('**/personas/**', refuse);
    await page.reload();
    await row(chapter).locator('.row-open').click();
    await editorText().waitFor();
    await notesFolder(chapter).locator('.row-open').click();
    const again = cards().filter({ hasText: captured.title });
    await again.waitFor();
    await expect.poll(() => again.locator('img').count()).toBe(0);
    expect(await again.locator('svg[aria-label="Captured from Continuity Editor"]').count()).toBe(1);
    await expect.poll(() => row(captured.relativePath).locator('.g-person').count()).toBe(1);
    await shot(page, 'notes-05-captured-icon');
    await page.unroute('**/personas/**', refuse);
  });
});

describe('note source links', () => {
  const pins = () => editorText().locator('.source-pin');
  /** The text of a pin's paragraph before the pin. */
  const beforePin = (i: number) =>
    pins().nth(i).evaluate((pin) => {
      const range = document.createRange();
      range.setStart(pin.closest('p')!, 0);
      range.setEndBefore(pin);
      return range.toString();
    });

  it('pins stand where their markers stood; one leads to its passage and the header leads back', async () => {
    await cards().filter({ hasText: captured.title }).click();
    await editorText().waitFor();
    await expect.poll(() => pins().count()).toBe(2);
    expect(await pins().first().getAttribute('title')).toBe('Highlight "the salt keeps what the sea forgets" in the manuscript');
    // Words the note holds are marked, and the pin stands past their closing quote.
    expect(await beforePin(0)).toBe('The line "the salt keeps what the sea forgets"');
    // Words it does not hold: the pin stands where the marker stood, not at the note's end.
    expect(await beforePin(1)).toBe('Check the tide tables');
    await shot(page, 'notes-06-pins');

    await pins().first().click();
    await expect.poll(() => page.evaluate(() => window.getSelection()?.toString())).toBe('the salt keeps what the sea forgets');
    await expect.poll(() => tree().locator('.tree-row.open').getAttribute('data-tree-path')).toBe(chapter);
    const back = page.locator('header.doc-header').getByRole('button', { name: captured.title });
    expect(await back.getAttribute('title')).toBe(`Back to ${captured.title}`);
    await shot(page, 'notes-07-passage-and-way-back');
    await dark('notes-08-passage-and-way-back-dark');
    await back.click();
    await expect.poll(() => pins().count()).toBe(2);
    await expect.poll(() => back.count()).toBe(0);
    await expect.poll(() => tree().locator('.tree-row.open').getAttribute('data-tree-path')).toBe(captured.relativePath);
  });

  it('marks a pin unresolved once its passage is deleted from the chapter', async () => {
    const text = file(chapter).replace(' She said the salt keeps what the sea forgets, and', ' She');
    await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: chapter, markdown: text } });
    await pins().first().click();
    await expect.poll(() => status().textContent()).toBe('Folionest could not confidently find this passage in the linked manuscript.');
    await expect.poll(() => pins().first().getAttribute('title')).toBe('Source link unresolved');
    expect(await page.locator('header.doc-header').getByRole('button', { name: captured.title }).count()).toBe(0);
    await shot(page, 'notes-09-unresolved');
  });

  it('shows every note as cards once the open note goes to the wastebasket', async () => {
    await row(captured.relativePath).hover();
    await row(captured.relativePath).getByRole('button', { name: `Actions for ${captured.title}` }).click();
    await page.getByRole('menuitem', { name: 'Wastebasket' }).click();
    await centre().getByRole('heading', { name: 'Note Cards', level: 1 }).waitFor();
    expect(await centre().locator('.eyebrow').textContent()).toBe('Notes');
    await expect.poll(() => cards().filter({ hasText: 'Harbor research' }).count()).toBe(1);
    expect(await cards().filter({ hasText: captured.title }).count()).toBe(0);
    await shot(page, 'notes-10-note-cards');
  });
});
