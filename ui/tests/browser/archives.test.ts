// Book archives end to end: plain and encrypted exports read back from disk, and imports as a
// copy and over the book, with the passphrase dialog and the progress of the running operation.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { openBrowser, setDarkTheme, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
let library = '';
const chapterPath = 'manuscript/act-1/chapter-1.md';
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const status = () => sidebar().getByRole('status');
const exportDialog = () => page.getByRole('dialog', { name: 'Export book' });
const chapterText = () => readFileSync(join(book, chapterPath), 'utf8');
const plain = () => join(host.home, 'my-book.folionest-book');
const encrypted = () => join(host.home, 'my-book.encrypted.folionest-book');
const commands: string[] = [];

/** Holds one command until the test lets it go, and hands over its arguments. */
async function hold(name: string): Promise<{ args: Promise<Record<string, unknown>>; release: () => Promise<void> }> {
  let gotArgs: (a: Record<string, unknown>) => void = () => {};
  let route: Route | null = null;
  let arrived: () => void = () => {};
  const here = new Promise<void>((ok) => (arrived = ok));
  await page.route(`**/ipc/${name}`, async (r) => {
    route = r;
    gotArgs(JSON.parse(r.request().postData() ?? '{}'));
    arrived();
  });
  return {
    args: new Promise((ok) => (gotArgs = ok)),
    async release() {
      await here;
      await route!.continue();
      await page.unroute(`**/ipc/${name}`);
    }
  };
}

