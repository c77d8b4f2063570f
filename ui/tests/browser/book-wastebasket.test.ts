// A book's wastebasket through the page: an act with its chapters and the whole manuscript go
// after a question, come back by Undo and by Restore on the Wastebasket page, each file read back.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, setDarkTheme, shot, startDevhost, type BrowserSession, type Devhost, createBook } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const tree = () => sidebar().getByRole('tree', { name: 'Manuscript tree' });
const row = (title: string) => tree().getByRole('treeitem').filter({ has: page.locator('.row-title', { hasText: new RegExp(`^${title}$`) }) });
const titles = () => tree().getByRole('treeitem').locator('.row-title').allTextContents();
const status = () => sidebar().getByRole('status');
const question = () => page.getByRole('alertdialog');
const centre = () => page.getByRole('region', { name: 'Centre' });
const backToBooks = () => sidebar().getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Back to books' }).click();

type Listed = { relativePath: string; title: string; isDocument: boolean };
const onDisk = async () =>
  (await host.ipc<Listed[]>('list_tree_entries', { projectPath: book, section: 'Manuscript' }))
    .filter((e) => e.isDocument && e.relativePath.startsWith('manuscript/'))
    .map((e) => `${e.relativePath} ${e.title}`);
const words = (rel: string) => readFileSync(join(book, rel), 'utf8').replace(/^order: .*$/m, '');
// The order file's list of units, as a restore writes it: the tree's order.
const story = () => [...readFileSync(join(book, 'story.yml'), 'utf8').matchAll(/^  - (manuscript\/.*)$/gm)].map((m) => m[1]);

// The print's source as the preview writes it: the book's contents and body in print order.
const print = async () => {
  const r = await host.ipc<{ typstPath: string }>('compile_book_preview', { request: { projectPath: book, settings: null } });
  return readFileSync(r.typstPath, 'utf8');
};
let printed = '';
let before: string[] = [];
let shown: string[] = [];
let chapterText = '';
let second = '';

async function unit(parentPath: string, unitType: string, afterPath: string) {
  const r = await host.ipc<{ entry: { relativePath: string } }>('create_manuscript_unit', {
    request: { projectPath: book, parentPath, unitType, afterPath }
  });
  return r.entry.relativePath;
}

