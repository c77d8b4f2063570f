// A three-act book from the wizard, as a new writer meets it: the keyboard in the wizard and
// the tree, notes added from the tree, a chapter dropped into another act, the codex rows of
// a book opened next, the search's waiting state, and the status line.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
let other = '';
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const tree = () => sidebar().getByRole('tree', { name: 'Manuscript tree' });
const at = (path: string) => tree().locator(`[data-tree-path="${path}"]`);
const titles = () => tree().getByRole('treeitem').locator('.row-title').allTextContents();
const focusedRow = () => page.evaluate(() => document.activeElement?.closest<HTMLElement>('[data-tree-path]')?.dataset.treePath ?? '');
const status = () => sidebar().getByRole('status');

beforeAll(async () => {
  host = await startDevhost();
  // A second book with a character, opened later from the list.
  other = (
    await host.ipc<{ projectPath: string }>('create_book_project', {
      request: {
        title: 'Harbour Lights', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: 'R. Vale', seriesName: '',
        bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person',
        structure: 'novel', projectPath: '~/Documents/Folionest/harbour-lights'
      }
    })
  ).projectPath;
  await host.ipc('create_codex_entry', { request: { projectPath: other, entryType: 'character', name: 'Mara Quill' } });
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await sidebar().waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('a three-act book from the wizard', () => {
  it('goes through the wizard with the keyboard', async () => {
    await host.emit('folionest:new-book', null);
    const wizard = page.getByRole('dialog', { name: 'Create New Book' });
    await wizard.getByText('What are you writing?').waitFor();
    // Enter on the first step moves on, and the keys land in the title field.
    await page.keyboard.press('Enter');
    await wizard.getByText('Let’s start with the basics.').waitFor();
    await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement)?.placeholder)).toBe('e.g. The Long Silence');
    await page.keyboard.type('The Salt Road');
    await page.keyboard.press('Enter');
    await wizard.getByText('How would you like to start?').waitFor();
    // Focus left the Next button for the chosen structure.
    await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement)?.value)).toBe('blank');
    await wizard.getByLabel(/Three-Act Starter/).check();
    await page.keyboard.press('Enter');
    await wizard.waitFor({ state: 'detached' });
    book = join(host.home, 'Documents/Folionest/the-salt-road');
    for (const act of [1, 2, 3]) expect(existsSync(join(book, `manuscript/act-${act}/chapter-1.md`))).toBe(true);
    await sidebar().getByRole('button', { name: 'The Salt Road', exact: true }).waitFor();
    await expect.poll(titles).toEqual(['Act 1', 'Chapter 1', 'Act 2', 'Chapter 2', 'Act 3', 'Chapter 3', 'Notes']);
  });

  it('moves a chapter into the next act, where its file name is taken, under the next free name', async () => {
    await at('manuscript/act-1/chapter-1.md').locator('.row-open').click();
    await page.getByPlaceholder('Document title').waitFor();
    await page.getByPlaceholder('Document title').fill('The First Gate');
    await page.getByPlaceholder('Document title').press('Enter');
    await expect.poll(() => readFileSync(join(book, 'manuscript/act-1/chapter-1.md'), 'utf8')).toContain('title: "The First Gate"');
    const src = (await at('manuscript/act-1/chapter-1.md').boundingBox())!;
    const dst = (await at('manuscript/act-2/chapter-1.md').boundingBox())!;
    await page.mouse.move(src.x + 60, src.y + src.height / 2);
    await page.mouse.down();
    await page.mouse.move(dst.x + 60, dst.y + dst.height - 3, { steps: 6 });
    await expect.poll(() => tree().locator('.drop-after').count()).toBe(1);
    await page.mouse.up();
    await expect.poll(() => existsSync(join(book, 'manuscript/act-2/chapter-1-2.md'))).toBe(true);
    expect(existsSync(join(book, 'manuscript/act-1/chapter-1.md'))).toBe(false);
    expect(readFileSync(join(book, 'manuscript/act-2/chapter-1-2.md'), 'utf8')).toContain('title: "The First Gate"');
    await expect.poll(titles).toEqual(['Act 1', 'Act 2', 'Chapter 1', '2: The First Gate', 'Act 3', 'Chapter 3', 'Notes']);
    expect(await status().count()).toBe(0);
    // The moved chapter stays open at its new path.
    await expect.poll(() => page.getByPlaceholder('Document title').inputValue()).toBe('The First Gate');
  });

  it('adds a note and a chapter note from the tree and opens each', async () => {
    const notesFolder = tree().locator('[data-tree-path="__folionest__/manuscript-notes"]');
    await notesFolder.hover();
    await notesFolder.getByRole('button', { name: 'Actions for Notes' }).click();
    await page.getByRole('menuitem', { name: 'Add note' }).click();
    await expect.poll(() => page.getByPlaceholder('Document title').inputValue()).toBe('Note 1');
    expect(existsSync(join(book, 'notes/note-1.md'))).toBe(true);
    await expect.poll(titles).toContain('Note 1');

    const chapter = 'manuscript/act-2/chapter-1-2.md';
    await at(chapter).getByRole('button', { name: 'Expand' }).click();
    const chapterNotes = tree().locator(`[data-tree-path="__folionest__/chapter-notes/${encodeURIComponent(chapter)}"]`);
    await chapterNotes.hover();
    await chapterNotes.getByRole('button', { name: 'Actions for Notes' }).click();
    await page.getByRole('menuitem', { name: 'Add chapter note' }).click();
    // The note open before is titled "Note 1" too: the new file is what tells the chapter note came.
    await expect.poll(() => existsSync(join(book, 'manuscript/act-2/chapter-1-2.notes/note-1.md'))).toBe(true);
    await expect.poll(() => page.getByPlaceholder('Document title').inputValue()).toBe('Note 1');
    // Listed under its chapter's notes folder, and the one row shown as current.
    const row = at('manuscript/act-2/chapter-1-2.notes/note-1.md');
    await row.waitFor();
    await expect.poll(() => row.getAttribute('aria-selected')).toBe('true');
    expect(await tree().locator('.tree-row.selected').count()).toBe(1);
    await shot(page, 'book-01-tree-with-notes');
  });

  it('moves through the tree with the arrow keys', async () => {
    await at('manuscript/act-1.md').locator('.row-open').focus();
    await page.keyboard.press('ArrowDown');
    await expect.poll(focusedRow).toBe('manuscript/act-2.md');
    await page.keyboard.press('ArrowDown');
    await expect.poll(focusedRow).toBe('manuscript/act-2/chapter-1.md');
    // Right unfolds a chapter, left folds it, and left again goes up to its act.
    const chapter = at('manuscript/act-2/chapter-1.md');
    expect(await chapter.getAttribute('aria-expanded')).toBe('false');
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => chapter.getAttribute('aria-expanded')).toBe('true');
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => chapter.getAttribute('aria-expanded')).toBe('false');
    await page.keyboard.press('ArrowLeft');
    await expect.poll(focusedRow).toBe('manuscript/act-2.md');
    await page.keyboard.press('End');
    await expect.poll(focusedRow).toBe('notes/note-1.md');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByPlaceholder('Document title').inputValue()).toBe('Chapter 1');
  });

  it('shows "Searching..." until the answer for the typed text arrives', async () => {
    let release: () => void = () => {};
    await page.route('**/ipc/search_project_documents', async (route) => {
      await new Promise<void>((ok) => (release = ok));
      await route.continue();
    });
    await sidebar().getByRole('button', { name: 'Search', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Search manuscript' });
    const field = dialog.getByPlaceholder('Search this book');
    await field.pressSequentially('zzq', { delay: 40 });
    await dialog.getByText('Searching...').waitFor();
    await page.waitForTimeout(400);
    expect(await dialog.getByText('No matches found.').count()).toBe(0);
    expect(await dialog.getByText('Searching...').count()).toBe(1);
    release();
    await dialog.getByText('No matches found.').waitFor();
    expect(await dialog.getByText('0 matches').count()).toBe(0);
    await page.unroute('**/ipc/search_project_documents');
    const chapter = join(book, 'manuscript/act-3/chapter-1.md');
    await host.ipc('save_markdown_document', {
      request: { projectPath: book, relativePath: 'manuscript/act-3/chapter-1.md', markdown: `${readFileSync(chapter, 'utf8')}The salt gate stood open at dawn.\n` }
    });
    await field.fill('salt gate');
    await dialog.getByText('1 match', { exact: true }).waitFor();
    await dialog.locator('mark', { hasText: 'salt gate' }).waitFor();
    await shot(page, 'book-02-search');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('clears an error from the status line after the next success and in the next book', async () => {
    await page.route('**/ipc/create_manuscript_unit', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('The manuscript folder is read-only.') })
    );
    await at('manuscript/act-3.md').hover();
    await at('manuscript/act-3.md').getByRole('button', { name: 'Actions for Act 3' }).click();
    await page.getByRole('menuitem', { name: 'Add chapter' }).click();
    await status().getByText('The manuscript folder is read-only.').waitFor();
    await page.unroute('**/ipc/create_manuscript_unit');
    await at('manuscript/act-3/chapter-1.md').locator('.row-open').click();
    await expect.poll(() => status().count()).toBe(0);

    await page.route('**/ipc/create_manuscript_unit', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('The manuscript folder is read-only.') })
    );
    await at('manuscript/act-3.md').hover();
    await at('manuscript/act-3.md').getByRole('button', { name: 'Actions for Act 3' }).click();
    await page.getByRole('menuitem', { name: 'Add chapter' }).click();
    await status().getByText('The manuscript folder is read-only.').waitFor();
    await page.unroute('**/ipc/create_manuscript_unit');
    // Another book: the sentence about the first one goes.
    await sidebar().getByRole('button', { name: 'Harbour Lights', exact: true }).click();
    await page.getByRole('heading', { name: 'Harbour Lights', level: 1 }).waitFor();
    expect(await status().count()).toBe(0);
  });

  it('shows the codex rows of a book opened next, and a placeholder that fits an open book', async () => {
    // Characters unfolded in the first book stays unfolded: the next book's rows are loaded too.
    await sidebar().getByRole('button', { name: 'The Salt Road', exact: true }).click();
    await page.getByRole('heading', { name: 'The Salt Road', level: 1 }).waitFor();
    await sidebar().getByRole('button', { name: 'Characters', exact: true }).click();
    await sidebar().getByRole('tree', { name: 'Characters tree' }).waitFor();
    await sidebar().getByRole('button', { name: 'Harbour Lights', exact: true }).click();
    await page.getByRole('heading', { name: 'Harbour Lights', level: 1 }).waitFor();
    await sidebar().getByRole('tree', { name: 'Characters tree' }).getByText('Mara Quill').waitFor();

    // The open chapter goes to the wastebasket: the centre says what to do in this book.
    const chapter = tree().getByRole('treeitem').filter({ has: page.locator('.row-title', { hasText: /^Chapter 1$/ }) });
    await chapter.locator('.row-open').click();
    await expect.poll(() => page.getByPlaceholder('Document title').inputValue()).toBe('Chapter 1');
    await chapter.hover();
    await chapter.getByRole('button', { name: 'Actions for Chapter 1' }).click();
    await page.getByRole('menuitem', { name: 'Wastebasket' }).click();
    await page.getByText('Choose a chapter or a note in the sidebar to go on writing.').waitFor();
    expect(await page.getByText('Open a book from the library to start writing.').count()).toBe(0);
    await shot(page, 'book-03-codex-rows-and-placeholder');
  });

  it('closes Open Previous with Escape', async () => {
    await host.emit('folionest:open-previous', null);
    const dialog = page.getByRole('dialog', { name: 'Open Previous' });
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });
});
