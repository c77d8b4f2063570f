// A tree longer than the sidebar: only the rows in view are drawn, scrolling draws the others,
// and the keys still reach every row.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createBook, openBrowser, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
const CHAPTERS = 400;
const tree = () => page.getByRole('tree', { name: 'Manuscript tree' });
const focusedRow = () => page.evaluate(() => document.activeElement?.closest('[data-tree-path]')?.getAttribute('data-tree-path') ?? '');

beforeAll(async () => {
  host = await startDevhost();
  const book = (await createBook(host, 'Many Rooms', { structure: 'blank' })).projectPath;
  mkdirSync(join(book, 'manuscript'), { recursive: true });
  for (let n = 1; n <= CHAPTERS; n++)
    writeFileSync(
      join(book, `manuscript/room-${n}.md`),
      `---\ntype: manuscript\nunit_type: chapter\ntitle: "Room ${n}"\norder: ${n}\ninclude_in_manuscript: true\n---\n\n${'word '.repeat(n)}\n`
    );
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await page.getByRole('button', { name: 'Many Rooms', exact: true }).click();
  await tree().locator('[data-tree-path="manuscript/room-1.md"]').waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('a tree of 400 chapters', () => {
  it('draws the rows in view, and the rows further down once scrolled to', async () => {
    const drawn = await tree().getByRole('treeitem').count();
    expect(drawn).toBeGreaterThan(20);
    expect(drawn).toBeLessThan(400);  // of the tree's 801 rows
    expect(await tree().locator('[data-tree-path="manuscript/room-1.md"] .count').textContent()).toBe('1');
    await page.evaluate(() => {
      let box = document.querySelector('[role=tree]')!.parentElement!;
      while (!/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement!;
      box.scrollTop = box.scrollHeight;
    });
    const last = tree().locator(`[data-tree-path="manuscript/room-${CHAPTERS}.md"]`);
    await expect.poll(() => last.locator('.count').textContent()).toBe(String(CHAPTERS));
    expect(await tree().locator('[data-tree-path="manuscript/room-1.md"]').count()).toBe(0);
    expect(await last.boundingBox()).not.toBeNull();
  });

  it('End and Home reach the last and the first row, drawn where they are', async () => {
    await page.evaluate(() => {
      let box = document.querySelector('[role=tree]')!.parentElement!;
      while (!/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement!;
      box.scrollTop = 0;
    });
    await tree().locator('[data-tree-path="manuscript/room-2.md"] .row-open').focus();
    await page.keyboard.press('ArrowUp');
    await expect.poll(focusedRow).toBe('manuscript/room-1.md');
    await page.keyboard.press('End');
    await expect.poll(focusedRow).toBe('__folionest__/manuscript-notes');
    await page.keyboard.press('ArrowUp');
    await expect.poll(focusedRow).toBe(`manuscript/room-${CHAPTERS}.md`);
    await page.keyboard.press('Home');
    await expect.poll(focusedRow).toBe('manuscript/room-1.md');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByPlaceholder('Document title').inputValue()).toBe('Room 2');
  });
});