beforeAll(async () => {
  host = await startDevhost();
  book = (await createBook(host, 'Three Tides', { structure: 'three_act' })).projectPath;
  // Act 2 holds three chapters.
  let after = 'manuscript/act-2/chapter-1.md';
  second = after = await unit('manuscript/act-2.md', 'chapter', after);
  await unit('manuscript/act-2.md', 'chapter', after);
  await host.ipc('save_markdown_document', {
    request: { projectPath: book, relativePath: second, markdown: `${readFileSync(join(book, second), 'utf8')}\nThe tide turned at the second bell.\n` }
  });
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await sidebar().waitFor();
  await sidebar().getByRole('button', { name: 'Three Tides', exact: true }).click();
  await row('Act 2').waitFor();
  for (const act of ['Act 1', 'Act 2', 'Act 3']) {
    const r = row(act);
    if ((await r.getAttribute('aria-expanded')) === 'false') await r.locator('.row-toggle, .chev').first().click().catch(() => {});
  }
  before = await onDisk();
  shown = await titles();
  chapterText = words(second);
  printed = await print();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('the book wastebasket', () => {
  it('asks before an act goes with its chapters, says what went, and Undo puts it back', async () => {
    expect(before.filter((p) => p.startsWith('manuscript/act-2/'))).toHaveLength(3);
    expect(printed).toContain('The tide turned at the second bell.');
    await row('Act 2').hover();
    await row('Act 2').getByRole('button', { name: 'Actions for Act 2' }).click();
    await page.getByRole('menuitem', { name: 'Wastebasket' }).click();
    await question().getByRole('heading', { name: 'Move “Act 2” to the Wastebasket?' }).waitFor();
    await question().getByText('Its 3 chapters go with it.').waitFor();
    // Nothing moved while the question is open.
    expect(existsSync(join(book, 'manuscript/act-2.md'))).toBe(true);
    await shot(page, 'book-wastebasket-01-question-light');
    await setDarkTheme(page, true);
    await shot(page, 'book-wastebasket-02-question-dark');
    await setDarkTheme(page, false);
    await question().getByRole('button', { name: 'Move to Wastebasket' }).click();
    await question().waitFor({ state: 'detached' });
    await expect.poll(() => status().textContent()).toContain('Moved “Act 2” and its 3 chapters to the Wastebasket.');
    expect(existsSync(join(book, 'manuscript/act-2.md'))).toBe(false);
    expect(existsSync(join(book, 'manuscript/act-2'))).toBe(false);
    expect(await titles()).not.toContain('Act 2');
    await shot(page, 'book-wastebasket-03-status-undo');

    await status().getByRole('button', { name: 'Undo' }).click();
    await expect.poll(() => status().textContent()).toContain('Put “Act 2” back in the manuscript.');
    expect(await onDisk()).toEqual(before);
    expect(words(second)).toBe(chapterText);
    expect(story()).toEqual(before.map((p) => p.split(' ')[0]));
    await expect.poll(() => titles()).toEqual(shown);
    expect(await print()).toBe(printed);
    expect(await host.ipc('list_manuscript_wastebasket', { projectPath: book })).toEqual([]);
  });

  it('asks before the whole manuscript goes, and the Wastebasket page restores it', async () => {
    await sidebar().getByRole('button', { name: 'Manuscript actions' }).click();
    await page.getByRole('menuitem', { name: 'Wastebasket' }).click();
    await question().getByRole('heading', { name: 'Move the whole manuscript to the Wastebasket?' }).waitFor();
    await question().getByText('All 5 chapters go with it.').waitFor();
    await question().getByRole('button', { name: 'Move to Wastebasket' }).click();
    await expect.poll(() => status().textContent()).toContain('Moved the manuscript and its 5 chapters to the Wastebasket.');
    expect(existsSync(join(book, 'manuscript'))).toBe(false);

    await sidebar().getByRole('button', { name: 'Settings' }).click();
    await sidebar().getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Wastebasket', exact: true }).click();
    const listed = centre().getByRole('region', { name: 'From Three Tides' });
    await listed.getByText('Whole manuscript · 5 chapters · manuscript').waitFor();
    expect(await listed.locator('.title').allTextContents()).toEqual(['Manuscript']);
    expect(await listed.innerText()).toMatch(/Moved /);
    expect(await listed.innerText()).not.toContain('unix:');
    await shot(page, 'book-wastebasket-04-page-light');
    await setDarkTheme(page, true);
    await shot(page, 'book-wastebasket-05-page-dark');
    await setDarkTheme(page, false);

    await listed.getByRole('button', { name: 'Restore Manuscript' }).click();
    await listed.waitFor({ state: 'detached' });
    await centre().getByText('The Wastebasket is empty.').waitFor();
    expect(await onDisk()).toEqual(before);
    expect(words(second)).toBe(chapterText);
    expect(story()).toEqual(before.map((p) => p.split(' ')[0]));
    await expect.poll(() => status().textContent()).toContain('The manuscript is back.');
    await backToBooks();
    await expect.poll(() => titles()).toEqual(shown);
    expect(await print()).toBe(printed);
  });

  it('puts back a chapter trashed by an earlier version, from its record as that version wrote it', async () => {
    // A chapter goes at once, with no question.
    await row('Act 1').hover();
    const first = tree().locator('[data-tree-path="manuscript/act-1/chapter-1.md"]');
    const title = (await first.locator('.row-title').textContent())!;
    await first.hover();
    await first.getByRole('button', { name: `Actions for ${title}` }).click();
    await page.getByRole('menuitem', { name: 'Wastebasket' }).click();
    await expect.poll(() => status().textContent()).toContain(`Moved “${title}” to the Wastebasket.`);
    expect(await question().count()).toBe(0);
    // The record as the version before wrote it: no word of the unit it followed.
    const [item] = await host.ipc<{ itemId: string }[]>('list_manuscript_wastebasket', { projectPath: book });
    const record = join(book, '.folionest/wastebasket/items', item.itemId, '.folionest/trashed.json');
    const old = JSON.parse(readFileSync(record, 'utf8'));
    delete old.unitFollowed;
    delete old.unitChapters;
    const { writeFileSync } = await import('node:fs');
    writeFileSync(record, `${JSON.stringify(old)}\n`);

    await sidebar().getByRole('button', { name: 'Settings' }).click();
    await sidebar().getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Wastebasket', exact: true }).click();
    const listed = centre().getByRole('region', { name: 'From Three Tides' });
    await listed.getByRole('button', { name: `Restore ${title}` }).click();
    await listed.waitFor({ state: 'detached' });
    expect(await onDisk()).toEqual(before);
    await backToBooks();
    await expect.poll(() => titles()).toEqual(shown);
  });
});
