// The Version Control tab over a real book history: snapshots read back with git, changed files,
// restore and removal, and the snapshot message without a gateway.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, setDarkTheme, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
const chapterPath = 'manuscript/act-1/chapter-1.md';
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const panel = () => page.getByRole('tabpanel');
const tab = (name: string) => page.getByRole('tab', { name, exact: true });
const git = (...args: string[]) => execFileSync('git', ['-C', book, ...args], { encoding: 'utf8' });
const subjects = () => git('log', '--format=%s').trim().split('\n').filter(Boolean);
const header = () => panel().locator('header.state');
const messageBox = () => panel().getByPlaceholder('What changed in this snapshot?');
const createButton = () => panel().getByRole('button', { name: /^(Create Snapshot|Create First Snapshot|Creating\.\.\.)$/ });
const commandsSent: string[] = [];

async function snapshot(message: string) {
  await messageBox().fill(message);
  await createButton().click();
  await expect.poll(() => header().locator('h2').textContent()).toBe('Everything is captured');
}

beforeAll(async () => {
  host = await startDevhost();
  book = (
    await host.ipc<{ projectPath: string }>('create_book_project', {
      request: {
        title: 'Harbour Lights', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: 'R. Vale', seriesName: '',
        bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person',
        structure: 'novel', projectPath: '~/Documents/Folionest/harbour-lights'
      }
    })
  ).projectPath;
  browser = await openBrowser();
  page = browser.page;
  page.on('request', (r) => {
    const name = r.url().split('/ipc/')[1];
    if (name) commandsSent.push(name);
  });
  await page.goto(host.url);
  await sidebar().getByRole('button', { name: 'Harbour Lights', exact: true }).click();
  await tab('Version Control').click();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('Version Control', () => {
  it('takes a first snapshot that git log shows', async () => {
    await expect.poll(() => header().locator('h2').textContent()).toBe('New snapshot recommended');
    await panel().getByText('No snapshots yet.', { exact: true }).waitFor();
    // Nothing to send without a message.
    expect(await createButton().textContent()).toContain('Create First Snapshot');
    expect(await createButton().isDisabled()).toBe(true);
    // A history with nothing in it yet has nothing to remove.
    expect(await header().getByRole('button', { name: 'Remove History' }).count()).toBe(0);
    await shot(page, 'history-01-first-snapshot');
    await snapshot('Opening chapters drafted');
    await header().getByRole('button', { name: 'Remove History' }).waitFor();
    expect(subjects()).toEqual(['Opening chapters drafted']);
    expect(git('status', '--porcelain')).toBe('');
    expect(await messageBox().inputValue()).toBe('');
    const entry = panel().locator('.snapshots li');
    await expect.poll(() => entry.count()).toBe(1);
    expect(await entry.getByRole('button', { name: 'Restore' }).count()).toBe(0);
  });

  it('lists changed files after Refresh and keeps Restore off until they are captured', async () => {
    const first = readFileSync(join(book, chapterPath), 'utf8');
    writeFileSync(join(book, chapterPath), `${first}\nThe harbour lights went out.\n`);
    await panel().getByRole('button', { name: 'Refresh' }).first().click();
    await expect.poll(() => header().locator('h2').textContent()).toBe('New snapshot recommended');
    const changed = panel().locator('.card').filter({ hasText: 'Changed Files' });
    await expect.poll(() => changed.textContent()).toContain(chapterPath);
    expect(await header().locator('.badge').textContent()).toBe('1 changed item');
    await snapshot('The lights go out');
    writeFileSync(join(book, 'notes/stray.md'), '# Stray\n');
    await panel().getByRole('button', { name: 'Refresh' }).first().click();
    const older = panel().locator('.snapshots li').nth(1);
    await expect.poll(() => older.getByRole('button', { name: 'Restore' }).isDisabled()).toBe(true);
    expect(await older.getByRole('button', { name: 'Restore' }).getAttribute('title')).toBe('Create a snapshot before restoring');
    await shot(page, 'history-02-changed-files');
    await snapshot('A stray note');
    // The list shown is the one after the new snapshot, not the one before it.
    await expect.poll(() => panel().locator('.snapshots li .snap-message').allTextContents()).toEqual(['A stray note', 'The lights go out', 'Opening chapters drafted']);
    await expect.poll(() => older.getByRole('button', { name: 'Restore' }).isDisabled()).toBe(false);
    expect(subjects()).toEqual(['A stray note', 'The lights go out', 'Opening chapters drafted']);
  });

  it('restores an older snapshot onto disk and opens the book file again', async () => {
    const oldest = panel().locator('.snapshots li').nth(2);
    await oldest.getByRole('button', { name: 'Restore' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('Restore this snapshot?').waitFor();
    await dialog.getByText('Opening chapters drafted').waitFor();
    await shot(page, 'history-03-restore-dialog');
    await dialog.getByRole('button', { name: 'Restore Snapshot' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => readFileSync(join(book, chapterPath), 'utf8')).not.toContain('The harbour lights went out.');
    expect(existsSync(join(book, 'notes/stray.md'))).toBe(false);
    // The restore stays as changes to snapshot; the history itself is unchanged.
    expect(subjects()).toEqual(['A stray note', 'The lights go out', 'Opening chapters drafted']);
    await expect.poll(() => tab('Summary').getAttribute('aria-selected')).toBe('true');
  });

  it('saves a dirty summary before a snapshot and takes none when the save is refused', async () => {
    await tab('Summary').click();
    await panel().getByLabel('Book title', { exact: true }).fill('');
    await tab('Version Control').click();
    await expect.poll(() => header().locator('p').textContent()).toMatch(/^The open book summary has unsaved edits\. They will be saved before the snapshot\./);
    const before = subjects();
    await messageBox().fill('Should not be taken');
    await createButton().click();
    await expect.poll(() => header().locator('p').textContent()).toBe('Title is required.');
    expect(subjects()).toEqual(before);
    await tab('Summary').click();
    await panel().getByLabel('Book title', { exact: true }).fill('Harbour Lights Again');
    await tab('Version Control').click();
    await messageBox().fill('Renamed the book');
    await createButton().click();
    await expect.poll(subjects).toEqual(['Renamed the book', ...before]);
    expect(readFileSync(join(book, 'book.md'), 'utf8')).toContain('title: Harbour Lights Again');
    expect(git('status', '--porcelain')).toBe('');
  });

  it('offers no model or speed and sends no message request without a gateway setting', async () => {
    writeFileSync(join(book, 'idea.md'), '# Idea\n');
    await panel().getByRole('button', { name: 'Refresh' }).first().click();
    await expect.poll(() => header().locator('h2').textContent()).toBe('New snapshot recommended');
    expect(await panel().getByLabel('Snapshot message model').count()).toBe(0);
    expect(await panel().getByLabel('Snapshot message speed').count()).toBe(0);
    expect(await panel().getByRole('note').textContent()).toBe(
      'This copy of Folionest was built without Folionest Managed AI, so generating snapshot messages is not available.'
    );
    // The button that could only fail says why instead.
    const generate = panel().getByRole('button', { name: 'Generate snapshot message' });
    expect(await generate.isDisabled()).toBe(true);
    expect(await generate.getAttribute('title')).toBe(await panel().getByRole('note').textContent());
    expect(commandsSent).not.toContain('generate_book_snapshot_message');
    await shot(page, 'history-04-no-gateway');
  });

  it('removes the history and keeps the files', async () => {
    await panel().getByRole('button', { name: 'Remove History' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('Remove snapshot history?').waitFor();
    await shot(page, 'history-05-remove-dialog');
    await dialog.getByRole('button', { name: 'Remove Snapshot History' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => existsSync(join(book, '.git'))).toBe(false);
    expect(existsSync(join(book, chapterPath))).toBe(true);
    expect(existsSync(join(book, 'idea.md'))).toBe(true);
    await expect.poll(() => header().locator('h2').textContent()).toBe('No snapshots yet');
    await setDarkTheme(page, true);
    await shot(page, 'history-06-removed-dark');
    await setDarkTheme(page, false);
  });
});
