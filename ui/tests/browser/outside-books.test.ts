// Books where writers keep them: opened from folders outside the library, two books of one
// title, a blurb in paragraphs, the reader portrait and a reload on a section's own view.
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createBook, openBrowser, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let war = '';
let copy = '';
let anna = '';
let century = '';
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const centre = () => page.getByRole('region', { name: 'Centre' });
const currentBook = () => sidebar().getByRole('button', { name: /^Current book/ });
const bookRows = () => sidebar().locator('.books > li .row-main');
const field = (label: string) => page.getByRole('tabpanel').getByLabel(label, { exact: true });
const saveButton = () => page.getByRole('button', { name: /Save Book|Saving\.\.\./ });
const bookFile = (folder: string) => readFileSync(join(folder, 'book.md'), 'utf8');

async function makeBook(title: string, folder: string): Promise<string> {
  const made = await host.ipc<{ projectPath: string }>('create_book_project', {
    request: {
      title, bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: '', seriesName: '', bookNumber: '', description: '',
      audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person', structure: 'blank', projectPath: folder
    }
  });
  return made.projectPath;
}

/** Opens a folder through File, Open Book, as the native dialog would answer. */
async function openBook(path: string) {
  await host.dialogAnswers([path]);
  const opened = page.waitForResponse('**/ipc/find_section_document');
  await host.emit('folionest:open-book', null);
  await opened;
  await field('Book title').waitFor();
}

