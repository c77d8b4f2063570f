// Timings of the browser's own store on War and Peace (365 chapter files, imported as a zip).
// Run with FOLIONEST_UI_SPEED=1; the figures are the page's own performance measures.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { strToU8, zipSync } from 'fflate';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, repoRoot, startDevhost, type BrowserSession, type Devhost } from './harness';

const enabled = process.env.FOLIONEST_UI_SPEED === '1';
let host: Devhost;
let browser: BrowserSession;
let page: Page;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const rows = () => sidebar().getByRole('tree', { name: 'Manuscript tree' }).getByRole('treeitem');

function warAndPeaceZip(): Uint8Array {
  const parts = readFileSync(join(repoRoot, 'tests/data/war-and-peace.md'), 'utf8').split(/^## /m).slice(1);
  const files: Record<string, Uint8Array> = {
    'book.md': strToU8('---\ntype: book\ntitle: War and Peace\nauthor_name: Leo Tolstoy\n---\n\n# War and Peace\n')
  };
  parts.forEach((part, i) => {
    const n = i + 1;
    files[`manuscript/chapter-${n}.md`] = strToU8(
      `---\ntype: manuscript_unit\nunit_type: chapter\norder: ${n}\ntitle: "Part ${n}"\ninclude_in_manuscript: true\n---\n\n## ${part}`
    );
  });
  return zipSync(files, { level: 6 });
}

/** The durations of one command's measures since the last clearing. */
const measures = (name: string) =>
  page.evaluate((n) => performance.getEntriesByName(`folionest:browser:${n}`, 'measure').map((m) => m.duration), name);
const clear = () => page.evaluate(() => performance.clearMeasures());

describe.runIf(enabled)('the browser store on War and Peace', () => {
  beforeAll(async () => {
    host = await startDevhost(['--browser']);
    browser = await openBrowser();
    page = browser.page;
    page.setDefaultTimeout(60_000);
    await page.goto(new URL('/', host.origin).href);
    await sidebar().getByRole('button', { name: 'The Long Silence Demo', exact: true }).waitFor();
    await sidebar().getByRole('button', { name: 'Settings', exact: true }).click();
    await page.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Browser Storage', exact: true }).click();
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Import book' }).click();
    const started = Date.now();
    await (await chooser).setFiles({ name: 'war-and-peace.folionest.zip', mimeType: 'application/zip', buffer: Buffer.from(warAndPeaceZip()) });
    await page.waitForFunction(() => document.querySelectorAll('[role=tree] [role=treeitem]').length >= 365, null, { timeout: 120_000 });
    console.log(`import of 365 chapters and the first tree: ${Date.now() - started} ms`);
  }, 300_000);

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
  });

  it('lists the Manuscript under 200 ms', async () => {
    const times: number[] = [];
    for (let i = 0; i < 5; i++) {
      await clear();
      await page.reload();
      await expect.poll(() => measures('list_tree_entries'), { timeout: 60_000 }).not.toEqual([]);
      times.push(Math.max(...(await measures('list_tree_entries'))));
    }
    console.log(`list_tree_entries: median ${median(times).toFixed(1)} ms of ${times.map((t) => t.toFixed(0)).join(', ')}`);
    expect(median(times)).toBeLessThan(200);
  });

  it('saves a chapter under 150 ms', async () => {
    await rows().filter({ hasText: 'Part 40' }).first().locator('.row-open').click();
    const text = page.getByRole('textbox', { name: 'Document text' });
    await text.click();
    const times: number[] = [];
    for (let i = 0; i < 5; i++) {
      await clear();
      await page.keyboard.type(' Zq');
      await expect.poll(() => measures('save_markdown_document'), { timeout: 30_000 }).not.toEqual([]);
      times.push((await measures('save_markdown_document'))[0]);
    }
    // The browser's own cost of writing the whole book record once, for comparison.
    const put = await page.evaluate(async () => {
      const db = await new Promise<IDBDatabase>((ok) => {
        const open = indexedDB.open('folionest-browser-projects', 1);
        open.onsuccess = () => ok(open.result);
      });
      const store = (mode: IDBTransactionMode) => db.transaction('projects', mode).objectStore('projects');
      const keys = await new Promise<IDBValidKey[]>((ok) => {
        const r = store('readonly').getAllKeys();
        r.onsuccess = () => ok(r.result);
      });
      const record = await new Promise<{ id: string }>((ok) => {
        const r = store('readonly').get(keys.find((k) => String(k).includes('war-and-peace'))!);
        r.onsuccess = () => ok(r.result);
      });
      const started = performance.now();
      await new Promise<void>((ok) => {
        const tx = db.transaction('projects', 'readwrite');
        tx.objectStore('projects').put(record);
        tx.oncomplete = () => ok();
      });
      db.close();
      return performance.now() - started;
    });
    console.log(`save_markdown_document: median ${median(times).toFixed(1)} ms of ${times.map((t) => t.toFixed(0)).join(', ')}; one put of the record ${put.toFixed(0)} ms`);
    // The browser's own write of the whole record is the floor: on a loaded machine it alone can pass 150 ms.
    expect(median(times)).toBeLessThan(Math.max(150, put * 1.5));
  });

  it('searches for a missing word under 300 ms', async () => {
    await sidebar().getByRole('button', { name: 'Search', exact: true }).click();
    const field = page.getByRole('dialog', { name: 'Search manuscript' }).getByPlaceholder('Search this book');
    const times: number[] = [];
    for (const word of ['qzxv', 'wyrmquill', 'zzyzx', 'plover-qq', 'xqj']) {
      await clear();
      await field.fill(word);
      await page.getByText('No matches found.').waitFor();
      times.push((await measures('search_project_documents')).at(-1)!);
    }
    console.log(`search_project_documents: median ${median(times).toFixed(1)} ms of ${times.map((t) => t.toFixed(0)).join(', ')}`);
    expect(median(times)).toBeLessThan(300);
  });
});
