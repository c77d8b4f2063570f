// The writer's library from an empty start: a series, a book made with the wizard,
// moving it into the series, the shelf and the wastebasket.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, shot, startDevhost, type BrowserSession, type Devhost, createBook } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
const sidebar = () => page.getByRole('complementary', { name: 'Library' });

beforeAll(async () => {
  host = await startDevhost();
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('library', () => {
  it('shows the start page on an empty library, with no sidebar', async () => {
    await expect.poll(() => page.getByRole('region', { name: 'Welcome to Folionest' }).isVisible()).toBe(true);
    await page.getByRole('heading', { name: 'Create or import' }).waitFor();
    expect(await sidebar().count()).toBe(0);
    expect(await page.getByRole('button', { name: /New manuscript/ }).isVisible()).toBe(true);
    expect(await page.getByRole('button', { name: /Import Book/ }).isVisible()).toBe(true);
    await shot(page, 'library-01-start-page');
  });

  it('creates a series while the library holds no book', async () => {
    await page.getByRole('button', { name: /New series/ }).click();
    await page.getByRole('heading', { name: /New Series/ }).waitFor();
    // An empty title is refused on the page.
    await page.getByRole('button', { name: 'Create Series' }).click();
    await page.getByText('Give the book a title first.').waitFor();
    await page.getByPlaceholder('The Long Silence Saga').fill('The Aurelian Saga');
    await page.getByText('~/Documents/Folionest/the-aurelian-saga').waitFor();
    await shot(page, 'library-02-series-form');
    await page.getByRole('button', { name: 'Create Series' }).click();
    // A series alone is not a book: the start page comes back.
    await page.getByRole('heading', { name: 'Create or import' }).waitFor();
    expect(existsSync(join(host.home, 'Documents/Folionest/the-aurelian-saga/series.md'))).toBe(true);
  });

  it('creates a book with the wizard, seen in the sidebar and on disk', async () => {
    await page.getByRole('button', { name: /New manuscript/ }).click();
    const wizard = page.getByRole('dialog', { name: 'Create New Book' });
    await wizard.waitFor();
    await shot(page, 'library-03-wizard-type');
    await wizard.getByRole('button', { name: /Nonfiction/ }).click();
    await wizard.getByRole('button', { name: /Fiction/ }).first().click();
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByPlaceholder('e.g. The Long Silence').fill('The Quiet Harbour');
    await wizard.getByPlaceholder('Your author name').fill('Ada Lovel');
    await shot(page, 'library-04-wizard-details');
    await wizard.getByRole('button', { name: 'Next' }).click();
    // No account, key or AI settings: "use my current settings" cannot stay chosen.
    expect(await wizard.getByLabel('Skip for now').isChecked()).toBe(true);
    expect(await wizard.getByLabel(/Import Existing Manuscript/).isDisabled()).toBe(true);
    await wizard.getByLabel(/Novel Starter/).check();
    await shot(page, 'library-05-wizard-finish');
    await wizard.getByRole('button', { name: 'Create Book' }).click();
    await page.getByRole('heading', { name: 'The Quiet Harbour', level: 1 }).waitFor();
    await wizard.waitFor({ state: 'detached' });

    const folder = join(host.home, 'Documents/Folionest/the-quiet-harbour');
    expect(readFileSync(join(folder, 'book.md'), 'utf8')).toContain('author_name: "Ada Lovel"');
    expect(existsSync(join(folder, 'manuscript/act-1/chapter-1.md'))).toBe(true);
    await sidebar().getByRole('button', { name: /The Quiet Harbour/ }).first().waitFor();
    // With a book in the library the sidebar offers no New book or New series.
    expect(await sidebar().getByRole('button', { name: 'New series' }).count()).toBe(0);
    const recent = JSON.parse((await page.evaluate(() => localStorage.getItem('folionest-recent-books'))) ?? '[]');
    expect(recent[0]).toMatchObject({ title: 'The Quiet Harbour', path: folder });
    await shot(page, 'library-06-new-book');
  });

  it('moves the book into the series', async () => {
    await sidebar().getByRole('button', { name: 'Book and library actions' }).click();
    await page.getByRole('menuitem', { name: 'Move to series' }).click();
    await page.getByRole('menuitem', { name: 'The Aurelian Saga' }).click();
    await sidebar().getByText('The Aurelian Saga / The Quiet Harbour').waitFor();
    const moved = join(host.home, 'Documents/Folionest/the-aurelian-saga/books/the-quiet-harbour/book.md');
    expect(existsSync(moved)).toBe(true);
    expect(existsSync(join(host.home, 'Documents/Folionest/the-quiet-harbour'))).toBe(false);
    await shot(page, 'library-07-in-series');

    // Inside a series the menu offers the way out instead.
    await sidebar().getByRole('button', { name: 'Book and library actions' }).click();
    expect(await page.getByRole('menuitem', { name: 'Move out of series' }).isVisible()).toBe(true);
    expect(await page.getByRole('menuitem', { name: 'Move to series' }).count()).toBe(0);
    await page.keyboard.press('Escape');
  });

  it('shows a book shelved through the back end and puts it back on the desk', async () => {
    const second = await createBook(host, 'Winter Notes', { bookType: 'nonfiction', projectFlavor: 'nonfiction', structure: 'blank' });
    await host.ipc('set_shelf_project', { request: { projectPath: second.projectPath, shelved: true } });
    await page.reload();
    await sidebar().waitFor();
    await sidebar().getByRole('button', { name: 'Settings' }).click();
    await sidebar().getByRole('button', { name: /Shelf/ }).click();
    await page.getByRole('heading', { name: /Shelf/ }).waitFor();
    expect(await page.getByText('1 book', { exact: true }).isVisible()).toBe(true);
    await page.getByRole('button', { name: 'Winter Notes' }).waitFor();
    await shot(page, 'library-08-shelf');

    await page.getByRole('button', { name: 'Put on desk' }).click();
    await page.getByText('No shelved books').waitFor();
    expect(await page.getByText('0 books', { exact: true }).isVisible()).toBe(true);
    await sidebar().getByRole('button', { name: 'Back to books' }).click();
    await sidebar().getByRole('button', { name: /Winter Notes/ }).first().waitFor();
    await shot(page, 'library-09-shelf-empty');
  });

  it('moves the open book to the wastebasket and empties it', async () => {
    await sidebar().getByRole('button', { name: /Winter Notes/ }).first().click();
    await page.getByRole('heading', { name: 'Winter Notes', level: 1 }).waitFor();
    await sidebar().getByRole('button', { name: 'Book and library actions' }).click();
    await page.getByRole('menuitem', { name: 'Wastebasket' }).click();
    const confirm = page.getByRole('alertdialog');
    await confirm.getByText('Move Winter Notes?').waitFor();
    await confirm.getByText('This will move the book folder into the Folionest Wastebasket. It will disappear').waitFor();
    await shot(page, 'library-10-trash-confirm');
    await confirm.getByRole('button', { name: 'Move to Wastebasket' }).click();
    await confirm.waitFor({ state: 'detached' });
    // The active book is gone: the centre shows the editor's placeholder.
    await page.getByText('Open a book from the library to start writing.').waitFor();
    expect(existsSync(join(host.home, 'Documents/Folionest/winter-notes'))).toBe(false);

    // A second book of the same title, from a folder of its own, follows it.
    const twin = await host.ipc<{ projectPath: string }>('create_book_project', {
      request: {
        title: 'Winter Notes', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: '', seriesName: '', bookNumber: '',
        description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person', structure: 'blank',
        projectPath: '~/Documents/Folionest/winter-notes-draft'
      }
    });
    await host.ipc('trash_library_project', { request: { projectPath: twin.projectPath } });

    await sidebar().getByRole('button', { name: 'Settings' }).click();
    await sidebar().getByRole('button', { name: 'Wastebasket' }).click();
    const rows = page.locator('.rows li');
    await expect.poll(() => rows.count()).toBe(2);
    expect(await page.getByText('2 items', { exact: true }).isVisible()).toBe(true);
    // Each row: the title, the folder only because the titles are the same, and the time as the writer's locale writes it.
    const trashed = await host.ipc<{ originalPath: string; trashedAt: string }[]>('list_trashed_projects');
    const expected = await page.evaluate(
      (list) =>
        list.map((t) => {
          const when = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(Number(t.trashedAt.slice(5)) * 1000));
          return `Winter NotesBook · folder ${t.originalPath.split('/').pop()}Moved ${when}`;
        }),
      trashed
    );
    expect(await rows.allInnerTexts().then((texts) => texts.map((t) => t.replace(/\s+/g, '')))).toEqual(expected.map((t) => t.replace(/\s+/g, '')));
    const text = await page.locator('.rows').innerText();
    expect(text).not.toContain('unix:');
    expect(text).not.toContain(host.home);
    await shot(page, 'library-11-wastebasket');

    await page.getByRole('button', { name: 'Empty', exact: true }).click();
    await confirm.getByText('This will permanently delete 2 projects from the Folionest Wastebasket.').waitFor();
    await confirm.getByRole('button', { name: 'Empty Wastebasket' }).click();
    await page.getByText('The Wastebasket is empty.').waitFor();
    expect(await page.getByRole('button', { name: 'Empty', exact: true }).isDisabled()).toBe(true);
    expect(await host.ipc('list_trashed_projects')).toEqual([]);
    await shot(page, 'library-12-wastebasket-empty');
  });
});