beforeAll(async () => {
  host = await startDevhost();
  war = (await createBook(host, 'War and Peace', { structure: 'blank' })).projectPath;
  // An imported copy keeps the title of the book it copies.
  copy = await makeBook('War and Peace', '~/Documents/Folionest/war-and-peace-2');
  anna = await makeBook('Anna Karenina', '~/Writing/anna-karenina');
  century = await makeBook('The Old Century', '~/books/old-century');
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await bookRows().first().waitFor();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('books opened from outside the library folder', () => {
  it('keeps a book from ~/Writing in the sidebar through Save Book, under its new title', async () => {
    await openBook(anna);
    await expect.poll(() => currentBook().textContent()).toContain('Anna Karenina');
    await field('Book title').fill('Anna Karenina, Revised');
    await field('Subtitle').fill('A novel');
    await saveButton().click();
    await expect.poll(() => bookFile(anna)).toContain('\ntitle: Anna Karenina, Revised\nsubtitle_or_series_line: A novel\n');
    await expect.poll(() => currentBook().textContent()).toContain('Anna Karenina, Revised');
    await sidebar().getByRole('button', { name: 'Anna Karenina, Revised', exact: true }).waitFor();
    expect(await sidebar().getByText('No book selected').count()).toBe(0);
    await shot(page, 'outside-01-saved-outside-book');
  });

  it('lists a book from a folder named books that is no series of the library', async () => {
    await openBook(century);
    await sidebar().getByRole('button', { name: 'The Old Century', exact: true }).waitFor();
    await expect.poll(() => currentBook().textContent()).toContain('The Old Century');
    // The book from ~/Writing is still there too.
    await sidebar().getByRole('button', { name: 'Anna Karenina, Revised', exact: true }).waitFor();
  });

  it('brings the open book from outside back after a reload, under the title its folder now gives', async () => {
    await page.waitForTimeout(100);
    writeFileSync(join(century, 'book.md'), bookFile(century).replace(/\ntitle: [^\n]*\n/, '\ntitle: The New Century\n'));
    await page.reload();
    await expect.poll(() => currentBook().textContent()).toContain('The New Century');
    await sidebar().getByRole('button', { name: 'The New Century', exact: true }).waitFor();
    await expect.poll(() => field('Book title').inputValue()).toBe('The New Century');
    await shot(page, 'outside-01b-outside-book-after-reload');
    // Moved away meanwhile: the start goes on without it, and says nothing of it.
    renameSync(century, `${century}-moved`);
    try {
      await page.waitForTimeout(100);
      await page.reload();
      await bookRows().first().waitFor();
      await expect.poll(() => currentBook().textContent()).toContain('Choose a book');
      expect(await sidebar().getByRole('button', { name: 'The New Century', exact: true }).count()).toBe(0);
      expect(await page.getByRole('status').allTextContents()).not.toContainEqual(expect.stringMatching(/century/i));
    } finally {
      renameSync(`${century}-moved`, century);
    }
  });
});

describe('two books of one title', () => {
  it('shows each row with its folder name, and only those rows', async () => {
    const war1 = sidebar().locator('.books > li .row-main', { hasText: 'war-and-peace' }).filter({ hasNotText: 'war-and-peace-2' });
    const war2 = sidebar().locator('.books > li .row-main', { hasText: 'war-and-peace-2' });
    await war1.waitFor();
    await war2.waitFor();
    expect(await war1.locator('.row-title').textContent()).toBe('War and Peace');
    expect(await sidebar().locator('.books > li .row-main', { hasText: 'The Old Century' }).locator('.folder-hint').count()).toBe(0);
    await war2.click();
    await page.getByRole('heading', { name: 'War and Peace', level: 1 }).waitFor();
    await expect.poll(() => currentBook().locator('.folder-hint').textContent()).toBe('war-and-peace-2');
    await shot(page, 'outside-02-colliding-titles');
    expect(copy.endsWith('war-and-peace-2')).toBe(true);
  });
});

describe('the Summary of a library book', () => {
  it('keeps the line breaks of a blurb on disk and after a reload', async () => {
    await sidebar().locator('.books > li .row-main', { hasText: 'war-and-peace' }).filter({ hasNotText: 'war-and-peace-2' }).click();
    await expect.poll(() => page.getByRole('tabpanel').locator('code').first().textContent()).toBe(war);
    await field('Back cover blurb').fill('Line one.\n\nLine two: "the end".');
    await saveButton().click();
    await expect.poll(() => bookFile(war)).toContain('\nback_cover_blurb: "Line one.\\n\\nLine two: \\"the end\\"."\n');
    await page.reload();
    await field('Back cover blurb').waitFor();
    await expect.poll(() => field('Back cover blurb').inputValue()).toBe('Line one.\n\nLine two: "the end".');
  });

  it('shows the first-time reader of the chosen age group and lens', async () => {
    const portrait = () => page.getByRole('tabpanel').getByRole('figure', { name: 'Reader portrait' });
    const picture = () => portrait().locator('img');
    await expect.poll(() => picture().getAttribute('src')).toMatch(/^\/personas\/first-time-reader\.png\?/);
    await field('Audience age group').selectOption('teen');
    await field('Audience sex/gender lens').selectOption('female');
    await expect.poll(() => picture().getAttribute('src')).toMatch(/^\/personas\/first-time-reader-female-teen\.png\?/);
    await expect.poll(() => picture().evaluate((img) => (img as HTMLImageElement).naturalWidth)).toBeGreaterThan(0);
    expect(await portrait().getByText('Reader', { exact: true }).count()).toBe(0);
    await portrait().scrollIntoViewIfNeeded();
    await shot(page, 'outside-03-reader-portrait');
    await page.getByRole('button', { name: 'Revert' }).click();
  });
});

describe('a reload', () => {
  const reloadTo = async (waitFor: () => Promise<void>) => {
    // The record is written as the view changes; give the page its turn before leaving.
    await page.waitForTimeout(100);
    await page.reload();
    await waitFor();
    expect(await page.getByRole('tabpanel').getByLabel('Book title', { exact: true }).count()).toBe(0);
  };

  it('brings back the Codex atlas, a collection and the editorial board, not the book panel', async () => {
    await sidebar().getByRole('button', { name: 'Codex', exact: true }).click();
    await centre().getByRole('heading', { name: 'Codex', level: 1 }).waitFor();
    await reloadTo(() => centre().getByRole('heading', { name: 'Codex', level: 1 }).waitFor());
    await shot(page, 'outside-04-atlas-after-reload');

    await centre().getByRole('button', { name: /^Characters, \d+$/ }).click();
    await centre().getByRole('heading', { name: 'No characters yet' }).waitFor();
    await reloadTo(() => centre().getByRole('heading', { name: 'No characters yet' }).waitFor());

    // The row shows the board as it unfolds: a folded one first unfolds, an unfolded one folds and unfolds.
    const board = page.getByRole('heading', { name: 'Editorial Board', level: 1 });
    for (let i = 0; i < 2 && !(await board.isVisible()); i++) {
      await sidebar().getByRole('button', { name: 'Editorial Board', exact: true }).click();
      await board.waitFor({ timeout: 2000 }).catch(() => {});
    }
    await board.waitFor();
    await reloadTo(() => page.getByRole('heading', { name: 'Editorial Board', level: 1 }).waitFor());
  });
});
