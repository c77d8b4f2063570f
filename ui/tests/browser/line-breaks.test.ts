// Chapters from Windows editors (CRLF line breaks) and with a byte-order mark: the tree and the
// header read their front matter, a search selects its match in the body, and a save keeps
// the block, the mark and the untouched lines byte for byte.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page, Request } from 'playwright-core';
import { openBrowser, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
let rain = '';
let dawn = '';
const saves: string[] = [];
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const at = (path: string) => sidebar().getByRole('tree', { name: 'Manuscript tree' }).locator(`[data-tree-path="${path}"]`);
const editorText = () => page.getByRole('textbox', { name: 'Document text' });
const file = (rel: string) => readFileSync(join(book, rel), 'utf8');

const RAIN_FM = '---\r\nid: manuscript.rain\r\ntype: manuscript_unit\r\nunit_type: chapter\r\ntitle: "Rain"\r\norder: 1000\r\ninclude_in_manuscript: true\r\n---';
const RAIN_HEAD = '\r\n\r\n# Rain\r\n\r\nThe streets shone under the lamps.';
const RAIN = `${RAIN_FM}${RAIN_HEAD}\r\n\r\nNobody came home that night.\r\n`;
const DAWN =
  '\uFEFF---\nid: manuscript.dawn\ntype: manuscript_unit\nunit_type: chapter\ntitle: "Dawn"\norder: 2000\ninclude_in_manuscript: true\n---\n\n' +
  '# Dawn\n\nThe 🌊 gulls woke first.\n\nThen the harbour.\n';

beforeAll(async () => {
  host = await startDevhost();
  const created = await host.ipc<{ projectPath: string }>('create_book_project', {
    request: {
      title: 'Wet Streets', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: 'M. Shore', seriesName: '',
      bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person',
      structure: 'blank', projectPath: '~/Documents/Folionest/wet-streets'
    }
  });
  book = created.projectPath;
  const unit = async (afterPath: string | null) =>
    (await host.ipc<{ entry: { relativePath: string } }>('create_manuscript_unit', {
      request: { projectPath: book, parentPath: 'manuscript', unitType: 'chapter', afterPath }
    })).entry.relativePath;
  rain = await unit(null);
  dawn = await unit(rain);
  // Written as another editor would, past the app.
  writeFileSync(join(book, rain), RAIN);
  writeFileSync(join(book, dawn), DAWN);
  browser = await openBrowser();
  page = browser.page;
  page.on('request', (r: Request) => {
    if (r.url().includes('/ipc/save_markdown_document')) saves.push(JSON.parse(r.postData() ?? '{}').request?.markdown ?? '');
  });
  await page.goto(host.url);
  await sidebar().getByRole('button', { name: 'Wet Streets', exact: true }).click();
  await at(rain).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('CRLF and byte-order-mark chapters', () => {
  it('lists both by their front matter titles and saves an edit without touching the rest', async () => {
    expect(await at(rain).locator('.row-title').textContent()).toContain('Rain');
    expect(await at(dawn).locator('.row-title').textContent()).toContain('Dawn');

    await at(rain).locator('.row-open').click();
    await editorText().getByText('Nobody came home').waitFor();
    expect(await editorText().textContent()).not.toContain('manuscript.rain');
    await editorText().getByText('Nobody came home').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' Rain again.');
    await expect.poll(() => file(rain), { timeout: 10_000 }).toContain('Rain again.');
    const saved = file(rain);
    // The block with its CRLF breaks, every block before the edit and the text after it keep
    // their bytes (the separator before a re-written paragraph is the editor's own).
    expect(saved.startsWith(`${RAIN_FM}${RAIN_HEAD}`)).toBe(true);
    expect(saved.endsWith('Nobody came home that night. Rain again.\r\n')).toBe(true);
    await shot(page, 'line-breaks-01-crlf-chapter');

    await at(dawn).locator('.row-open').click();
    await editorText().getByText('Then the harbour').waitFor();
    expect(await editorText().textContent()).not.toContain('manuscript.dawn');
    await editorText().getByText('Then the harbour').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' Then the boats.');
    await expect.poll(() => file(dawn), { timeout: 10_000 }).toContain('Then the boats.');
    expect(file(dawn)).toBe(DAWN.replace('Then the harbour.', 'Then the harbour. Then the boats.'));
    // The request events reach the test after the back end may have written the file.
    await expect.poll(() => saves.length).toBe(2);
  });

  it('selects a search match in a chapter that starts with a byte-order mark', async () => {
    await page.getByRole('button', { name: 'Search', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Search manuscript' });
    await dialog.getByPlaceholder('Search this book').fill('gulls');
    await dialog.getByText('1 match').waitFor();
    await dialog.getByRole('button', { name: /Dawn/ }).click();
    await expect.poll(() => page.evaluate(() => window.getSelection()?.toString())).toBe('gulls');
    await shot(page, 'line-breaks-02-search');
  });
});
