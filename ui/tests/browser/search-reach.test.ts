// A long novel in the search dialog: a name on nearly every page answers with
// the first match of every chapter before any second one, so the last chapter
// is reachable, and the dialog says how many matches it did not list.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, repoRoot, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
let total = 0;
const sidebar = () => page.getByRole('complementary', { name: 'Library' });

beforeAll(async () => {
  host = await startDevhost();
  book = (
    await host.ipc<{ projectPath: string }>('create_book_project', {
      request: {
        title: 'Pride and Prejudice', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: 'Jane Austen',
        seriesName: '', bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any',
        pointOfView: 'third_person', structure: 'novel', projectPath: '~/Documents/Folionest/pride-and-prejudice'
      }
    })
  ).projectPath;
  const text = readFileSync(join(repoRoot, 'tests/data/pride-and-prejudice.md'), 'utf8').replace(/\r\n/g, '\n');
  const chapters = text.split(/\n(?=## Chapter )/).slice(1);
  expect(chapters.length).toBe(61);
  chapters.forEach((body, i) => {
    total += (body.match(/darcy/gi) ?? []).length;
    const n = i + 1;
    writeFileSync(
      join(book, 'manuscript', `austen-${String(n).padStart(2, '0')}.md`),
      `---\ntitle: "Austen ${n}"\nunit_type: chapter\norder: ${100000 + n * 1000}\ninclude_in_manuscript: true\n---\n\n${body}`
    );
  });
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await sidebar().waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('searching a long novel', () => {
  it('reaches the last chapter holding the name and says what it left out', async () => {
    await sidebar().getByRole('button', { name: 'Pride and Prejudice', exact: true }).click();
    await page.getByRole('heading', { name: 'Pride and Prejudice', level: 1 }).waitFor();
    await sidebar().getByRole('button', { name: 'Search', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Search manuscript' });
    await dialog.getByPlaceholder('Search this book').fill('Darcy');
    await dialog.getByText('100 matches', { exact: true }).waitFor();
    await dialog.getByText(`Showing 100 of ${total} matches: every chapter with a match is listed.`).waitFor();
    const last = dialog.locator('.result', { has: page.locator('.r-path', { hasText: 'manuscript/austen-61.md' }) });
    expect(await last.count()).toBeGreaterThan(0);
    await shot(page, 'search-01-long-novel');
    await last.first().click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => page.getByPlaceholder('Document title').inputValue()).toBe('Austen 61');
  });
});
