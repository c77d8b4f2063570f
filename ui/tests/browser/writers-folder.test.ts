// A writer's own folder of chapters opened through Open Book: without a book.md it is told what a
// book folder holds; with one it opens after one question, and its chapters join the book after
// another. Every file of the writer's is read back byte for byte.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, setDarkTheme, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let folder = '';
const theirs = new Map<string, string>();
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const tree = () => sidebar().getByRole('tree', { name: 'Manuscript tree' });
const question = () => page.getByRole('alertdialog');
const status = () => sidebar().getByRole('status');

beforeAll(async () => {
  host = await startDevhost();
  folder = join(host.home, 'Writing', 'the-salt-road');
  mkdirSync(join(folder, 'manuscript'), { recursive: true });
  for (let i = 1; i <= 13; i++) theirs.set(`manuscript/chapter-${String(i).padStart(2, '0')}.md`, `# Chapter ${i}\n\nThe road ran on, day ${i}.\n`);
  for (const [path, text] of theirs) writeFileSync(join(folder, path), text);
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await page.getByRole('complementary', { name: 'Library' }).waitFor().catch(() => {});
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe("a writer's folder of chapters", () => {
  it('is told what a book folder needs while it has no book.md', async () => {
    await host.dialogAnswers([folder]);
    await host.emit('folionest:open-book', null);
    await expect
      .poll(() => page.getByRole('status').first().textContent())
      .toBe("This folder has no book.md. A Folionest book is a folder with a book.md (the book's title page) and its chapters in a manuscript folder.");
    expect(existsSync(join(folder, '.folionest'))).toBe(false);
  });

  it('opens after one question once it has a book.md, and its chapters join the book after another', async () => {
    theirs.set('book.md', '# The Salt Road\n\nA novel in thirteen days.\n');
    writeFileSync(join(folder, 'book.md'), theirs.get('book.md')!);
    await host.dialogAnswers([folder]);
    await host.emit('folionest:open-book', null);
    await question().getByRole('heading', { name: 'Make this folder a Folionest book?' }).waitFor();
    await question().getByText('Folionest will add its own files and change none of yours.').waitFor();
    expect(existsSync(join(folder, 'folionest.project.json'))).toBe(false);
    await shot(page, 'writers-folder-01-make-a-book');
    await setDarkTheme(page, true);
    await shot(page, 'writers-folder-02-make-a-book-dark');
    await setDarkTheme(page, false);
    await question().getByRole('button', { name: 'Make it a book' }).click();

    await question().getByRole('heading', { name: '13 chapters are not in the book yet. Include them?' }).waitFor();
    expect(existsSync(join(folder, 'folionest.project.json'))).toBe(true);
    for (const [path, text] of theirs) expect(readFileSync(join(folder, path), 'utf8')).toBe(text);
    await shot(page, 'writers-folder-03-include');
    await setDarkTheme(page, true);
    await shot(page, 'writers-folder-04-include-dark');
    await setDarkTheme(page, false);
    await question().getByRole('button', { name: 'Include them' }).click();
    await question().waitFor({ state: 'detached' });
    await expect.poll(() => status().textContent()).toBe('Included 13 chapters in the book.');
    for (const [path, text] of theirs) {
      const now = readFileSync(join(folder, path), 'utf8');
      if (path === 'book.md') expect(now).toBe(text);
      else {
        expect(now).toContain('include_in_manuscript: true');
        expect(now.endsWith(text)).toBe(true);
      }
    }
    // The tree lists the chapters, and the book counts them.
    await expect.poll(() => tree().getByRole('treeitem').filter({ hasText: /Chapter 13/ }).count()).toBeGreaterThan(0);
    await shot(page, 'writers-folder-05-opened');
  });
});
