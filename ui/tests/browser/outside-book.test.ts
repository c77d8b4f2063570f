// A book kept outside the home folder: its preview and its exported PDFs load in the viewer, and
// the page's file route serves the open book's files but not the home folder's others.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createBook, openBrowser, pathWithTypst, repoRoot, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let outside = '';
let book = '';
const assetAnswers: { url: string; status: number }[] = [];
const viewer = () => page.getByRole('region', { name: 'Preview' });
const pageCount = async () => Number(/of (\d+)/.exec((await viewer().locator('.count').textContent()) ?? '')?.[1] ?? 0);

beforeAll(async () => {
  host = await startDevhost([], { PATH: pathWithTypst() });
  // A library of one book, as a writer has it; the book under test is opened from elsewhere.
  await createBook(host, 'Near Shore', { authorName: 'R. Vale' });
  outside = mkdtempSync(join(tmpdir(), 'folionest-far-'));
  book = join(outside, 'far-harbour');
  await host.ipc('create_book_project', {
    request: {
      title: 'Far Harbour', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: 'R. Vale', seriesName: '',
      bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person',
      structure: 'novel', projectPath: book
    }
  });
  const chapters = readFileSync(join(repoRoot, 'tests/data/war-and-peace.md'), 'utf8').split(/^## /m).slice(4, 6);
  const chapter = join(book, 'manuscript/act-1/chapter-1.md');
  writeFileSync(chapter, `${readFileSync(chapter, 'utf8')}\n${chapters.map((c) => `## ${c}`).join('\n')}`);
  mkdirSync(join(host.home, '.ssh'), { recursive: true });
  writeFileSync(join(host.home, '.ssh/id_ed25519'), 'not for the page');
  browser = await openBrowser();
  page = browser.page;
  page.on('response', (r) => {
    if (r.url().includes('/asset/')) assetAnswers.push({ url: decodeURIComponent(r.url()), status: r.status() });
  });
  await page.goto(host.url);
  await page.getByRole('complementary', { name: 'Library' }).waitFor();
  // Open Book: the native dialog answers the folder outside the home folder.
  await host.dialogAnswers([book]);
  const opened = page.waitForResponse('**/ipc/find_section_document');
  await host.emit('folionest:open-book', null);
  await opened;
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  if (outside) rmSync(outside, { recursive: true, force: true });
});

describe('a book outside the home folder', () => {
  it('shows its preview and its exported PDF in the viewer', async () => {
    // The opened book is the current one before its panel is asked for.
    await expect.poll(() => page.getByRole('button', { name: /^Current book/ }).textContent()).toContain('Far Harbour');
    await page.getByRole('button', { name: /^Current book/ }).click();
    await page.getByRole('heading', { name: 'Far Harbour', level: 1 }).waitFor();
    await page.getByRole('tab', { name: 'Print Preview', exact: true }).click();
    const area = page.getByRole('region', { name: 'Preview' });
    try {
      await expect.poll(pageCount, { timeout: 60_000 }).toBeGreaterThan(1);
    } catch (e) {
      throw new Error(`${e}; the preview area reads "${await area.textContent()}"`);
    }
    await viewer().locator('.sheet canvas').waitFor();
    expect(assetAnswers.find((a) => a.url.includes('/.folionest/build/book-preview/'))?.status).toBe(200);

    await page.getByRole('button', { name: 'Generate PDF' }).click();
    await expect.poll(() => existsSync(join(book, 'exports/book-preview.pdf')), { timeout: 60_000 }).toBe(true);
    await expect.poll(() => page.getByRole('region', { name: 'Exports' }).getByRole('listitem').count()).toBe(1);
    await page.getByRole('button', { name: 'Open latest PDF' }).click();
    await expect.poll(() => assetAnswers.find((a) => a.url.includes('/exports/book-preview.pdf'))?.status, { timeout: 30_000 }).toBe(200);
    await viewer().locator('.sheet canvas').waitFor();
    expect(await pageCount()).toBeGreaterThan(1);
    expect(await viewer().getByText(/Unexpected server response/).count()).toBe(0);
    await shot(page, 'outside-book-01-export-shown');
  }, 180_000);

  it("serves the open book's files to the page, and not a key under the home folder", async () => {
    const status = (path: string) =>
      page.evaluate(async ([p, token]) => (await fetch(`/asset/${encodeURIComponent(p)}?token=${encodeURIComponent(token)}`)).status, [path, host.token]);
    expect(await status(join(book, 'book.md'))).toBe(200);
    expect(await status(join(host.home, '.ssh/id_ed25519'))).toBe(404);
    expect(await status(`${book}/../far-harbour/book.md`)).toBe(404);
  });
});
