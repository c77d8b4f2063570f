// The page in a plain browser: its books in IndexedDB, written by its own back end, moved in and
// out as zips. The host serves the page without the desktop bridge; a fresh profile is an empty store.
import { readFileSync } from 'node:fs';
import { strToU8, unzipSync, zipSync } from 'fflate';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

interface StoredBook {
  id: string;
  title: string;
  kind: string;
  files: Record<string, string>;
  createdAt: number;
  updatedAt: number;
}

const DEMO = 'browser://books/the-long-silence-demo';
let host: Devhost;
let browser: BrowserSession;
let page: Page;

const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const tree = () => sidebar().getByRole('tree', { name: 'Manuscript tree' });
const at = (path: string) => tree().locator(`[data-tree-path="${path}"]`);
const editorText = () => page.getByRole('textbox', { name: 'Document text' });
const status = () => page.getByRole('status');

/** Every book of the page's store, read through the page. */
function stored(): Promise<StoredBook[]> {
  return page.evaluate(
    () =>
      new Promise<StoredBook[]>((resolve, reject) => {
        const open = indexedDB.open('folionest-browser-projects', 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const all = db.transaction('projects').objectStore('projects').getAll();
          all.onsuccess = () => {
            db.close();
            resolve(all.result as StoredBook[]);
          };
          all.onerror = () => reject(all.error);
        };
      })
  );
}
const book = async (id: string) => (await stored()).find((b) => b.id === id);

async function openSettings(item: string) {
  await sidebar().getByRole('button', { name: 'Settings', exact: true }).click();
  await page.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: item, exact: true }).click();
}

async function backToBooks() {
  await page.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Back to books' }).click();
}

/** Where the packed bytes of `name` start in a zip written by fflate. */
function findLocal(zip: Uint8Array, name: string): number {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  for (let at = 0; at + 30 < zip.length; at++) {
    if (view.getUint32(at, true) !== 0x04034b50) continue;
    const length = view.getUint16(at + 26, true);
    if (new TextDecoder().decode(zip.subarray(at + 30, at + 30 + length)) === name) return at + 30 + length + view.getUint16(at + 28, true);
  }
  throw new Error(`no ${name} in the zip`);
}

/** Chooses `bytes` in the zip chooser the click opens. */
async function importZip(click: () => Promise<void>, name: string, bytes: Uint8Array) {
  const chooser = page.waitForEvent('filechooser');
  await click();
  await (await chooser).setFiles({ name, mimeType: 'application/zip', buffer: Buffer.from(bytes) });
}

