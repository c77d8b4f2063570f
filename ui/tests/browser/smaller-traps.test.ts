// Small traps a newcomer walks into: a previous book that is in the wastebasket, the character
// chat of a copy built without AI, an unchecked box in the dark theme, a tree row still marked
// after the centre moved on.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createBook, openBrowser, setDarkTheme, shot, shotBothThemes, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
let gone = '';
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const centre = () => page.getByRole('region', { name: 'Centre' });
const tree = (section: string) => sidebar().getByRole('tree', { name: `${section} tree` });
const marked = (section: string) => tree(section).locator('[aria-selected="true"]').evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.treePath));

const shots = (name: string) => shotBothThemes(page, name);

beforeAll(async () => {
  host = await startDevhost();
  book = (await createBook(host, 'The Salt Ford', { structure: 'three_act', authorName: 'M. Shore' })).projectPath;
  gone = (await createBook(host, 'An Old Draft')).projectPath;
  await host.ipc('create_codex_entry', { request: { projectPath: book, entryType: 'character', name: 'Mara Vale' } });
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  // Both opened before, as the page keeps them; then the old draft went to the wastebasket.
  await page.evaluate(
    ([a, b]) =>
      localStorage.setItem('folionest-recent-books', JSON.stringify([
        { title: 'An Old Draft', path: b, openedAt: '2026-12-01T10:00:00.000Z' },
        { title: 'The Salt Ford', path: a, openedAt: '2026-11-30T10:00:00.000Z' }
      ])),
    [book, gone]
  );
  await host.ipc('trash_library_project', { request: { projectPath: gone } });
  await page.reload();
  await sidebar().getByRole('button', { name: 'The Salt Ford', exact: true }).click();
  await tree('Manuscript').locator('[data-tree-path="manuscript/act-1.md"]').waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('smaller traps', () => {
  it('Open Previous does not offer a book in the wastebasket', async () => {
    await host.emit('folionest:open-previous', null);
    const dialog = page.getByRole('dialog', { name: 'Open Previous' });
    await dialog.getByText('The Salt Ford').waitFor();
    await expect.poll(() => dialog.locator('.recent .t').allTextContents()).toEqual(['The Salt Ford']);
    await shots('traps-open-previous');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('the dossier says character chat needs AI in a copy without it, and opens no chat', async () => {
    await sidebar().getByRole('button', { name: 'Characters', exact: true }).click();
    await tree('Characters').getByRole('treeitem').filter({ hasText: 'Mara Vale' }).locator('.row-open').click();
    const note = centre().getByRole('note').filter({ hasText: 'character chat' });
    await note.waitFor();
    expect(await note.innerText()).toBe('This copy of Folionest was built without Folionest Managed AI, so character chat is not available.');
    const chat = centre().getByRole('button', { name: 'Chat', exact: true });
    expect(await chat.isDisabled()).toBe(true);
    await chat.click({ force: true });
    await page.waitForTimeout(200);
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(await sidebar().isVisible()).toBe(true);
    await shots('traps-dossier-chat');
  });

  it('draws an unchecked box in the dark theme on the dark sheet, not as a white square', async () => {
    await host.emit('folionest:export-book-archive', null);
    const box = page.getByRole('dialog', { name: 'Export book' }).getByRole('checkbox');
    await box.waitFor();
    await setDarkTheme(page, true);
    const colour = () => box.evaluate((el) => getComputedStyle(el).backgroundColor);
    expect(await box.isChecked()).toBe(false);
    expect(await colour()).toBe('rgb(36, 33, 28)');
    await shot(page, 'traps-checkbox-dark');
    await box.check();
    expect(await colour()).toBe('rgb(214, 155, 111)');
    await box.uncheck();
    await setDarkTheme(page, false);
    await page.keyboard.press('Escape');
  });

  it('marks no tree row once the centre shows another screen', async () => {
    await tree('Manuscript').locator('[data-tree-path="manuscript/act-1/chapter-1.md"] .row-open').click();
    await expect.poll(() => marked('Manuscript')).toEqual(['manuscript/act-1/chapter-1.md']);
    await sidebar().getByRole('button', { name: 'Codex', exact: true }).click();
    await expect.poll(() => marked('Manuscript')).toEqual([]);
    await shots('traps-codex-unmarked');
    await tree('Manuscript').locator('[data-tree-path="manuscript/act-2/chapter-1.md"] .row-open').click();
    await expect.poll(() => marked('Manuscript')).toEqual(['manuscript/act-2/chapter-1.md']);
    await sidebar().getByRole('button', { name: 'Research Desk', exact: true }).click();
    await expect.poll(() => marked('Manuscript')).toEqual([]);
    await shot(page, 'traps-research-unmarked');
  });
});
