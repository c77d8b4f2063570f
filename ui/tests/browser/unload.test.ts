// Words typed within the autosave pause reach the disk when the page goes away at once.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, startDevhost, type BrowserSession, type Devhost, createBook } from './harness';

let host: Devhost;
let browser: BrowserSession;
let book = '';
const CHAPTER = 'manuscript/act-1/chapter-1.md';
const file = () => readFileSync(join(book, CHAPTER), 'utf8');

beforeAll(async () => {
  host = await startDevhost();
  const created = await createBook(host, 'Low Water', { authorName: 'T. Reed' });
  book = created.projectPath;
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

/** Opens the chapter in a fresh page whose clock stands still, so the autosave pause never ends. */
async function typeWithoutAutosave(page: Page, words: string) {
  await page.clock.install();
  // No workspace from the case before: the book opens folded, as on a first start.
  await page.addInitScript(() => localStorage.clear());
  await page.goto(host.url);
  const sidebar = page.getByRole('complementary', { name: 'Library' });
  await sidebar.getByRole('button', { name: 'Low Water', exact: true }).click();
  await sidebar.locator(`[data-tree-path="${CHAPTER}"] .row-open`).click();
  const text = page.getByRole('textbox', { name: 'Document text' });
  await text.waitFor();
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await text.click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(words);
  await text.getByText(words).waitFor();
}

describe('leaving the page', () => {
  const ways: [string, (page: Page) => Promise<unknown>][] = [
    ['a reload', (page) => page.reload()],
    ['closing the tab', (page) => page.close({ runBeforeUnload: true })]
  ];
  it.each(ways)('saves the words typed just before %s', async (_, leave) => {
    const words = `Gone by ${_}.`;
    const page = await browser.page.context().newPage();
    await typeWithoutAutosave(page, words);
    expect(file()).not.toContain(words);
    await leave(page);
    await expect.poll(file).toContain(words);
    if (!page.isClosed()) await page.close();
  });
});