beforeAll(async () => {
  host = await startDevhost(['--browser']);
  browser = await openBrowser();
  page = browser.page;
  await page.goto(new URL('/', host.origin).href);
  await sidebar().getByRole('button', { name: 'The Long Silence Demo', exact: true }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('a plain browser', () => {
  it('starts with the demo book in its store', async () => {
    const [demo] = await stored();
    expect(demo).toMatchObject({ id: DEMO, title: 'The Long Silence Demo', kind: 'book' });
    expect(Object.keys(demo.files).sort()).toEqual(
      ['.folionest/settings.json', 'book.md', 'codex/characters/adrian.md', 'manuscript/chapter-1.md', 'notes/note-1.md']
    );
    expect(demo.createdAt).toBeGreaterThan(0);
    await sidebar().getByRole('button', { name: 'The Long Silence Demo', exact: true }).click();
    await at('manuscript/chapter-1.md').waitFor();
    await shot(page, 'browser-01-demo-book');
  });

  it('saves what is typed into a chapter and finds it by search, without a refusal on the way', async () => {
    await at('manuscript/chapter-1.md').locator('.row-open').click();
    await editorText().click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' The lighthouse keeper counted quinces.');
    await expect.poll(async () => (await book(DEMO))?.files['manuscript/chapter-1.md'], { timeout: 15_000 }).toContain('counted quinces.');

    await sidebar().getByRole('button', { name: 'Search', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Search manuscript' });
    await dialog.getByPlaceholder('Search this book').fill('QUINCES');
    const hit = dialog.getByRole('button').filter({ hasText: 'quinces' });
    await hit.first().waitFor();
    await shot(page, 'browser-02-search');
    await hit.first().click();
    await expect.poll(() => page.evaluate(() => window.getSelection()?.toString())).toBe('quinces');
    expect(await status().count()).toBe(0);
  });

  it('saves the Summary into the stored book file and shows the new title in the library', async () => {
    // The open book folds at the first click; the second opens its book file.
    await sidebar().getByRole('button', { name: 'The Long Silence Demo', exact: true }).click();
    await at('manuscript/chapter-1.md').waitFor({ state: 'detached' });
    await sidebar().getByRole('button', { name: 'The Long Silence Demo', exact: true }).click();
    const title = page.getByRole('tabpanel').getByLabel('Book title', { exact: true });
    await expect.poll(() => title.inputValue()).toBe('The Long Silence Demo');
    await title.fill('The Long Silence: Revised');
    await page.getByRole('button', { name: 'Save Book', exact: true }).click();
    await sidebar().getByRole('button', { name: 'The Long Silence: Revised', exact: true }).waitFor();
    const after = (await book(DEMO))!;
    expect(after.title).toBe('The Long Silence: Revised');
    const saved = after.files['book.md'];
    expect(saved).toContain('\ntitle: "The Long Silence: Revised"\n');
    expect(saved).toContain('\n## Point of View\n\nThird person\n');
    await shot(page, 'browser-06-summary-saved');

    // Saved back, the file differs in the title line alone.
    await title.fill('The Long Silence Demo');
    await page.getByRole('button', { name: 'Save Book', exact: true }).click();
    await sidebar().getByRole('button', { name: 'The Long Silence Demo', exact: true }).waitFor();
    await expect.poll(async () => (await book(DEMO))!.files['book.md']).toBe(saved.replace('title: "The Long Silence: Revised"', 'title: The Long Silence Demo'));
    expect((await book(DEMO))!.title).toBe('The Long Silence Demo');
  });

  it('refuses a screen of the desktop app with its sentence', async () => {
    await openSettings('Wastebasket');
    await expect.poll(() => status().textContent()).toBe('list_trashed_projects is only available in the native desktop app for now.');
    await backToBooks();
  });

  it('shows the Browser Storage page and exports the current book as a zip', async () => {
    await openSettings('Browser Storage');
    const main = page.getByRole('region', { name: 'Centre' });
    await main.getByRole('heading', { name: 'Portable copies' }).waitFor();
    await main.getByText('Browser projects are stored locally in this browser. Import or export a portable copy when you want to move the book.').waitFor();
    await shot(page, 'browser-03-storage-light');
    await page.evaluate(() => document.documentElement.classList.add('dark'));
    // The buttons' colours ease over: the picture is taken once they have arrived.
    const importButton = main.getByRole('button', { name: 'Import book' });
    await expect.poll(() => importButton.evaluate((b) => getComputedStyle(b).backgroundColor)).toBe('rgb(36, 33, 28)');
    await shot(page, 'browser-04-storage-dark');
    await page.evaluate(() => document.documentElement.classList.remove('dark'));

    const download = page.waitForEvent('download');
    await main.getByRole('button', { name: 'Export current book' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toBe('the-long-silence-demo.folionest.zip');
    const entries = unzipSync(new Uint8Array(readFileSync((await file.path())!)));
    const demo = (await book(DEMO))!;
    expect(Object.keys(entries).sort()).toEqual(Object.keys(demo.files).sort());
    expect(new TextDecoder().decode(entries['manuscript/chapter-1.md'])).toBe(demo.files['manuscript/chapter-1.md']);

    // The book menu's "Export book" takes the same way out.
    await backToBooks();
    const again = page.waitForEvent('download');
    await sidebar().getByRole('button', { name: 'Book and library actions' }).click();
    await page.getByRole('menuitem', { name: 'Export book' }).click();
    expect((await again).suggestedFilename()).toBe('the-long-silence-demo.folionest.zip');
  });

  it('imports a crafted zip as a new book, dropping what a book does not keep', async () => {
    await openSettings('Browser Storage');
    const main = page.getByRole('region', { name: 'Centre' });
    const crafted = zipSync({
      'book.md': strToU8('---\ntitle: The Long Silence Demo\n---\n\n# The Long Silence Demo\n'),
      'manuscript/chapter-1.md': strToU8('---\nunit_type: chapter\ntitle: Harbour\norder: 1\n---\n\nGulls over the harbour.\n'),
      'assets/cover.png': new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]),
      '.git/HEAD.md': strToU8('ref'),
      '../escape.md': strToU8('x')
    });
    await importZip(() => main.getByRole('button', { name: 'Import book' }).click(), 'copy.folionest.zip', crafted);
    const copy = `${DEMO}-2`;
    await expect.poll(async () => (await book(copy))?.files && Object.keys((await book(copy))!.files).sort()).toEqual(
      ['.folionest/settings.json', 'book.md', 'manuscript/chapter-1.md']
    );
    // The imported book is open.
    await at('manuscript/chapter-1.md').waitFor();
    await shot(page, 'browser-05-imported');

    await openSettings('Browser Storage');
    await importZip(() => main.getByRole('button', { name: 'Import book' }).click(), 'loose.zip', zipSync({ 'notes/a.md': strToU8('x') }));
    await expect.poll(() => status().textContent()).toBe('Imported projects must include book.md.');
    expect(await stored()).toHaveLength(2);

    // One flipped byte inside a chapter's packed text: refused by its checksum, nothing stored.
    const damaged = zipSync({
      'book.md': strToU8('# Damaged Copy\n'),
      'manuscript/chapter-1.md': strToU8('Gulls over the harbour, counted twice by the lamp-keeper.\n'.repeat(4))
    });
    const local = findLocal(damaged, 'manuscript/chapter-1.md');
    damaged[local + 6] ^= 0x01;
    await openSettings('Browser Storage');
    await importZip(() => main.getByRole('button', { name: 'Import book' }).click(), 'damaged.zip', damaged);
    await expect.poll(() => status().textContent()).toMatch(/^This zip is damaged and cannot be read: manuscript\/chapter-1\.md /);
    expect(await stored()).toHaveLength(2);
    await shot(page, 'browser-06-damaged-zip');
  });

  it('keeps its books and what was written over a reload', async () => {
    await page.reload();
    // The imported copy keeps the title: each row names its folder too.
    await sidebar().getByRole('button', { name: 'The Long Silence Demo the-long-silence-demo-2', exact: true }).waitFor();
    await sidebar().getByRole('button', { name: 'The Long Silence Demo the-long-silence-demo', exact: true }).waitFor();
    expect((await stored()).map((b) => b.id).sort()).toEqual([DEMO, `${DEMO}-2`]);
    expect((await book(DEMO))!.files['manuscript/chapter-1.md']).toContain('counted quinces.');
  });
});