beforeAll(async () => {
  host = await startDevhost();
  book = (
    await host.ipc<{ projectPath: string }>('create_book_project', {
      request: {
        title: 'My Book', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: 'R. Vale', seriesName: '',
        bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person',
        structure: 'novel', projectPath: '~/Documents/Folionest/my-book'
      }
    })
  ).projectPath;
  library = join(host.home, 'Documents/Folionest');
  browser = await openBrowser();
  page = browser.page;
  page.on('request', (r) => {
    const name = r.url().split('/ipc/')[1];
    if (name) commands.push(name);
  });
  await page.goto(host.url);
  await sidebar().getByRole('button', { name: 'My Book', exact: true }).click();
  await page.getByRole('tabpanel').getByLabel('Book title', { exact: true }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('export', () => {
  it('exports a plain archive with its progress, and tar reads it back', async () => {
    await host.emit('folionest:export-book-archive', null);
    await exportDialog().getByText('Save a portable Folionest book package for My Book.').waitFor();
    expect(await exportDialog().getByLabel('Destination').getAttribute('placeholder')).toBe('my-book.folionest-book');
    expect(await exportDialog().getByRole('button', { name: 'Export' }).isDisabled()).toBe(true);
    await exportDialog().getByText('Choose where to save the book export.').waitFor();
    await host.dialogAnswers([plain()]);
    await exportDialog().getByRole('button', { name: 'Choose...' }).click();
    await expect.poll(() => exportDialog().getByLabel('Destination').inputValue()).toBe(plain());
    const held = await hold('export_book_archive');
    await exportDialog().getByRole('button', { name: 'Export' }).click();
    const { request } = (await held.args) as { request: { operationId: string; encryption?: unknown } };
    expect(request.operationId).toMatch(/^book-export-/);
    expect(request.encryption).toBeUndefined();
    await exportDialog().getByText('Preparing book export...').waitFor();
    // Only the running operation's events move the bar.
    await host.emit('folionest:book-export-progress', { operationId: 'book-export-other', stage: 'writing', message: '', filesDone: 9, totalFiles: 10, bytesDone: 0, totalBytes: 0 });
    await host.emit('folionest:book-export-progress', { operationId: request.operationId, stage: 'writing', message: 'Writing files...', filesDone: 3, totalFiles: 12, bytesDone: 0, totalBytes: 0 });
    await exportDialog().getByText('3 of 12 files').waitFor();
    expect(await exportDialog().getByRole('progressbar').getAttribute('aria-valuenow')).toBe('25');
    expect(await exportDialog().getByRole('button', { name: 'Cancel' }).isDisabled()).toBe(true);
    await shot(page, 'archives-01-export-progress');
    await held.release();
    await exportDialog().waitFor({ state: 'detached' });
    // The writer hears what was written, and where.
    await expect.poll(() => status().textContent()).toBe(`Exported My Book as my-book.folionest-book in ${host.home}.`);
    await shot(page, 'archives-01b-exported');
    const listing = execFileSync('tar', ['tzf', plain()], { encoding: 'utf8' }).split('\n');
    expect(listing).toContain(`my-book/${chapterPath}`);
    expect(listing).toContain('my-book/book.md');
  });

  it('checks the passphrase rules, renames the destination and writes an encrypted archive', async () => {
    await sidebar().getByRole('button', { name: 'Book and library actions' }).click();
    await page.getByRole('menuitem', { name: 'Export book' }).click();
    await host.dialogAnswers([plain()]);
    await exportDialog().getByRole('button', { name: 'Choose...' }).click();
    await expect.poll(() => exportDialog().getByLabel('Destination').inputValue()).toBe(plain());
    await exportDialog().getByLabel('Encrypt export with passphrase').check();
    await expect.poll(() => exportDialog().getByLabel('Destination').inputValue()).toBe(encrypted());
    const pass = exportDialog().getByLabel('Passphrase', { exact: true });
    const confirm = exportDialog().getByLabel('Confirm passphrase');
    const exportButton = exportDialog().getByRole('button', { name: 'Export' });
    const rule = (text: string) => exportDialog().getByText(text).waitFor();
    await rule('Enter a passphrase for the encrypted export.');
    await pass.fill('eleven char');
    await rule('Confirm the export passphrase.');
    await confirm.fill('eleven chax');
    await rule('Passphrases do not match.');
    expect(await confirm.getAttribute('aria-invalid')).toBe('true');
    await confirm.fill('eleven char');
    await rule('Use a passphrase of at least 12 characters.');
    expect(await exportButton.isDisabled()).toBe(true);
    await pass.fill('twelve chars');
    await confirm.fill('twelve chars');
    await expect.poll(() => exportButton.isDisabled()).toBe(false);
    expect(await confirm.getAttribute('aria-invalid')).toBe('false');
    await shot(page, 'archives-02-export-encrypted');
    // Off and on again: the name follows.
    await exportDialog().getByLabel('Encrypt export with passphrase').uncheck();
    await expect.poll(() => exportDialog().getByLabel('Destination').inputValue()).toBe(plain());
    await exportDialog().getByLabel('Encrypt export with passphrase').check();
    await pass.fill('twelve chars');
    await confirm.fill('twelve chars');
    await exportButton.click();
    await exportDialog().waitFor({ state: 'detached' });
    expect(readFileSync(encrypted()).subarray(0, 13).toString()).toBe('FOLIONEST-ENC');
  });
});

describe('import', () => {
  it('imports a copy beside an existing book and opens it', async () => {
    await host.dialogAnswers([plain()]);
    await host.emit('folionest:import-book-archive', null);
    const choice = page.getByRole('dialog', { name: /A book named my-book already exists/ });
    await choice.getByText('Choose how Folionest should handle the existing book folder.').waitFor();
    await choice.getByText(join(library, 'my-book-2')).waitFor();
    await shot(page, 'archives-03-import-choice');
    await choice.getByRole('button', { name: 'Import Copy' }).click();
    await expect.poll(() => existsSync(join(library, 'my-book-2/book.md'))).toBe(true);
    await expect.poll(() => sidebar().getByRole('button', { name: /^Current book/ }).textContent()).toContain('My Book');
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem('folionest-last-workspace-location') ?? '{}').bookPath)).toBe(join(library, 'my-book-2'));
  });

  it('imports over the book after saving the pending edit, and no late save follows', async () => {
    // Back in the first book, with a chapter open and an edit waiting for its autosave.
    await sidebar().locator('li.book:not(.active) .row-main').filter({ hasText: 'My Book' }).first().click();
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem('folionest-last-workspace-location') ?? '{}').bookPath)).toBe(book);
    await sidebar().locator(`[data-tree-path="${chapterPath}"] .row-open`).click();
    const editor = page.locator('.ProseMirror');
    await editor.click();
    await page.keyboard.press('End');
    const archived = chapterText();
    await host.dialogAnswers([plain()]);
    const importHeld = await hold('import_book_archive');
    await page.keyboard.type(' Typed just before the import.');
    await host.emit('folionest:import-book-archive', null);
    const choice = page.getByRole('dialog', { name: /already exists/ });
    await choice.getByRole('button', { name: 'Overwrite Existing' }).click();
    await importHeld.args;
    // The edit reached the disk before the import was sent.
    const saved = commands.lastIndexOf('save_markdown_document');
    expect(saved).toBeGreaterThanOrEqual(0);
    expect(saved).toBeLessThan(commands.lastIndexOf('import_book_archive'));
    expect(chapterText()).toContain('Typed just before the import.');
    await page.getByRole('dialog', { name: 'Importing book' }).getByText('Folionest is unpacking the selected book package.').waitFor();
    await shot(page, 'archives-04-importing');
    await importHeld.release();
    await expect.poll(chapterText).toBe(archived);
    // Longer than the autosave pause: nothing writes the old edit back.
    const savesBefore = commands.filter((c) => c === 'save_markdown_document').length;
    await page.waitForTimeout(1500);
    expect(commands.filter((c) => c === 'save_markdown_document').length).toBe(savesBefore);
    expect(chapterText()).toBe(archived);
  });

  it('asks for the passphrase of an encrypted archive and refuses a wrong one', async () => {
    await host.dialogAnswers([encrypted()]);
    await host.emit('folionest:import-book-archive', null);
    const dialog = page.getByRole('dialog', { name: 'Encrypted book export' });
    await dialog.getByText('Enter the passphrase to import this Folionest book package.').waitFor();
    const importButton = dialog.getByRole('button', { name: 'Import' });
    expect(await importButton.isDisabled()).toBe(true);
    await dialog.getByLabel('Passphrase').fill('not the passphrase');
    await importButton.click();
    await dialog.getByText('Unable to decrypt this export. The passphrase may be wrong, or the file may be damaged.').waitFor();
    await shot(page, 'archives-05-wrong-passphrase');
    await dialog.getByLabel('Passphrase').fill('twelve chars');
    await importButton.click();
    const choice = page.getByRole('dialog', { name: /already exists/ });
    await choice.getByRole('button', { name: 'Import Copy' }).click();
    await expect.poll(() => existsSync(join(library, 'my-book-3/book.md'))).toBe(true);
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem('folionest-last-workspace-location') ?? '{}').bookPath)).toBe(join(library, 'my-book-3'));
    expect(await status().count()).toBe(0);
  });

  it('shows the dialogs in the dark theme', async () => {
    await setDarkTheme(page, true);
    await host.emit('folionest:export-book-archive', null);
    await exportDialog().getByLabel('Encrypt export with passphrase').check();
    await exportDialog().getByLabel('Passphrase', { exact: true }).fill('twelve chars');
    await exportDialog().getByLabel('Confirm passphrase').fill('twelve charz');
    await shot(page, 'archives-06-export-dark');
    await exportDialog().getByRole('button', { name: 'Cancel' }).click();
    await exportDialog().waitFor({ state: 'detached' });
    await setDarkTheme(page, false);
  });
});
