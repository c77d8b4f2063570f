// Units made from the tree's row menus, each file read back: a chapter's "Add note" makes that
// chapter's note, and an act added after one went to the wastebasket takes a number no act has.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, setDarkTheme, shot, startDevhost, type BrowserSession, type Devhost, createBook } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const tree = () => sidebar().getByRole('tree', { name: 'Manuscript tree' });
const at = (path: string) => tree().locator(`[data-tree-path="${path}"]`);
const row = (title: string) => tree().getByRole('treeitem').filter({ has: page.locator('.row-title', { hasText: new RegExp(`^${title}$`) }) });
const titles = () => tree().getByRole('treeitem').locator('.row-title').allTextContents();

beforeAll(async () => {
  host = await startDevhost();
  book = (await createBook(host, 'Row Menus', { structure: 'three_act' })).projectPath;
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await sidebar().waitFor();
  await sidebar().getByRole('button', { name: 'Row Menus', exact: true }).click();
  await row('Act 3').waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('units from the row menus', () => {
  it("adds a chapter's note from the chapter's own row, filed under that chapter", async () => {
    const chapter = 'manuscript/act-1/chapter-1.md';
    // A note of the book's own comes first, titled Note 1.
    await host.ipc('create_project_note', { request: { projectPath: book, section: 'Notes', parentPath: null } });
    await at(chapter).hover();
    const title = (await at(chapter).locator('.row-title').textContent())!;
    await at(chapter).getByRole('button', { name: `Actions for ${title}` }).click();
    await page.getByRole('menuitem', { name: 'Add note' }).click();
    const note = 'manuscript/act-1/chapter-1.notes/note-1.md';
    await expect.poll(() => existsSync(join(book, note))).toBe(true);
    const text = readFileSync(join(book, note), 'utf8');
    expect(text).toContain('linked_chapter: manuscript/act-1/chapter-1.md\n');
    expect(text).toContain('title: "Note 1"\n');
    // Nothing beside the chapter among the book's notes.
    expect(existsSync(join(book, 'manuscript/act-1/note-1.md'))).toBe(false);
    await at(note).waitFor();
    const folder = tree().locator(`[data-tree-path="__folionest__/chapter-notes/${encodeURIComponent(chapter)}"]`);
    expect(await folder.count()).toBe(1);
    await shot(page, 'tree-new-units-01-chapter-note');
    await setDarkTheme(page, true);
    await shot(page, 'tree-new-units-02-chapter-note-dark');
    await setDarkTheme(page, false);
  });

  it('adds an act after one went to the wastebasket under a number no act has', async () => {
    await host.ipc('trash_manuscript_entry', { request: { projectPath: book, relativePath: 'manuscript/act-2.md' } });
    await sidebar().getByRole('button', { name: 'Manuscript actions' }).click();
    await page.getByRole('menuitem', { name: 'Add act' }).click();
    await expect.poll(titles).toContain('Act 4');
    const acts = (await titles()).filter((t) => /^Act \d+$/.test(t));
    expect(acts).toEqual(['Act 1', 'Act 3', 'Act 4']);
  });
});
